// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "watchdog/types/detail/kernels/base64_strip.hpp"
#include "watchdog/types/detail/kernels/kernel.hpp"

namespace watchdog::types::detail::base64 {

// The 6-bit values of a group of four not yet whole.
struct Sextets {
  std::array<std::uint8_t, 4> values{};
  std::size_t count = 0;  // fewer than four between calls
};

struct Unescaped {
  std::size_t read = 0;     // offset in the input where stripping stopped
  std::size_t written = 0;  // bytes stored at `out`
};

// Which left-pack table the AVX2 kernel takes. kHalves packs each half of 8
// bytes of a lane by a 4 KiB table and stores it on its own; kWhole packs a
// lane of 16 in one shuffle from a table of 65,536 entries (1 MiB, built at
// the first call that asks for it). kWhole is faster while the table stays in
// cache and costs its building (about 0.8 ms here, most of it page faults),
// so it pays only on a long text; it is slower on text whose drop patterns
// spread over the whole table.
enum class PackTable : std::uint8_t { kHalves, kWhole };

// Strips in[0, size) as StripEscapes does and decodes what it keeps in the
// same pass: the values of `group`, then those of the characters kept, three
// bytes for each whole group of four, at `out`; the values left over go back
// to `group`. `out` may lie before `in` by `group.count` bytes or more: each
// store reaches at most 8 bytes past the bytes written, never past the input
// read so far.
//
// With AVX2 each 32-byte block is classified, its escapes found, its
// characters turned into 6-bit values and left-packed into a staging area on
// the stack, a chunk of kUnescapeChunk input bytes at a time; the staged
// values are then packed 32 into 24 bytes. Faults are gathered over the chunk
// and tested once: a chunk that holds one is redone by the byte-by-byte
// rules, which find the exact byte to stop at.
Unescaped DecodeEscaped(Kernel kernel, const unsigned char* in, std::size_t size,
                        unsigned char* out, Sextets& group, LineEnds line_ends,
                        PackTable table = PackTable::kHalves) noexcept;

// Input bytes stripped into the staging area before its values are packed:
// small enough that the staging stays in L1 cache beside the loads.
inline constexpr std::size_t kUnescapeChunk = 1024;

// The whole left-pack table: for each 16-bit mask the shuffle that moves the
// bytes it marks to the front. Built into `table` here (for the benchmark
// that weighs its cost).
using PackShuffle = std::array<std::uint8_t, 16>;
inline constexpr std::size_t kPackShuffles = std::size_t{1} << 16U;
void BuildPackShuffles(PackShuffle* table) noexcept;

}  // namespace watchdog::types::detail::base64
