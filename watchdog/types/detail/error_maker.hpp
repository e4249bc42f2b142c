// SPDX-License-Identifier: Apache-2.0
// The library's own errors: fixed ones, whose text is a literal, and faults
// in the envelope, placed at their offset. Neither needs memory to be made.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "watchdog/types/error.hpp"

namespace watchdog::types::detail {

// The text of a fixed error: a string literal, which outlives every error
// that holds it. Made only at compile time and only from a character array,
// so a std::string (a temporary above all) or a std::string_view into one
// does not compile.
class ErrorLiteral {
 public:
  template <std::size_t N>
  consteval ErrorLiteral(const char (&text)[N]) noexcept  // from a literal, as Fixed takes it
      : text_(text, N - 1) {}

  [[nodiscard]] constexpr std::string_view view() const noexcept { return text_; }

 private:
  std::string_view text_;
};

// The library's own errors.
struct ErrorMaker {
  // An error whose text is `text`: nothing is allocated ("decode request
  // envelope: out of memory").
  [[nodiscard]] static Error Fixed(ErrorKind kind, ErrorLiteral text) noexcept {
    Error error;
    error.kind = kind;
    error.fixed_ = text.view();
    return error;
  }
  // A fault in the envelope at `offset`: "invalid request envelope: WHAT at
  // offset N", WHAT being `what` joined.
  [[nodiscard]] static Error At(ErrorKind kind, std::initializer_list<std::string_view> what,
                                std::size_t offset) noexcept;
};

}  // namespace watchdog::types::detail
