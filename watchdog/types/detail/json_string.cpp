// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/json_string.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "watchdog/types/detail/escape.hpp"
#include "watchdog/types/detail/kernels/kernel.hpp"
#include "watchdog/types/detail/kernels/string_scan.hpp"

namespace watchdog::types::detail {
namespace {

constexpr const char* kSyntax = "syntax error";
constexpr const char* kHexDigit = "expected hex digit";
constexpr const char* kTrailingSurrogate = "illegal trailing surrogate";
constexpr const char* kIncomplete = "incomplete JSON";

// Reads the four hex digits after "\u" at `pos` (the backslash); on success
// `pos` is past them.
const char* readUnicode(std::string_view json, std::size_t& pos, unsigned& code) noexcept {
  pos += 2;
  code = 0;
  for (int i = 0; i < 4; ++i, ++pos) {
    if (pos >= json.size()) return kIncomplete;
    const int digit = HexDigit(json[pos]);
    if (digit < 0) return kHexDigit;
    code = code << 4U | static_cast<unsigned>(digit);
  }
  return nullptr;
}

// The "\u" escape at `pos` (its backslash), with the trailing half that a
// leading surrogate needs at once: nullopt with `pos` past it, or how the
// scan ends there.
std::optional<StringScan> scanUnicodeEscape(std::string_view json, std::size_t& pos) noexcept {
  // The end of the text cuts the escape (or the surrogate pair) from here.
  const StringScan cut{json.size(), kIncomplete, true, pos};
  unsigned code = 0;
  if (const char* fault = readUnicode(json, pos, code)) {
    return fault == kIncomplete ? cut : StringScan{pos, fault};
  }
  if (code < 0xd800 || code > 0xdfff) return std::nullopt;
  if (code > 0xdbff) return StringScan{pos, kTrailingSurrogate};
  if (pos >= json.size()) return cut;
  if (json[pos] != '\\') return StringScan{pos, kSyntax};
  if (pos + 1 >= json.size()) return cut;
  if (json[pos + 1] != 'u') return StringScan{pos + 1, kSyntax};
  if (const char* fault = readUnicode(json, pos, code)) {
    return fault == kIncomplete ? cut : StringScan{pos, fault};
  }
  if (code < 0xdc00 || code > 0xdfff) return StringScan{pos, kTrailingSurrogate};
  return std::nullopt;
}

}  // namespace

StringScan ScanStringRest(std::string_view json, std::size_t pos) noexcept {
  for (;;) {
    pos = FindStringStop(BestKernel(), json, pos);
    if (pos >= json.size()) return {json.size(), kIncomplete, true, json.size()};
    const char ch = json[pos];
    if (ch == '"') return {pos, nullptr};
    if (ch != '\\') return {pos, kSyntax};  // a raw control byte

    // The end of the text cuts the escape from here.
    if (pos + 1 >= json.size()) return {json.size(), kIncomplete, true, pos};
    if (json[pos + 1] != 'u') {
      if (DecodeEscape(json, pos).length != 2) return {pos + 1, kSyntax};  // a bad letter
      pos += 2;
      continue;
    }
    if (const std::optional<StringScan> end = scanUnicodeEscape(json, pos)) return *end;
  }
}

std::size_t SkipString(std::string_view json, std::size_t quote) noexcept {
  for (std::size_t pos = quote + 1; pos < json.size(); ++pos) {
    if (json[pos] == '\\') {
      ++pos;  // the escaped byte, which may be a quote
    } else if (json[pos] == '"') {
      return pos + 1;
    }
  }
  return json.size();
}

std::optional<std::size_t> OpeningQuoteBefore(std::string_view json, std::size_t pos) noexcept {
  for (std::size_t at = pos; at > 0;) {
    const void* found = memrchr(json.data(), '"', at);
    if (found == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(found) - json.data());
    std::size_t backslashes = 0;
    while (backslashes < at && json[at - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return at;
  }
  return std::nullopt;
}

std::size_t EscapeFreeCut(std::string_view json, std::size_t end) noexcept {
  constexpr std::size_t kLongestEscape = 6;
  while (end < json.size() &&
         json.substr(end - std::min(end, kLongestEscape), kLongestEscape).find('\\') !=
             std::string_view::npos) {
    ++end;
  }
  return end;
}

std::optional<StringScan> StringFaultAt(std::string_view json, std::size_t offset) noexcept {
  std::size_t pos = 0;
  for (;;) {
    const std::size_t quote = json.find('"', pos);
    if (quote == std::string_view::npos || quote >= offset) return std::nullopt;
    const StringScan scan = ScanStringRest(json, quote + 1);
    if (scan.fault != nullptr) return scan;
    pos = scan.end + 1;
    if (pos > offset) return std::nullopt;
  }
}

}  // namespace watchdog::types::detail
