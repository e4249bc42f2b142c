#pragma once

#include <cstddef>

#include "watchdog/types/detail/kernels/kernel.hpp"

namespace watchdog::types::base64 {

struct Stripped {
  std::size_t read = 0;     // offset in the input where stripping stopped
  std::size_t written = 0;  // alphabet characters stored
};

// Copies the alphabet characters of in[0, size) to `out`, leaving out CR, LF
// and the escapes "\r" and "\n" and writing the escape "\/" as "/", up to the
// first byte that is none of these ("=", a quote, any other escape, an escape
// cut off by the end, anything outside the alphabet) or the end. `out` may be
// `in` or lie before it: it never passes the input read so far.
Stripped StripEscapes(Kernel kernel, const unsigned char* in, std::size_t size,
                      unsigned char* out) noexcept;

}  // namespace watchdog::types::base64
