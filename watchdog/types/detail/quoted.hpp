// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace watchdog::types::detail {

// `text` quoted for an error message: printable ASCII stays, every other byte
// becomes \xHH, and text beyond `limit` bytes is cut off with "...", so that
// no input byte reaches a log raw.
std::string Quoted(std::string_view text, std::size_t limit = 64);

}  // namespace watchdog::types::detail
