// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string_view>

namespace watchdog::types::detail {

// What the escape sequence whose backslash is at `pos` of `json` stands for:
// the byte of a two-character escape, or the UTF-16 code unit of "\u" and
// its four hex digits. `length` is 2 or 6, or 0 when `pos` holds no complete,
// valid escape. The one table of escape letters: every reader of strings
// (the scanner, the base64 decoders) asks here.
struct [[nodiscard]] Escape {
  unsigned code = 0;
  std::size_t length = 0;
};
Escape DecodeEscape(std::string_view json, std::size_t pos) noexcept;

// The value of a hex digit, or -1 for any other byte.
int HexDigit(char ch) noexcept;

}  // namespace watchdog::types::detail
