#include "watchdog/types/detail/kernels/base64_blocks.hpp"

#include <array>
#include <cstdint>

#include "watchdog/types/detail/kernels/base64_alphabet.hpp"

#if defined(WATCHDOG_TYPES_AVX2)
#include <immintrin.h>

#include "watchdog/types/detail/kernels/base64_lookups.hpp"
#endif

namespace watchdog::types::base64 {
namespace {

// Eight groups at a time, all checked before any is stored: the stores may
// land on the block's own input.
std::size_t decodeBlocksPlain(const unsigned char* in, unsigned char* out,
                              std::size_t blocks) noexcept {
  std::size_t done = 0;
  for (; done < blocks; ++done) {
    const unsigned char* from = in + done * 32;
    std::array<std::uint32_t, 8> groups{};
    std::uint32_t any = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      groups[i] = DecodeGroup(from + i * 4);
      any |= groups[i];
    }
    if (any >= kInvalid) break;
    unsigned char* to = out + done * 24;
    for (std::size_t i = 0; i < groups.size(); ++i) StoreGroup(to + i * 3, groups[i]);
  }
  return done;
}

#if defined(WATCHDOG_TYPES_AVX2)
__attribute__((target("avx2"))) std::size_t decodeBlocksAvx2(const unsigned char* in,
                                                             unsigned char* out,
                                                             std::size_t blocks) noexcept {
  const Lookups lut = lookups();
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i pair_weights = _mm256_set1_epi32(0x01400140);
  const __m256i quad_weights = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                         1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  std::size_t done = 0;
  for (; done < blocks; ++done) {
    const __m256i c =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done * 32));  // NOLINT
    __m256i high_nibbles;
    if (!_mm256_testz_si256(outsideAlphabet(lut, c, high_nibbles), _mm256_set1_epi8(-1))) break;
    // "/" shares its high nibble with "+" and needs its own offset.
    const __m256i roll =
        _mm256_shuffle_epi8(lut.roll, _mm256_add_epi8(_mm256_cmpeq_epi8(c, slash), high_nibbles));
    const __m256i sextets = _mm256_add_epi8(c, roll);
    // Pairs into 12 bits, pairs of those into 24 bits per 32-bit lane...
    const __m256i groups =
        _mm256_madd_epi16(_mm256_maddubs_epi16(sextets, pair_weights), quad_weights);
    // ...then the three bytes of each lane in order, and the lanes together.
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, order), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done * 24), packed);  // NOLINT
  }
  return done;
}
#endif

}  // namespace

std::size_t DecodeBlocks(Kernel kernel, const unsigned char* in, unsigned char* out,
                         std::size_t blocks) noexcept {
#if defined(WATCHDOG_TYPES_AVX2)
  if (kernel != Kernel::kPlain) return decodeBlocksAvx2(in, out, blocks);
#endif
  static_cast<void>(kernel);
  return decodeBlocksPlain(in, out, blocks);
}

}  // namespace watchdog::types::base64
