// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <utility>

namespace watchdog::types {

// The second result of every operation that can fail: empty on success,
// otherwise a one-line description as its source worded it. A dropped error
// does not compile.
struct [[nodiscard]] Error {
  std::string message;

  explicit operator bool() const noexcept { return !message.empty(); }
};

}  // namespace watchdog::types
