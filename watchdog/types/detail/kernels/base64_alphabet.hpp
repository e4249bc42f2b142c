// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace watchdog::types::detail::base64 {

// Classes of a source byte above the 64 alphabet values.
enum : std::uint8_t { kPad = 64, kSkip, kQuote, kEscape, kBad = 0xff };

// The standard alphabet, in the order of its values.
inline constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(kBad);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  table['='] = kPad;
  table['\r'] = kSkip;
  table['\n'] = kSkip;
  table['"'] = kQuote;
  table['\\'] = kEscape;
  return table;
}();

// Each alphabet value shifted to its place in the three output bytes, laid out
// for a little-endian 32-bit store; anything else sets bit 24 or above.
inline constexpr std::uint32_t kInvalid = 0x01ffffff;

template <int Position>
inline constexpr std::array<std::uint32_t, 256> kPlaced = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::size_t ch = 0; ch < 256; ++ch) {
    const std::uint32_t v = kClass[ch];
    if (v >= 64) {
      table[ch] = kInvalid;
    } else if constexpr (Position == 0) {
      table[ch] = v << 2U;
    } else if constexpr (Position == 1) {
      table[ch] = v >> 4U | (v & 0xfU) << 12U;
    } else if constexpr (Position == 2) {
      table[ch] = (v >> 2U) << 8U | (v & 0x3U) << 22U;
    } else {
      table[ch] = v << 16U;
    }
  }
  return table;
}();

// The three bytes of the group of four characters at `in`, in the low three
// bytes; kInvalid or more when any of them is not in the alphabet.
inline std::uint32_t DecodeGroup(const unsigned char* in) noexcept {
  return kPlaced<0>[in[0]] | kPlaced<1>[in[1]] | kPlaced<2>[in[2]] | kPlaced<3>[in[3]];
}

// Stores the group's three bytes and one byte of scratch after them, which
// the next group overwrites or which lies past the decoded end.
inline void StoreGroup(unsigned char* out, std::uint32_t group) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &group, 4);
  } else {
    out[0] = static_cast<unsigned char>(group);
    out[1] = static_cast<unsigned char>(group >> 8U);
    out[2] = static_cast<unsigned char>(group >> 16U);
  }
}

}  // namespace watchdog::types::detail::base64
