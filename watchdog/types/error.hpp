// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace watchdog::types {

// What kind of failure an Error reports, for programs that act on it rather
// than print it.
enum class ErrorKind : std::uint8_t {
  kOther,            // no error, or one made outside this library (a failed read)
  kInvalidEnvelope,  // the input is not a valid envelope; `offset` says where
  kTooDeep,          // nested deeper than the depth limit; `offset` says where
  kOutOfMemory,      // memory could not be had
  kAlreadyFinished,  // the reader was finished before, or moved from
};

// The second result of every operation that can fail: empty on success,
// otherwise a one-line description as its source worded it. A dropped error
// does not compile.
//
// Making one never fails: a fixed error's text is a literal, and a fault in
// the envelope keeps its parts (what, where) as data and formats its text
// once; when that text cannot get memory, the error reads as its kind's own
// fixed text ("invalid request envelope") and keeps its kind and offset.
class [[nodiscard]] Error {
 public:
  Error() noexcept = default;
  // An error worded by its maker (outside this library: a failed read).
  explicit Error(std::string text, ErrorKind of_kind = ErrorKind::kOther) noexcept
      : kind(of_kind), text_(std::move(text)) {}

  // An error whose text is `text`, a literal that outlives it: nothing is
  // allocated ("decode request envelope: out of memory").
  [[nodiscard]] static Error Fixed(ErrorKind of_kind, std::string_view text) noexcept {
    Error error;
    error.kind = of_kind;
    error.fixed_ = text;
    return error;
  }
  // A fault in the envelope at `offset`: "invalid request envelope: WHAT at
  // offset N", WHAT being `what` joined.
  [[nodiscard]] static Error At(ErrorKind of_kind, std::initializer_list<std::string_view> what,
                                std::size_t offset) noexcept;

  // The one-line description; empty when there is no error. Lives as long as
  // the error does.
  [[nodiscard]] std::string_view message() const noexcept {
    return text_.empty() ? fixed_ : std::string_view(text_);
  }
  explicit operator bool() const noexcept { return !message().empty(); }

  ErrorKind kind = ErrorKind::kOther;
  // The byte offset in the envelope that the message names ("at offset N"),
  // for faults in the envelope.
  std::optional<std::size_t> offset = std::nullopt;

 private:
  std::string text_;        // formatted: made outside the library, or a fault's
  std::string_view fixed_;  // a literal, when text_ is empty
};

}  // namespace watchdog::types
