// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace watchdog::types::detail {

// The offset of the first byte at or after `pos` that is not JSON white space
// (blank, tab, line feed, carriage return).
[[nodiscard]] std::size_t SkipWhiteSpace(std::string_view json, std::size_t pos) noexcept;

// The offset of the value that `path` leads to in `json`, a text already known
// to be well-formed JSON: each step is the index of a member of an object or of
// an element of an array, starting from the top value. Used on the rare paths
// that need a position the event parser does not give, so it favours being
// obviously right over being fast; deep nesting costs no stack.
[[nodiscard]] std::size_t LocateValue(std::string_view json, std::span<const std::size_t> path);

// LocateValue for many paths in document order: each search walks on from
// where the one before it stopped, so finding them all costs one pass.
class Locator {
 public:
  explicit Locator(std::string_view json) : json_(json) {}

  // A path that comes before the last one is found afresh from the top.
  std::size_t find(std::span<const std::size_t> path);

 private:
  struct Level {
    std::size_t index;  // of the member or element stood at
    std::size_t value;  // its value's offset
    bool object;
  };

  // Moves `level` on to the member or element `index` of its container.
  void walkTo(Level& level, std::size_t index) const noexcept;

  std::string_view json_;
  std::vector<Level> levels_;  // one per step of the last path
};

}  // namespace watchdog::types::detail
