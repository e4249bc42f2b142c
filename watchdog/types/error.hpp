// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace watchdog::types {

// What kind of failure an Error reports, for programs that act on it rather
// than print it. kNone alone means no error.
enum class ErrorKind : std::uint8_t {
  kNone,             // no error
  kOther,            // made outside this library (a failed read)
  kInvalidEnvelope,  // the input is not a valid envelope; `offset` says where
  kTooDeep,          // nested deeper than the depth limit; `offset` says where
  kOutOfMemory,      // memory could not be had
  kAlreadyFinished,  // the reader was finished before, or moved from
};

namespace detail {
struct ErrorMaker;  // the library's own errors, which need no memory
}  // namespace detail

// The second result of every operation that can fail: its kind says whether
// it is an error (every kind but kNone), its message says what, as its
// source worded it, in one line. A dropped error does not compile.
//
// The library's errors never fail to be made: a fixed error's text is a
// literal, and a fault in the envelope keeps its parts (what, where) as data
// and formats its text once; when that text cannot get memory, the error
// reads as its kind's own fixed text ("invalid request envelope") and keeps
// its kind and offset.
class [[nodiscard]] Error {
 public:
  // No error.
  Error() noexcept = default;
  // An error of `of_kind` worded by its maker (outside this library: a failed
  // read, say). kNone makes no error, and keeps no text.
  Error(ErrorKind of_kind, std::string text) noexcept : kind(of_kind) {
    if (of_kind != ErrorKind::kNone) text_ = std::move(text);
  }

  // The one-line description; empty when there is no error. Lives as long as
  // the error does.
  [[nodiscard]] std::string_view message() const noexcept {
    return text_.empty() ? fixed_ : std::string_view(text_);
  }
  // True for an error, whatever its text.
  explicit operator bool() const noexcept { return kind != ErrorKind::kNone; }

  ErrorKind kind = ErrorKind::kNone;
  // The byte offset in the envelope that the message names ("at offset N"),
  // for faults in the envelope.
  std::optional<std::size_t> offset = std::nullopt;

 private:
  friend struct detail::ErrorMaker;

  std::string text_;        // formatted: made outside the library, or a fault's
  std::string_view fixed_;  // a literal, when text_ is empty
};

}  // namespace watchdog::types
