// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>

#include "watchdog/types/detail/kernels/kernel.hpp"

namespace watchdog::types::detail::base64 {

// Decodes whole blocks of 32 alphabet characters at `in` into 24 bytes each
// at `out`, stopping before the first block that holds anything else (that
// block's output is left as it was). Returns how many blocks were decoded.
// `out` may be `in` or lie before it: each block is read before anything is
// stored over it, and stores reach at most 16 bytes past the last block's 24,
// never past the input read so far.
std::size_t DecodeBlocks(Kernel kernel, const unsigned char* in, unsigned char* out,
                         std::size_t blocks) noexcept;

// Decodes the whole groups of four alphabet characters among the `count` at
// `in`: blocks as long as they are whole, then a group at a time, stopping
// before the first group that holds anything else. Returns how many
// characters were decoded (a multiple of four); `out` as for DecodeBlocks.
std::size_t DecodeGroups(Kernel kernel, const unsigned char* in, unsigned char* out,
                         std::size_t count) noexcept;

// Packs the whole groups of four 6-bit values among the `count` at `in` (as
// StripEscapes stages them: each below 64) into three bytes each at `out`.
// Returns how many values were packed (a multiple of four); `out` as for
// DecodeBlocks.
std::size_t PackSextets(Kernel kernel, const unsigned char* in, unsigned char* out,
                        std::size_t count) noexcept;

}  // namespace watchdog::types::detail::base64
