// SPDX-License-Identifier: Apache-2.0
// A plain second decoder that the fuzz target holds the reader to.
#include "tests/fuzz/reference_decoder.hpp"

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <set>
#include <vector>

namespace fuzz {
namespace {

namespace json = boost::json;

// Both the tree parse and the repeat finder use these options, so they accept the same grammar.
// Boost.JSON's default depth limit is 32; without the higher one, deeper nesting would make the
// reference fail.
json::parse_options options() {
  json::parse_options opts;
  opts.allow_invalid_utf8 = true;
  opts.max_depth = 10000;
  return opts;
}

// Only ASCII letters fold: 'R' (82) becomes 'r' (114), so "RAW" equals "raw". Other bytes must
// match exactly.
bool foldedEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char ch) {
      return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Every member whose name matches `name` exactly or folded, and the winner:
// the last exact one, else the last folded one.
struct Matches {
  std::vector<const json::value*> all;
  const json::value* winner = nullptr;
};

// For the names "RAW", "raw", "Raw" in that order, all holds three values and the winner is that
// of "raw", although "Raw" comes later. With no match the winner is null. The pointers lead into
// the object, which must outlive the result.
Matches matching(const json::object& object, std::string_view name) {
  Matches found;
  const json::value* exact = nullptr;
  const json::value* folded = nullptr;
  for (const auto& member : object) {
    const std::string_view key(member.key().data(), member.key().size());
    if (key == name) {
      exact = &member.value();
    } else if (foldedEqual(key, name)) {
      folded = &member.value();
    } else {
      continue;
    }
    found.all.push_back(&member.value());
  }
  found.winner = exact != nullptr ? exact : folded;
  return found;
}

// Standard base64 with padding; CR and LF are skipped anywhere.
bool decodeBase64(std::string_view text, std::string& out) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string chars;
  for (const char ch : text) {
    if (ch != '\r' && ch != '\n') chars += ch;
  }
  // The length is checked after line breaks are dropped. Empty text passes and decodes to nothing.
  if (chars.size() % 4 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < chars.size(); i += 4) {
    const bool last = i + 4 == chars.size();
    unsigned bits = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char ch = chars[i + j];
      if (ch == '=') {
        // Padding may stand only in the third or fourth place of the last group.
        if (!last || j < 2) return false;
        ++padding;
        // A pad shifts in six zero bits, so the real bits sit where a full group would put them.
        bits <<= 6U;
        continue;
      }
      const std::size_t value = kAlphabet.find(ch);
      // The padding test rejects a character after a pad, as in "TW=E".
      if (value == std::string_view::npos || padding > 0) return false;
      bits = bits << 6U | static_cast<unsigned>(value);
    }
    // Each cast keeps the low eight bits. "TWFu" gives 19, 22, 5, 46, which is 0x4D616E, or "Man".
    // Leftover bits under a pad are dropped unchecked: "TQ==" and "TR==" both give "M".
    out += static_cast<char>(bits >> 16U);
    if (padding < 2) out += static_cast<char>(bits >> 8U);
    if (padding < 1) out += static_cast<char>(bits);
  }
  return true;
}

// The table is built aside and moved in at the end, so a failure leaves header untouched.
bool decodeHeader(const json::value& value, test_support::HeaderTable& header) {
  if (value.is_null()) {
    header.clear();
    return true;
  }
  if (!value.is_object()) return false;
  test_support::HeaderTable decoded;
  for (const auto& member : value.get_object()) {
    std::vector<std::string> values;
    // A null in place of the list gives a name with no values, while a null inside the list gives
    // an empty value: {"a":null,"b":[null]} yields none for a and one for b.
    if (!member.value().is_null()) {
      if (!member.value().is_array()) return false;
      for (const json::value& element : member.value().get_array()) {
        if (element.is_string()) {
          values.emplace_back(element.get_string().data(), element.get_string().size());
        } else if (element.is_null()) {
          values.emplace_back();
        } else {
          return false;
        }
      }
    }
    decoded[std::string(member.key().data(), member.key().size())] = std::move(values);
  }
  header = std::move(decoded);
  return true;
}

bool decodeBody(const json::value& value, std::string& body) {
  body.clear();
  if (value.is_null()) return true;
  if (!value.is_object()) return false;
  const Matches raws = matching(value.get_object(), "raw");
  // Losing matches are decoded too, because a bad one fails the whole body: {"RAW":5,"raw":"QQ=="}
  // is refused for the number.
  for (const json::value* raw : raws.all) {
    std::string bytes;
    // A null is skipped, not refused; if it is the winner, the body stays empty.
    if (raw->is_null()) continue;
    if (!raw->is_string()) return false;
    if (!decodeBase64({raw->get_string().data(), raw->get_string().size()}, bytes)) return false;
    if (raw == raws.winner) body = std::move(bytes);
  }
  return true;
}

