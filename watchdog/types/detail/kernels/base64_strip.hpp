// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>

#include "watchdog/types/detail/kernels/kernel.hpp"

namespace watchdog::types::detail::base64 {

// What a bare CR or LF does: base64 text skips it, while the text of a JSON
// string may not hold one (only its escapes "\r" and "\n"), so stripping
// such text stops there and leaves the fault to the string check.
enum class LineEnds : unsigned char { kSkip, kStop };

struct Stripped {
  std::size_t read = 0;     // offset in the input where stripping stopped
  std::size_t written = 0;  // alphabet characters stored
};

// Copies the alphabet characters of in[0, size) to `out`, leaving out CR, LF
// (as `line_ends` says) and the escapes "\r" and "\n" and writing the escape
// "\/" as "/", up to the first byte that is none of these ("=", a quote, any
// other escape, an escape cut off by the end, anything outside the alphabet)
// or the end. `out` may be `in` or lie before it: it never passes the input
// read so far. Only kAvx512 has a vector loop here (64 bytes at a time,
// compacted in one instruction); DecodeEscaped strips and decodes in one pass
// with AVX2.
Stripped StripEscapes(Kernel kernel, const unsigned char* in, std::size_t size, unsigned char* out,
                      LineEnds line_ends = LineEnds::kSkip) noexcept;

// What stripping does with the byte at `at` of in[0, size): how many input
// bytes it takes and the character it keeps, if any; taking nothing means
// stop. The byte-by-byte rules every stripping kernel is held to.
struct StripStep {
  std::size_t take = 0;
  int keep = -1;
};
StripStep StripOne(const unsigned char* in, std::size_t size, std::size_t at,
                   LineEnds line_ends) noexcept;

// Whether `step`, a stripping of in[0, size), stopped at a byte it does not
// take, rather than at the end or at an escape that the end cuts off (which
// more input may complete).
bool MetStop(const unsigned char* in, std::size_t size, const Stripped& step) noexcept;

}  // namespace watchdog::types::detail::base64
