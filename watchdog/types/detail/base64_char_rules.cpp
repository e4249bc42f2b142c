// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/base64_char_rules.hpp"

#include <algorithm>
#include <string>

#include "watchdog/types/detail/error_maker.hpp"
#include "watchdog/types/detail/escape.hpp"
#include "watchdog/types/detail/kernels/base64_alphabet.hpp"
#include "watchdog/types/detail/quoted.hpp"

namespace watchdog::types::detail {
namespace {

using base64::kBad;
using base64::kClass;
using base64::kEscape;
using base64::kPad;
using base64::kQuote;
using base64::kSkip;

Base64Char kind(Base64Char::Kind kind) noexcept {
  Base64Char ch;
  ch.kind = kind;
  return ch;
}

Base64Char fault(const char* what, std::string_view shown, std::size_t at) noexcept {
  Base64Char ch = kind(Base64Char::Kind::kFault);
  ch.fault = what;
  ch.shown = shown;
  ch.at = at;
  return ch;
}

}  // namespace

// Each fault returns before `group` changes, though `read` has already moved past the offending
// text. `json[read++]` has no bounds check, so the caller must stop at kEnd or kFault.
Base64Char ReadBase64Char(std::string_view json, std::size_t& read, Base64Group& group) noexcept {
  const std::size_t at = read;
  auto ch = static_cast<unsigned char>(json[read++]);
  std::uint8_t cls = kClass[ch];
  std::string_view shown = json.substr(at, 1);
  if (cls == kQuote) {
    if (!group.empty()) return fault("missing padding", {}, at);
    return kind(Base64Char::Kind::kEnd);
  }
  if (cls == kEscape) {
    const Escape escape = DecodeEscape(json, at);
    // Moves at least one byte on, even for an escape of length 0.
    read = at + std::max<std::size_t>(escape.length, 1);
    // Codes from 0x80 up collapse to 0x80, since a bare cast would turn U+0141 into 0x41, the
    // letter "A".
    ch = escape.code < 0x80 ? static_cast<unsigned char>(escape.code) : 0x80;
    cls = kClass[ch];
    // An escaped quote or backslash is content, so it must neither end the string nor start
    // another escape.
    if (cls == kQuote || cls == kEscape) cls = kBad;
    shown = json.substr(at, read - at);
  }

  if (cls == kSkip) return {};
  if (cls == kBad) return fault("unexpected character", shown, at);
  if (group.padded) return fault("data after padding", shown, at);
  if (cls == kPad) {
    // Padding needs two characters before it: "A=" fails with 1 + 0, while "AB==" passes with 2 +
    // 0 and then 2 + 1.
    if (group.count + group.padding < 2) return fault("unexpected padding", shown, at);
    ++group.padding;
  } else if (group.padding != 0) {
    return fault("data inside padding", shown, at);
  } else {
    group.chars[group.count++] = static_cast<char>(ch);
  }
  if (group.count + group.padding < 4) return {};

  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < group.count; ++i) {
    bits = bits << 6U | kClass[static_cast<unsigned char>(group.chars[i])];
  }
  // Padding counts as zero bits, which keeps the first byte in bits 16 to 23: "QQ==" gives 16 << 6
  // | 16 = 0x410, shifted by 12 to 0x410000, with length 1.
  bits <<= 6U * group.padding;
  const int length = 3 - group.padding;
  // Resets the counts only after `bits` and `length` have used them.
  group = Base64Group{.padded = group.padding != 0};
  Base64Char whole = kind(Base64Char::Kind::kGroup);
  whole.bytes = bits;
  whole.length = length;
  return whole;
}

Error Base64Fault(const Base64Char& fault) {
  // Missing padding has no text to show, so nothing is quoted then.
  const std::string shown = fault.shown.empty() ? std::string() : ' ' + Quoted(fault.shown);
  return ErrorMaker::At(ErrorKind::kInvalidEnvelope,
                        {"\"raw\" is not valid base64: ", fault.fault, shown}, fault.at);
}

}  // namespace watchdog::types::detail
