// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <utility>

#include "watchdog/types/types.hpp"

namespace watchdog::types::detail {

// UnmarshalRequest with the parser fed `chunk` bytes at a time; any chunk size
// decodes alike, which the tests check with tiny ones.
[[nodiscard]] std::pair<MarshalReq, Error> UnmarshalRequestInChunks(
    Bytes data, std::size_t chunk, DecodeOptions options = {}) noexcept;

// A RequestReader whose parser takes `chunk` bytes at a time, and starts on
// the pieces as soon as they hold more than that.
[[nodiscard]] inline RequestReader RequestReaderInChunks(std::size_t chunk,
                                                         DecodeOptions options = {}) noexcept {
  return MakeRequestReader(Bytes(), chunk, options);
}

}  // namespace watchdog::types::detail
