// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/kernels/base64_blocks.hpp"

#include <array>
#include <cstdint>

#include "watchdog/types/detail/kernels/base64_alphabet.hpp"

#if defined(WATCHDOG_TYPES_AVX2)
#include "watchdog/types/detail/kernels/intrinsics.hpp"

#include "watchdog/types/detail/kernels/base64_lookups.hpp"
#endif

namespace watchdog::types::detail::base64 {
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
// What turns 32 6-bit values into their 24 bytes.
struct Packing {
  __m256i pair_weights;
  __m256i quad_weights;
  __m256i order;
  __m256i lanes;
};

__attribute__((target("avx2"))) Packing packing() noexcept {
  return {_mm256_set1_epi32(0x01400140), _mm256_set1_epi32(0x00011000),
          _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                           10, 9, 8, 14, 13, 12, -1, -1, -1, -1),
          _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7)};
}

// The 24 bytes of 32 6-bit values, at the front of the vector.
__attribute__((target("avx2"), always_inline)) inline __m256i pack(const Packing& p,
                                                                   __m256i sextets) noexcept {
  // Pairs into 12 bits, pairs of those into 24 bits per 32-bit lane...
  const __m256i groups =
      _mm256_madd_epi16(_mm256_maddubs_epi16(sextets, p.pair_weights), p.quad_weights);
  // ...then the three bytes of each lane in order, and the lanes together.
  return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, p.order), p.lanes);
}

__attribute__((target("avx2"))) std::size_t decodeBlocksAvx2(const unsigned char* in,
                                                             unsigned char* out,
                                                             std::size_t blocks) noexcept {
  const Lookups lut = lookups();
  const __m256i slash = _mm256_set1_epi8('/');
  const Packing packed_by = packing();
  std::size_t done = 0;
  for (; done < blocks; ++done) {
    const __m256i c =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done * 32));  // NOLINT
    __m256i high_nibbles;
    if (!_mm256_testz_si256(outsideAlphabet(lut, c, high_nibbles), _mm256_set1_epi8(-1))) break;
    // "/" shares its high nibble with "+" and needs its own offset.
    const __m256i roll =
        _mm256_shuffle_epi8(lut.roll, _mm256_add_epi8(_mm256_cmpeq_epi8(c, slash), high_nibbles));
    const __m256i packed = pack(packed_by, _mm256_add_epi8(c, roll));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done * 24), packed);  // NOLINT
  }
  return done;
}

// Each block is loaded before its store, which reaches 8 bytes past its 24:
// never onto a block not yet loaded.
__attribute__((target("avx2"))) std::size_t packBlocksAvx2(const unsigned char* in,
                                                           unsigned char* out,
                                                           std::size_t blocks) noexcept {
  const Packing packed_by = packing();
  for (std::size_t done = 0; done < blocks; ++done) {
    const __m256i sextets =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done * 32));  // NOLINT
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done * 24),
                        pack(packed_by, sextets));  // NOLINT
  }
  return blocks;
}

// Each 7-bit character's value, and 0x80 for those outside the alphabet: one
// two-table byte permute translates 64 characters at once.
constexpr std::array<std::uint8_t, 128> kValues = [] {
  std::array<std::uint8_t, 128> table{};
  for (std::size_t ch = 0; ch < table.size(); ++ch) {
    table[ch] = kClass[ch] < 64 ? kClass[ch] : 0x80;
  }
  return table;
}();

// For the 48 bytes out, where each stands among the 16 lanes of 24 bits.
constexpr std::array<std::uint8_t, 64> kPackOrder = [] {
  std::array<std::uint8_t, 64> order{};
  for (std::size_t i = 0; i < 48; ++i) order[i] = static_cast<std::uint8_t>(i / 3 * 4 + 2 - i % 3);
  return order;
}();

// Two blocks at a time; an odd block, or a pair with anything outside the
// alphabet, goes to the 32-byte loop, which decodes the first of the pair if
// it is whole. The 64-byte store reaches 16 bytes past the pair's 48, never
// onto input not yet read.
__attribute__((target("avx512bw,avx512vbmi"))) std::size_t decodeBlocksAvx512(
    const unsigned char* in, unsigned char* out, std::size_t blocks) noexcept {
  const __m512i values_low = _mm512_loadu_si512(kValues.data());
  const __m512i values_high = _mm512_loadu_si512(kValues.data() + 64);
  const __m512i pack_order = _mm512_loadu_si512(kPackOrder.data());
  const __m512i pair_weights = _mm512_set1_epi32(0x01400140);
  const __m512i quad_weights = _mm512_set1_epi32(0x00011000);
  const __m512i high_bit = _mm512_set1_epi8(static_cast<char>(0x80));
  std::size_t done = 0;
  for (; done + 2 <= blocks; done += 2) {
    const __m512i c = _mm512_loadu_si512(in + done * 32);
    const __m512i sextets = _mm512_permutex2var_epi8(values_low, c, values_high);
    if (_mm512_test_epi8_mask(_mm512_or_si512(sextets, c), high_bit) != 0) break;
    const __m512i groups =
        _mm512_madd_epi16(_mm512_maddubs_epi16(sextets, pair_weights), quad_weights);
    _mm512_storeu_si512(out + done * 24, _mm512_permutexvar_epi8(pack_order, groups));
  }
  return done + decodeBlocksAvx2(in + done * 32, out + done * 24, blocks - done);
}

#endif

}  // namespace

std::size_t DecodeBlocks(Kernel kernel, const unsigned char* in, unsigned char* out,
                         std::size_t blocks) noexcept {
#if defined(WATCHDOG_TYPES_AVX2)
  if (kernel == Kernel::kAvx512) return decodeBlocksAvx512(in, out, blocks);
  if (kernel == Kernel::kAvx2) return decodeBlocksAvx2(in, out, blocks);
#endif
  static_cast<void>(kernel);
  return decodeBlocksPlain(in, out, blocks);
}

std::size_t PackSextets(Kernel kernel, const unsigned char* in, unsigned char* out,
                        std::size_t count) noexcept {
  std::size_t done = 0;
#if defined(WATCHDOG_TYPES_AVX2)
  if (kernel != Kernel::kPlain) done = packBlocksAvx2(in, out, count / 32) * 32;
#endif
  static_cast<void>(kernel);
  for (; done + 4 <= count; done += 4) {
    const std::uint32_t bits = std::uint32_t{in[done]} << 18U | std::uint32_t{in[done + 1]} << 12U |
                               std::uint32_t{in[done + 2]} << 6U | in[done + 3];
    unsigned char* to = out + done / 4 * 3;
    to[0] = static_cast<unsigned char>(bits >> 16U);
    to[1] = static_cast<unsigned char>(bits >> 8U);
    to[2] = static_cast<unsigned char>(bits);
  }
  return done;
}

std::size_t DecodeGroups(Kernel kernel, const unsigned char* in, unsigned char* out,
                         std::size_t count) noexcept {
  std::size_t done = DecodeBlocks(kernel, in, out, count / 32) * 32;
  for (; done + 4 <= count; done += 4) {
    const std::uint32_t group = DecodeGroup(in + done);
    if (group >= kInvalid) break;
    StoreGroup(out + done / 4 * 3, group);
  }
  return done;
}

}  // namespace watchdog::types::detail::base64
