// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/error.hpp"

#include <charconv>
#include <new>

namespace watchdog::types {
namespace {

// The text of a fault whose own text could not be had.
std::string_view kindText(ErrorKind kind) noexcept {
  return kind == ErrorKind::kTooDeep ? "invalid request envelope: too deep"
                                     : "invalid request envelope";
}

}  // namespace

Error Error::At(ErrorKind of_kind, std::initializer_list<std::string_view> what,
                std::size_t offset) noexcept {
  constexpr std::string_view kPrefix = "invalid request envelope: ";
  constexpr std::string_view kAt = " at offset ";
  // Wide enough for the 20 digits of the largest 64-bit offset.
  char digits[24];
  const std::size_t digit_count = static_cast<std::size_t>(
      std::to_chars(std::begin(digits), std::end(digits), offset).ptr - std::begin(digits));
  std::size_t length = kPrefix.size() + kAt.size() + digit_count;
  for (const std::string_view part : what) length += part.size();

  // Starts with the fixed text of the kind: message() shows it while text_ is empty, so the early
  // return below still gives a readable error.
  Error error = Fixed(of_kind, kindText(of_kind));
  error.offset = offset;
  try {
    // With the whole length reserved, the appends below need no further memory. For "syntax error"
    // at offset 17 that is 26 + 12 + 11 + 2 = 51 bytes.
    error.text_.reserve(length);
  } catch (const std::bad_alloc&) {
    return error;
  }
  error.text_ += kPrefix;
  for (const std::string_view part : what) error.text_ += part;
  error.text_ += kAt;
  error.text_.append(std::begin(digits), digit_count);
  return error;
}

}  // namespace watchdog::types
