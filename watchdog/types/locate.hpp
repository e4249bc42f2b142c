#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace watchdog::types {

// The offset of the value that `path` leads to in `json`, a text already known
// to be well-formed JSON: each step is the index of a member of an object or of
// an element of an array, starting from the top value. Used on the rare paths
// that need a position the event parser does not give, so it favours being
// obviously right over being fast; deep nesting costs no stack.
// The offset of the first byte at or after `pos` that is not JSON white space.
std::size_t SkipWhiteSpace(std::string_view json, std::size_t pos) noexcept;

std::size_t LocateValue(std::string_view json, std::span<const std::size_t> path) noexcept;

}  // namespace watchdog::types
