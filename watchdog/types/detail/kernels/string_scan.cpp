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
// Where a block loop left off: at a stop, at a block the byte-by-byte rules
// must take, or before the last bytes, fewer than a block.
struct BlockScan {
  enum class End : std::uint8_t { kStop, kSlow, kTail };
  std::size_t pos = 0;
  End end = End::kStop;
};

// What may follow a backslash in a two-character escape ("\\" is out by
// then): '"' and '/' (high nibble 2, bit 0), 'b', 'f', 'n' (6, bit 1), 'r',
// 't' (7, bit 2); a byte is one when its two nibbles' entries share a bit.
// Entries by nibble 0 to 15, four to a 32-bit lane (the lowest first):
// low 0, 0, 7, 0, 4, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 1; high 0, 0, 1, 0, 0, 0,
// 2, 4, then 0.
constexpr int kFollowerLow[] = {0x00070000, 0x00020004, 0, 0x01020000};
constexpr int kFollowerHigh[] = {0x00010000, 0x04020000, 0, 0};

// 32 bytes at a time, the compares packed into bit masks. A backslash at a
// block's end is carried into the next block as "its first byte is
// escaped", so every block starts 32 bytes on and the next load never waits
// for this one's compares; a block that must go byte by byte is handed back
// from its carried backslash on. The loop makes no call, which would have
// its constants spilled around it.
__attribute__((target("avx2"), noinline)) BlockScan findBlocksAvx2(std::string_view json,
                                                                   std::size_t pos) noexcept {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i control = _mm256_set1_epi8(0x1f);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i follower_low =
      _mm256_setr_epi32(kFollowerLow[0], kFollowerLow[1], kFollowerLow[2], kFollowerLow[3],
                        kFollowerLow[0], kFollowerLow[1], kFollowerLow[2], kFollowerLow[3]);
  const __m256i follower_high =
      _mm256_setr_epi32(kFollowerHigh[0], kFollowerHigh[1], kFollowerHigh[2], kFollowerHigh[3],
                        kFollowerHigh[0], kFollowerHigh[1], kFollowerHigh[2], kFollowerHigh[3]);
  std::uint32_t carry = 0;  // 1 when the byte before `pos` is an escape's backslash
  for (; pos + 32 <= json.size(); pos += 32) {
    const __m256i c =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(json.data() + pos));  // NOLINT
    const auto ends = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(
        _mm256_cmpeq_epi8(c, quote), _mm256_cmpeq_epi8(_mm256_max_epu8(c, control), control))));
    const auto escapes =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, backslash)));
    if ((escapes | carry) == 0) {
      if (ends != 0) return {pos + static_cast<std::size_t>(__builtin_ctz(ends))};
      continue;
    }
    const std::uint32_t escaped = escapes << 1U | carry;
    // An escaped backslash: byte by byte.
    if ((escapes & escaped) != 0) return {pos - carry, BlockScan::End::kSlow};
    const __m256i shared = _mm256_and_si256(
        _mm256_shuffle_epi8(follower_low, _mm256_and_si256(c, nibble)),
        _mm256_shuffle_epi8(follower_high, _mm256_and_si256(_mm256_srli_epi16(c, 4), nibble)));
    const std::uint32_t followers =
        ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(shared, zero)));
    if ((carry & ~followers) != 0) return {pos - 1};
    // The backslash of an escape that is not a two-character one is the stop.
    const std::uint32_t stops = (ends & ~escaped) | (escaped & ~followers) >> 1U;
    if (stops != 0) return {pos + static_cast<std::size_t>(__builtin_ctz(stops))};
    carry = escapes >> 31U;
  }
  return {pos - carry, BlockScan::End::kTail};
}

// The same 64 bytes at a time, with compares straight into bit masks.
__attribute__((target("avx512bw,bmi2"), noinline)) BlockScan findBlocksAvx512(
    std::string_view json, std::size_t pos) noexcept {
  const __m512i quote = _mm512_set1_epi8('"');
  const __m512i backslash = _mm512_set1_epi8('\\');
  const __m512i control = _mm512_set1_epi8(0x1f);
  const __m512i nibble = _mm512_set1_epi8(0x0f);
  const __m512i follower_low =
      _mm512_set4_epi32(kFollowerLow[3], kFollowerLow[2], kFollowerLow[1], kFollowerLow[0]);
  const __m512i follower_high =
      _mm512_set4_epi32(kFollowerHigh[3], kFollowerHigh[2], kFollowerHigh[1], kFollowerHigh[0]);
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

std::size_t findRest(std::string_view json, std::size_t pos) noexcept {
  return findPlain(json, pos, json.size());
}

using FindBlocks = BlockScan (*)(std::string_view json, std::size_t pos) noexcept;
using FindTail = std::size_t (*)(std::string_view json, std::size_t pos) noexcept;

// Whole blocks of `Block` bytes by vector, a block with an escaped backslash
// byte by byte, the tail by `Tail`.
template <FindBlocks Blocks, std::size_t Block, FindTail Tail>
std::size_t findByBlocks(std::string_view json, std::size_t pos) noexcept {
  for (;;) {
    const BlockScan scan = Blocks(json, pos);
    if (scan.end == BlockScan::End::kStop) return scan.pos;
    if (scan.end == BlockScan::End::kTail) return Tail(json, scan.pos);
    // One byte more than a block: the carried backslash and the block after it.
    const std::size_t end = std::min(json.size(), scan.pos + Block + 1);
    pos = findPlain(json, scan.pos, end);
    if (pos < end) return pos;
  }
}

constexpr FindTail kFindAvx2 = findByBlocks<findBlocksAvx2, 32, findRest>;
constexpr FindTail kFindAvx512 = findByBlocks<findBlocksAvx512, 64, kFindAvx2>;
#endif

}  // namespace

std::size_t FindStringStop(Kernel kernel, std::string_view json, std::size_t pos) noexcept {
#if defined(WATCHDOG_TYPES_AVX2)
  if (kernel == Kernel::kAvx2) return kFindAvx2(json, pos);
  if (kernel == Kernel::kAvx512) return kFindAvx512(json, pos);
#endif
  static_cast<void>(kernel);
  return findPlain(json, pos, json.size());
}

}  // namespace watchdog::types::detail
