// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "watchdog/types/error.hpp"

namespace watchdog::types::detail {

// The group of four base64 characters being read: its alphabet characters so
// far, which are its only record until it is whole, and its padding.
struct Base64Group {
  std::array<char, 4> chars{};
  std::uint8_t count = 0;    // alphabet characters in `chars`
  std::uint8_t padding = 0;  // "=" read
  bool padded = false;       // a padded group has ended: only CR and LF may follow

  [[nodiscard]] bool empty() const noexcept { return count == 0 && padding == 0; }
  // Whether more alphabet characters may follow as they are.
  [[nodiscard]] bool open() const noexcept { return padding == 0 && !padded; }
};

// What the byte-at-a-time rules made of one character or escape.
struct [[nodiscard]] Base64Char {
  enum class Kind : std::uint8_t { kTaken, kGroup, kEnd, kFault };
  Kind kind = Kind::kTaken;
  std::uint32_t bytes = 0;  // kGroup: the group's bytes, the first in bits 16 to 23
  int length = 0;           // kGroup: how many of them count (3 less the padding)
  const char* fault = nullptr;
  std::string_view shown;  // kFault: the offending text, if it is shown
  std::size_t at = 0;      // kFault: its offset
};

// Reads the character or escape at `read` of `json` into `group` and moves
// `read` past it: the rules for padding, "\u" escapes, CR and LF and every
// fault. `json` must hold a well-formed JSON string from there on, so that a
// complete escape follows each backslash and a closing quote comes.
Base64Char ReadBase64Char(std::string_view json, std::size_t& read, Base64Group& group) noexcept;

// The envelope's error for a fault: "\"raw\" is not valid base64: ..." at its
// offset.
Error Base64Fault(const Base64Char& fault);

}  // namespace watchdog::types::detail
