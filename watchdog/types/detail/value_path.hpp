// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace watchdog::types::detail {

// Where a value stands: member or element indices from the top value.
struct ValuePath {
  std::array<std::size_t, 3> steps{};
  std::size_t length = 0;

  [[nodiscard]] std::span<const std::size_t> span() const noexcept {
    return std::span<const std::size_t>(steps).first(length);
  }
  friend bool operator==(const ValuePath&, const ValuePath&) = default;
};

}  // namespace watchdog::types::detail
