// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/escape.hpp"

namespace watchdog::types::detail {

int HexDigit(char ch) noexcept {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

Escape DecodeEscape(std::string_view json, std::size_t pos) noexcept {
  if (pos + 1 >= json.size()) return {};
  switch (json[pos + 1]) {
    case '"':
      return {'"', 2};
    case '\\':
      return {'\\', 2};
    case '/':
      return {'/', 2};
    case 'b':
      return {'\b', 2};
    case 'f':
      return {'\f', 2};
    case 'n':
      return {'\n', 2};
    case 'r':
      return {'\r', 2};
    case 't':
      return {'\t', 2};
    case 'u':
      break;
    default:
      return {};
  }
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
