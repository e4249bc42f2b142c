// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/quoted.hpp"

#include <array>

namespace watchdog::types::detail {

// Escapes `text` byte by byte in one pass; `limit` counts input bytes, so the result can be about
// four times longer.
std::string Quoted(std::string_view text, std::size_t limit) {
  static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  std::string out = "\"";
  const std::string_view shown = text.substr(0, limit);
  for (const char ch : shown) {
    // Unsigned, or bytes from 0x80 up would turn negative and index outside kHex.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x20 && byte < 0x7f && ch != '"' && ch != '\\') {
      out += ch;
    } else if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else {
      out += "\\x";
      // High half first: a line feed, 0x0a, gives \x0a.
      out += kHex[byte >> 4U];
      out += kHex[byte & 0xfU];
    }
  }
  // Text of exactly `limit` bytes gets no dots.
  if (shown.size() < text.size()) out += "...";
  out += '"';
  return out;
}

}  // namespace watchdog::types::detail
