#pragma once

#include <cstddef>
#include <string_view>

#include "watchdog/types/cpu.hpp"

namespace watchdog::types {

// Offset of the first quote, backslash or byte up to 0x1f in `json` at or
// after `pos`, or json.size() when there is none: where a JSON string's plain
// run ends.
std::size_t FindSpecial(Kernel kernel, std::string_view json, std::size_t pos) noexcept;

}  // namespace watchdog::types
