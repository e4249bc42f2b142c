// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/kernels/string_scan.hpp"

#include <algorithm>
#include <cstdint>

#include "watchdog/types/detail/escape.hpp"

#if defined(WATCHDOG_TYPES_AVX2)
#include "watchdog/types/detail/kernels/intrinsics.hpp"
#endif

namespace watchdog::types::detail {
namespace {

// Byte by byte from `pos` until a stop or until `limit` is passed.
std::size_t findPlain(std::string_view json, std::size_t pos, std::size_t limit) noexcept {
  while (pos < limit) {
    const auto byte = static_cast<unsigned char>(json[pos]);
    if (byte == '"' || byte < 0x20) return pos;
    if (byte != '\\') {
      ++pos;
    } else if (DecodeEscape(json, pos).length == 2) {
      pos += 2;
    } else {
      return pos;
    }
  }
  return pos;
}

#if defined(WATCHDOG_TYPES_AVX2)
// 32 bytes at a time; a block with an escaped backslash goes byte by byte.
__attribute__((target("avx2"))) std::size_t findAvx2(std::string_view json,
                                                     std::size_t pos) noexcept {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i control = _mm256_set1_epi8(0x1f);
  const __m256i kinds[] = {_mm256_set1_epi8('/'), _mm256_set1_epi8('b'), _mm256_set1_epi8('f'),
                           _mm256_set1_epi8('n'), _mm256_set1_epi8('r'), _mm256_set1_epi8('t')};
  while (pos + 32 <= json.size()) {
    const __m256i c =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(json.data() + pos));  // NOLINT
    const auto ends = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(
        _mm256_cmpeq_epi8(c, quote), _mm256_cmpeq_epi8(_mm256_max_epu8(c, control), control))));
    auto escapes =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, backslash)));
    if (escapes == 0) {
      if (ends != 0) return pos + static_cast<std::size_t>(__builtin_ctz(ends));
      pos += 32;
      continue;
    }
    if ((escapes & escapes << 1U) != 0) {
      const std::size_t end = pos + 32;
      pos = findPlain(json, pos, end);
      if (pos < end) return pos;
      continue;
    }
    // An escape across the block's end is left whole to the next block.
    std::size_t step = 32;
    if ((escapes >> 31U) != 0) {
      escapes &= 0x7fffffffU;
      step = 31;
    }
    const std::uint32_t escaped = escapes << 1U;
    // What may follow a backslash in a two-character escape ("\\" is out by now).
    __m256i simple = _mm256_cmpeq_epi8(c, quote);
    for (const __m256i& kind : kinds) simple = _mm256_or_si256(simple, _mm256_cmpeq_epi8(c, kind));
    const auto followers = static_cast<std::uint32_t>(_mm256_movemask_epi8(simple));
    const std::uint32_t stops = (ends & ~escaped) | (escaped & ~followers) >> 1U;
    if (stops != 0) return pos + static_cast<std::size_t>(__builtin_ctz(stops));
    pos += step;
  }
  return findPlain(json, pos, json.size());
}

// Where findBlocksAvx512 left off: at a stop, at a block the byte-by-byte
// rules must take, or before the last bytes, fewer than a block.
struct BlockScan {
  enum class End : std::uint8_t { kStop, kSlow, kTail };
  std::size_t pos = 0;
  End end = End::kStop;
};

// The same 64 bytes at a time, with compares straight into bit masks. A
// backslash at a block's end is carried into the next block as "its first byte
// is escaped", so every block starts 64 bytes on and the next load never waits
// for this one's compares; a block that must go byte by byte is handed back
// from its carried backslash on. The loop makes no call, which would have its
// constants spilled around it.
__attribute__((target("avx512bw,bmi2"), noinline)) BlockScan findBlocksAvx512(
    std::string_view json, std::size_t pos) noexcept {
  const __m512i quote = _mm512_set1_epi8('"');
  const __m512i backslash = _mm512_set1_epi8('\\');
  const __m512i control = _mm512_set1_epi8(0x1f);
  const __m512i nibble = _mm512_set1_epi8(0x0f);
  // What may follow a backslash in a two-character escape ("\\" is out by
  // then): '"' and '/' (high nibble 2, bit 0), 'b', 'f', 'n' (6, bit 1), 'r',
  // 't' (7, bit 2); a byte is one when its two nibbles' entries share a bit.
  // Entries by nibble 0 to 15, four to a 32-bit lane (the lowest first):
  // low 0, 0, 7, 0, 4, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 1; high 0, 0, 1, 0, 0, 0,
  // 2, 4, then 0.
  const __m512i follower_low = _mm512_set4_epi32(0x01020000, 0, 0x00020004, 0x00070000);
  const __m512i follower_high = _mm512_set4_epi32(0, 0, 0x04020000, 0x00010000);
  std::uint64_t carry = 0;  // 1 when the byte before `pos` is an escape's backslash
  for (; pos + 64 <= json.size(); pos += 64) {
    const __m512i c = _mm512_loadu_si512(json.data() + pos);
    const std::uint64_t ends =
        _mm512_cmpeq_epi8_mask(c, quote) | _mm512_cmple_epu8_mask(c, control);
    const std::uint64_t escapes = _mm512_cmpeq_epi8_mask(c, backslash);
    if ((escapes | carry) == 0) {
      if (ends != 0) return {pos + static_cast<std::size_t>(__builtin_ctzll(ends))};
      continue;
    }
    const std::uint64_t escaped = escapes << 1U | carry;
    // An escaped backslash: byte by byte.
    if ((escapes & escaped) != 0) return {pos - carry, BlockScan::End::kSlow};
    const std::uint64_t followers = _mm512_test_epi8_mask(
        _mm512_shuffle_epi8(follower_low, _mm512_and_si512(c, nibble)),
        _mm512_shuffle_epi8(follower_high, _mm512_and_si512(_mm512_srli_epi16(c, 4), nibble)));
    if ((carry & ~followers) != 0) return {pos - 1};
    // The backslash of an escape that is not a two-character one is the stop.
    const std::uint64_t stops = (ends & ~escaped) | (escaped & ~followers) >> 1U;
    if (stops != 0) return {pos + static_cast<std::size_t>(__builtin_ctzll(stops))};
    carry = escapes >> 63U;
  }
  return {pos - carry, BlockScan::End::kTail};
}

// Whole blocks by vector, a block with an escaped backslash byte by byte, the
// tail in 32-byte blocks.
std::size_t findAvx512(std::string_view json, std::size_t pos) noexcept {
  for (;;) {
    const BlockScan scan = findBlocksAvx512(json, pos);
    if (scan.end == BlockScan::End::kStop) return scan.pos;
    if (scan.end == BlockScan::End::kTail) return findAvx2(json, scan.pos);
    // One byte more than a block: the carried backslash and the block after it.
    const std::size_t end = std::min(json.size(), scan.pos + 65);
    pos = findPlain(json, scan.pos, end);
    if (pos < end) return pos;
  }
}
#endif

}  // namespace

std::size_t FindStringStop(Kernel kernel, std::string_view json, std::size_t pos) noexcept {
#if defined(WATCHDOG_TYPES_AVX2)
  if (kernel == Kernel::kAvx2) return findAvx2(json, pos);
  if (kernel == Kernel::kAvx512) return findAvx512(json, pos);
#endif
  static_cast<void>(kernel);
  return findPlain(json, pos, json.size());
}

}  // namespace watchdog::types::detail
