// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace watchdog::types::detail {

// Unsigned LEB128: seven bits a byte, low bits first, the high bit set on
// every byte but the last. Small numbers, the usual case, take one byte.
inline constexpr std::size_t kMaxVarintSize = 10;

constexpr std::size_t VarintSize(std::uint64_t value) noexcept {
  std::size_t size = 1;
  for (; value >= 0x80; value >>= 7U) ++size;
  return size;
}

// Writes `value` at `out`, which has room for VarintSize(value) bytes.
inline void PutVarint(char* out, std::uint64_t value) noexcept {
  for (; value >= 0x80; value >>= 7U) *out++ = static_cast<char>(value | 0x80U);
  *out = static_cast<char>(value);
}

// Reads a value from [pos, end); false when it runs past `end`.
inline bool GetVarint(const char*& pos, const char* end, std::uint64_t& value) noexcept {
  value = 0;
  for (unsigned shift = 0; pos < end && shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(*pos++);
    value |= static_cast<std::uint64_t>(byte & 0x7fU) << shift;
    if (byte < 0x80) return true;
  }
  return false;
}

// Reads a varint-prefixed text at `pos`, whose prefix counts `extra` more
// than the text's length; false when it runs past `end`.
inline bool GetText(const char*& pos, const char* end, std::uint64_t extra,
                    std::string_view& text) noexcept {
  std::uint64_t length = 0;
  if (!GetVarint(pos, end, length) || length < extra) return false;
  length -= extra;
  if (length > static_cast<std::uint64_t>(end - pos)) return false;
  text = std::string_view(pos, static_cast<std::size_t>(length));
  pos += length;
  return true;
}

}  // namespace watchdog::types::detail
