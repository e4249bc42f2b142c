// SPDX-License-Identifier: Apache-2.0
#pragma once

// The AVX2 alphabet check that the block decoder and the escape stripper
// share. Included only where WATCHDOG_TYPES_AVX2 is defined.
#include "watchdog/types/detail/kernels/intrinsics.hpp"

namespace watchdog::types::detail::base64 {

// Nibble lookups: the low and high nibble tables share a bit only for bytes
// outside the alphabet; a third table, indexed by the high nibble ("/" apart),
// holds what to add to turn a character into its sextet.
struct Lookups {
  __m256i low;
  __m256i high;
  __m256i roll;
};

inline __attribute__((target("avx2"))) Lookups lookups() noexcept {
  return {_mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a,
                           0x1b, 0x1b, 0x1b, 0x1a, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                           0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a),
          _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10),
          _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                           -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0)};
}

// Per byte, nonzero where `c` is not an alphabet character.
inline __attribute__((target("avx2"))) __m256i outsideAlphabet(const Lookups& lut, __m256i c,
                                                               __m256i& high_nibbles) noexcept {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  high_nibbles = _mm256_and_si256(_mm256_srli_epi32(c, 4), nibble);
  const __m256i low = _mm256_shuffle_epi8(lut.low, _mm256_and_si256(c, nibble));
  const __m256i high = _mm256_shuffle_epi8(lut.high, high_nibbles);
  return _mm256_and_si256(low, high);
}

}  // namespace watchdog::types::detail::base64