// Marks an envelope whose top object, or an object directly in it, names a
// member twice.
class RepeatFinder {
 public:
  // The parser reads these limits from its handler; the largest size_t value leaves sizes
  // unbounded.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  using ec = json::error_code;
  using sv = json::string_view;

  bool repeated = false;

  bool on_document_begin(ec& /*e*/) { return true; }
  bool on_document_end(ec& /*e*/) { return true; }
  bool on_object_begin(ec& /*e*/) {
    names_.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t /*n*/, ec& /*e*/) {
    names_.pop_back();
    return true;
  }
  bool on_array_begin(ec& /*e*/) {
    // The set pushed here stays unused and only keeps names_.size() equal to the nesting depth. In
    // {"header":[{"a":1,"a":2}]} the inner object is at depth 3, so its repeat is not marked.
    names_.emplace_back();  // arrays count as a level too
    return true;
  }
  bool on_array_end(std::size_t /*n*/, ec& /*e*/) {
    names_.pop_back();
    return true;
  }
  // A long name may arrive in parts; they gather in key_ until on_key adds the last one.
  bool on_key_part(sv part, std::size_t /*n*/, ec& /*e*/) {
    key_.append(part.data(), part.size());
    return true;
  }
  bool on_key(sv part, std::size_t /*n*/, ec& /*e*/) {
    key_.append(part.data(), part.size());
    // The depth test comes first, so names below the second level are never stored. Comparison is
    // exact: "raw" and "RAW" are no repeat, since the tree keeps both.
    if (names_.size() <= 2 && !names_.back().insert(key_).second) repeated = true;
    key_.clear();
    return true;
  }
  bool on_string_part(sv /*s*/, std::size_t /*n*/, ec& /*e*/) { return true; }
  bool on_string(sv /*s*/, std::size_t /*n*/, ec& /*e*/) { return true; }
  bool on_number_part(sv /*s*/, ec& /*e*/) { return true; }
  bool on_int64(std::int64_t /*v*/, sv /*s*/, ec& /*e*/) { return true; }
  bool on_uint64(std::uint64_t /*v*/, sv /*s*/, ec& /*e*/) { return true; }
  bool on_double(double /*v*/, sv /*s*/, ec& /*e*/) { return true; }
  bool on_bool(bool /*v*/, ec& /*e*/) { return true; }
  bool on_null(ec& /*e*/) { return true; }
  bool on_comment_part(sv /*s*/, ec& /*e*/) { return true; }
  bool on_comment(sv /*s*/, ec& /*e*/) { return true; }

 private:
  std::vector<std::set<std::string>> names_;
  std::string key_;
};

}  // namespace

// The parse error is not looked at, so malformed input reports whatever was seen before the parser
// stopped: {"a":1,"a": counts as repeated.
bool HasRepeatedNames(std::string_view envelope) {
  json::basic_parser<RepeatFinder> parser(options());
  json::error_code ec;
  parser.write_some(false, envelope.data(), envelope.size(), ec);
  return parser.handler().repeated;
}

// ok turns true only once everything has decoded. An early return can leave header or body partly
// filled, so read them only when ok is set.
Reference DecodeByReference(std::string_view envelope) {
  Reference reference;
  json::error_code ec;
  const json::value top =
      json::parse(json::string_view(envelope.data(), envelope.size()), ec, {}, options());
  if (ec) return reference;
  // A bare null is a valid envelope with no headers and an empty body.
  if (top.is_null()) {
    reference.ok = true;
    return reference;
  }
  if (!top.is_object()) return reference;
  const Matches headers = matching(top.get_object(), "header");
  for (const json::value* header : headers.all) {
    test_support::HeaderTable decoded;
    if (!decodeHeader(*header, decoded)) return reference;
    if (header == headers.winner) reference.header = std::move(decoded);
  }
  const Matches bodies = matching(top.get_object(), "body");
  for (const json::value* body : bodies.all) {
    std::string decoded;
    if (!decodeBody(*body, decoded)) return reference;
    if (body == bodies.winner) reference.body = std::move(decoded);
  }
  reference.ok = true;
  return reference;
}

}  // namespace fuzz
