#pragma once

#include <cstddef>
#include <utility>

#include "watchdog/types/types.hpp"

namespace watchdog::types {

// UnmarshalRequest with the parser fed `chunk` bytes at a time; any chunk size
// decodes alike, which the tests check with tiny ones.
[[nodiscard]] std::pair<MarshalReq, Error> UnmarshalRequestInChunks(Bytes data, std::size_t chunk);

}  // namespace watchdog::types
