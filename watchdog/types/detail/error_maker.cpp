// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/error_maker.hpp"

#include <charconv>
#include <iterator>
#include <new>

namespace watchdog::types::detail {
namespace {

// The text of a fault whose own text could not be had.
Error kindText(ErrorKind kind) noexcept {
  return kind == ErrorKind::kTooDeep ? ErrorMaker::Fixed(kind, "invalid request envelope: too deep")
                                     : ErrorMaker::Fixed(kind, "invalid request envelope");
}

}  // namespace

// Builds the full text only if its memory can be had in one reservation; otherwise the caller gets
// the fixed text for the kind, still with its offset.
Error ErrorMaker::At(ErrorKind kind, std::initializer_list<std::string_view> what,
                     std::size_t offset) noexcept {
  constexpr std::string_view kPrefix = "invalid request envelope: ";
  constexpr std::string_view kAt = " at offset ";
  // A 64-bit offset has at most 20 digits, so to_chars always has room.
  char digits[24];
  const std::size_t digit_count = static_cast<std::size_t>(
      std::to_chars(std::begin(digits), std::end(digits), offset).ptr - std::begin(digits));
  // For offset 42 this is 26 + 11 + 2 = 39, plus the parts.
  std::size_t length = kPrefix.size() + kAt.size() + digit_count;
  for (const std::string_view part : what) length += part.size();

  Error error = kindText(kind);
  error.offset = offset;
  try {
    // The one step that may allocate: the appends below fit the reserved length, so none can throw
    // out of this noexcept function.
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

}  // namespace watchdog::types::detail
