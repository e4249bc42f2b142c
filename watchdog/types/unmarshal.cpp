#include <boost/json/basic_parser_impl.hpp>
#include <new>
#include <string>
#include <utility>

#include "watchdog/types/base64.hpp"
#include "watchdog/types/envelope_handler.hpp"
#include "watchdog/types/locate.hpp"
#include "watchdog/types/types.hpp"

namespace watchdog::types {
namespace {

// Deep enough for any envelope a host sends; the parser recurses, and this
// keeps its stack use well inside the default stack.
constexpr std::size_t kMaxDepth = 10000;

Error invalid(const std::string& what, std::size_t offset) {
  return Error{"invalid request envelope: " + what + " at offset " + std::to_string(offset)};
}

std::size_t skipSpace(std::string_view text, std::size_t pos) noexcept {
  while (pos < text.size() &&
         (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
    ++pos;
  }
  return pos;
}

std::span<const std::size_t> steps(const ValuePath& path) noexcept {
  return std::span<const std::size_t>(path.steps).first(path.length);
}

Error decode(Bytes& data, MarshalReq& req) {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  options.allow_invalid_utf8 = true;  // strings are bytes
  boost::json::basic_parser<EnvelopeHandler> parser(options);

  static constexpr char kNothing = '\0';
  const char* text = data.empty() ? &kNothing : data.data();
  boost::json::error_code ec;
  const std::size_t used = parser.write_some(false, text, data.size(), ec);
  if (ec) return invalid(ec.message(), used);
  // The parser stops after the first complete value; only white space may follow.
  const std::size_t rest = skipSpace(data.view(), used);
  if (rest != data.size()) return invalid("data after the JSON value", rest);

  EnvelopeContent content = parser.handler().take();
  if (content.type_error) {
    return invalid(content.type_error->what,
                   LocateValue(data.view(), steps(content.type_error->path)));
  }
  req.Header = std::move(content.header);
  if (!content.raw) return {};

  const std::size_t quote = LocateValue(data.view(), steps(content.raw->path));
  auto [length, error] = DecodeBase64StringInPlace(data.data(), data.size(), quote);
  if (error)
    return Error{"invalid request envelope: \"raw\" is not valid base64: " + error.message};
  data.resize(length);
  req.Body.Raw = std::move(data);
  return {};
}

}  // namespace

std::pair<MarshalReq, Error> UnmarshalRequest(Bytes data) {
  MarshalReq req;
  Error error;
  try {
    error = decode(data, req);
  } catch (const std::bad_alloc&) {
    error = Error{"decode request envelope: out of memory"};
  }
  return {std::move(req), std::move(error)};
}

}  // namespace watchdog::types
