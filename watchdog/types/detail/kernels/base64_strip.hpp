// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>

#include "watchdog/types/detail/kernels/kernel.hpp"

namespace watchdog::types::detail::base64 {

// What a bare CR or LF does: base64 text skips it, while the text of a JSON
// string may not hold one (only its escapes "\r" and "\n"), so stripping
// such text stops there and leaves the fault to the string check.
enum class LineEnds : unsigned char { kSkip, kStop };

// What stripping stores for each alphabet character it keeps: the character
// itself, or its 6-bit value, which leaves the decoding of the stripped text
// only the packing of bits (PackSextets), no second look at each character.
enum class Staged : unsigned char { kCharacters, kSextets };

struct Stripped {
  std::size_t read = 0;     // offset in the input where stripping stopped
  std::size_t written = 0;  // alphabet characters stored
};

// Copies the alphabet characters of in[0, size) to `out`, leaving out CR, LF
// (as `line_ends` says) and the escapes "\r" and "\n" and writing the escape
// "\/" as "/", up to the first byte that is none of these ("=", a quote, any
// other escape, an escape cut off by the end, anything outside the alphabet)
// or the end. `out` may be `in` or lie before it: it never passes the input
// read so far. `staged` says what is stored for each character kept; the
// 64-byte AVX-512 loop stores characters only, so kAvx512 stages 6-bit values
// with the AVX2 loop.
Stripped StripEscapes(Kernel kernel, const unsigned char* in, std::size_t size, unsigned char* out,
                      LineEnds line_ends = LineEnds::kSkip,
                      Staged staged = Staged::kCharacters) noexcept;

// Whether `step`, a stripping of in[0, size), stopped at a byte it does not
// take, rather than at the end or at an escape that the end cuts off (which
// more input may complete).
bool MetStop(const unsigned char* in, std::size_t size, const Stripped& step) noexcept;

}  // namespace watchdog::types::detail::base64
