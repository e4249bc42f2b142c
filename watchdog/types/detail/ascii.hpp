// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string_view>

namespace watchdog::types::detail {

// ASCII letter case only: bytes outside 'A'-'Z' are left as they are, so UTF-8
// text passes through unchanged.
constexpr char ToLowerAscii(char ch) noexcept {
  return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// Whether `text` is `lower`, a lower-case name, in any ASCII letter case.
constexpr bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ToLowerAscii(text[i]) != lower[i]) return false;
  }
  return true;
}

}  // namespace watchdog::types::detail
