// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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
struct [[nodiscard]] Error {
  std::string message;
  ErrorKind kind = ErrorKind::kOther;
  // The byte offset in the envelope that the message names ("at offset N"),
  // for faults in the envelope.
  std::optional<std::size_t> offset = std::nullopt;

  explicit operator bool() const noexcept { return !message.empty(); }
};

}  // namespace watchdog::types
