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
[[nodiscard]] RequestReader RequestReaderInChunks(std::size_t chunk, DecodeOptions options = {},
                                                  Bytes data = Bytes()) noexcept;

// What RequestReader's seam asks for: only RequestReaderInChunks makes one.
class ReaderKey {
  ReaderKey() = default;
  friend class watchdog::types::RequestReader;
  friend RequestReader RequestReaderInChunks(std::size_t chunk, DecodeOptions options,
                                             Bytes data) noexcept;
};

}  // namespace watchdog::types::detail
