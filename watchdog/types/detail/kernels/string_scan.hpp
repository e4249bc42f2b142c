// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string_view>

#include "watchdog/types/detail/kernels/kernel.hpp"

namespace watchdog::types::detail {

// Offset of the first byte at or after `pos` in `json` where a JSON string's
// plain run ends: a quote, a byte up to 0x1f, or the backslash of an escape
// that is not a complete two-character one ("\u", an invalid escape, one cut
// off by the end); json.size() when there is none. Two-character escapes
// ("\"", "\\", "\/", "\b" ...) are passed over: they need no more checking.
// `pos` must not lie inside an escape.
std::size_t FindStringStop(Kernel kernel, std::string_view json, std::size_t pos) noexcept;

}  // namespace watchdog::types::detail
