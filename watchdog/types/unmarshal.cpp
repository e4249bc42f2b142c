#include <boost/json/basic_parser_impl.hpp>
#include <new>
#include <string>
#include <utility>

#include "watchdog/types/base64.hpp"
#include "watchdog/types/envelope_handler.hpp"
#include "watchdog/types/json_string.hpp"
#include "watchdog/types/locate.hpp"
#include "watchdog/types/types.hpp"
#include "watchdog/types/unmarshal_chunks.hpp"

namespace watchdog::types {
namespace {

// Deep enough for any envelope a host sends; the parser recurses, and this
// keeps its stack use well inside the default stack.
constexpr std::size_t kMaxDepth = 10000;

// What the parser is handed in place of no input at all.
constexpr char kNothing = '\0';

Error invalid(const std::string& what, std::size_t offset) {
  return Error{"invalid request envelope: " + what + " at offset " + std::to_string(offset)};
}

std::span<const std::size_t> steps(const ValuePath& path) noexcept {
  return std::span<const std::size_t>(path.steps).first(path.length);
}

// Where the chunk from `pos` ends: near `pos + chunk`, moved on until no
// backslash stands in the six bytes before it, so that the parser never stops
// inside an escape sequence (a \uXXXX escape is the longest).
std::size_t chunkEnd(std::string_view text, std::size_t pos, std::size_t chunk) noexcept {
  constexpr std::size_t kClear = 6;
  std::size_t end = std::min(text.size(), pos + std::max<std::size_t>(chunk, 1));
  while (end < text.size() &&
         text.substr(end - std::min(end, kClear), kClear).find('\\') != std::string_view::npos) {
    ++end;
  }
  return end;
}

// The parser places a bad digit of a \u escape one byte early when it reads
// the four digits in one go, and on the digit when it reads them one by one;
// this puts it on the digit either way.
std::size_t badHexDigit(std::string_view text, std::size_t offset) noexcept {
  for (std::size_t back = 0; back <= 5 && back < offset; ++back) {
    const std::size_t u = offset - back;
    if (u < text.size() && text[u] == 'u' && text[u - 1] == '\\') {
      for (std::size_t digit = u + 1; digit < u + 5 && digit < text.size(); ++digit) {
        if (HexDigit(text[digit]) < 0) return digit;
      }
      return offset;
    }
  }
  return offset;
}

Error syntaxError(const boost::json::error_code& ec, std::string_view text, std::size_t offset) {
  if (ec == boost::json::error::expected_hex_digit) offset = badHexDigit(text, offset);
  return invalid(ec.message(), offset);
}

// Runs the event parser over `text`. Long strings that nothing reads are
// checked by ScanStringRest and only their closing quote reaches the parser,
// whose escape handling copies byte by byte. Returns the offset after the
// value, or an error.
std::pair<std::size_t, Error> parse(boost::json::basic_parser<EnvelopeHandler>& parser,
                                    std::string_view text, std::size_t chunk) {
  boost::json::error_code ec;
  if (text.size() <= chunk) {
    // All of it at once: the parser then never suspends, nor allocates to.
    const std::size_t used =
        parser.write_some(false, text.empty() ? &kNothing : text.data(), text.size(), ec);
    if (ec) return {0, syntaxError(ec, text, used)};
    return {used, {}};
  }
  std::size_t pos = 0;
  while (pos < text.size() && !parser.done()) {
    const std::size_t end = chunkEnd(text, pos, chunk);
    const std::size_t used = parser.write_some(true, text.data() + pos, end - pos, ec);
    if (ec) return {0, syntaxError(ec, text, pos + used)};
    if (parser.done()) return {pos + used, {}};
    pos = end;
    if (pos < text.size() && parser.handler().inUnreadString()) {
      const StringScan scan = ScanStringRest(text, pos);
      if (scan.fault != nullptr) return {0, invalid(scan.fault, scan.end)};
      static constexpr char kQuote = '"';
      parser.write_some(true, &kQuote, 1, ec);
      pos = scan.end + 1;
    }
  }
  if (!parser.done()) {
    parser.write_some(false, &kNothing, 0, ec);
    if (ec) return {0, syntaxError(ec, text, text.size())};
  }
  return {pos, {}};
}

Error decode(Bytes& data, MarshalReq& req, std::size_t chunk) {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  options.allow_invalid_utf8 = true;  // strings are bytes
  boost::json::basic_parser<EnvelopeHandler> parser(options);

  auto [end, syntax] = parse(parser, data.view(), chunk);
  if (syntax) return syntax;
  // The parser stops after the first complete value; only white space may follow.
  const std::size_t rest = SkipWhiteSpace(data.view(), end);
  if (rest != data.size()) return invalid("data after the JSON value", rest);

  EnvelopeContent content = parser.handler().take();
  if (content.type_error) {
    return invalid(content.type_error->what,
                   LocateValue(data.view(), steps(content.type_error->path)));
  }
  // Every "raw" string must be base64, also those that lost to a later or an
  // exactly named member; only the winner is kept.
  Locator others(data.view());
  for (const RawString& other : content.other_raws) {
    if (Error error = CheckBase64String(data.view(), others.find(steps(other.path)))) {
      return Error{"invalid request envelope: \"raw\" is not valid base64: " + error.message};
    }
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

// Large enough that a small envelope is one chunk; small enough that little of
// a long string goes through the parser's own string handling.
constexpr std::size_t kChunk = std::size_t{64} << 10U;

std::pair<MarshalReq, Error> UnmarshalRequest(Bytes data) {
  return UnmarshalRequestInChunks(std::move(data), kChunk);
}

std::pair<MarshalReq, Error> UnmarshalRequestInChunks(Bytes data, std::size_t chunk) {
  MarshalReq req;
  Error error;
  try {
    error = decode(data, req, chunk);
  } catch (const std::bad_alloc&) {
    error = Error{"decode request envelope: out of memory"};
  }
  return {std::move(req), std::move(error)};
}

}  // namespace watchdog::types
