// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/escape.hpp"

#include <array>

namespace watchdog::types::detail {

// Decodes a single JSON escape without reading past the end of the text: a table indexed by the
// byte after the backslash settles the two-character escapes, and "u" falls through to four digits
// read with HexDigit.
int HexDigit(char ch) noexcept {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

namespace {

// The byte each one-letter escape stands for, by its letter; 0 for a letter
// that makes none ("u" is read apart).
constexpr std::array<char, 256> kOneLetter = [] {
  std::array<char, 256> table{};
  const std::string_view letters = "\"\\/bfnrt";
  const std::string_view bytes = "\"\\/\b\f\n\r\t";
  for (std::size_t i = 0; i < letters.size(); ++i) {
    table[static_cast<unsigned char>(letters[i])] = bytes[i];
  }
  return table;
}();

}  // namespace

Escape DecodeEscape(std::string_view json, std::size_t pos) noexcept {
  if (pos + 1 >= json.size()) return {};
  const char letter = json[pos + 1];
  // Zero can mean "no entry" because none of the eight escapes yields a zero byte; the cast keeps
  // bytes above 0x7f from becoming negative indexes.
  if (const char byte = kOneLetter[static_cast<unsigned char>(letter)]; byte != '\0') {
    return {static_cast<unsigned char>(byte), 2};
  }
  if (letter != 'u') return {};
  if (pos + 6 > json.size()) return {};
  unsigned code = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const int digit = HexDigit(json[i]);
    if (digit < 0) return {};
    code = code << 4U | static_cast<unsigned>(digit);
  }
  return {code, 6};
}

}  // namespace watchdog::types::detail
