// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/kernels/base64_strip.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "watchdog/types/detail/escape.hpp"
#include "watchdog/types/detail/kernels/base64_alphabet.hpp"

#if defined(WATCHDOG_TYPES_AVX2)
#include "watchdog/types/detail/kernels/intrinsics.hpp"

#include "watchdog/types/detail/kernels/base64_lookups.hpp"
#endif

namespace watchdog::types::detail::base64 {
namespace {

// What stripping does with the byte at `at`, given the input up to `size`:
// how many input bytes it takes and the character it keeps, if any; taking
// nothing means stop.
struct Step {
  std::size_t take = 0;
  int keep = -1;
};

Step stripStep(const unsigned char* in, std::size_t size, std::size_t at,
               LineEnds line_ends) noexcept {
  const std::uint8_t cls = kClass[in[at]];
  if (cls < 64) return {1, in[at]};
  if (cls == kSkip) return line_ends == LineEnds::kSkip ? Step{1, -1} : Step{};
  if (cls != kEscape) return {};
  const Escape escape =
      DecodeEscape(std::string_view(reinterpret_cast<const char*>(in), size), at);  // NOLINT
  if (escape.length != 2) return {};  // "\u" escapes take the careful path
  const std::uint8_t meant = kClass[escape.code];
  if (meant < 64) return {2, static_cast<int>(escape.code)};
  if (meant == kSkip) return {2, -1};
  return {};
}

// Strips on from `done` (input read, output written) until a stop or until
// `limit` is passed.
void stripPlain(const unsigned char* in, std::size_t size, unsigned char* out, Stripped& done,
                std::size_t limit, LineEnds line_ends) noexcept {
  while (done.read < limit) {
    const Step step = stripStep(in, size, done.read, line_ends);
    if (step.take == 0) return;
    if (step.keep >= 0) out[done.written++] = static_cast<unsigned char>(step.keep);
    done.read += step.take;
  }
}

#if defined(WATCHDOG_TYPES_AVX2)
// For each 8-bit mask, the byte indices of its set bits in order: a shuffle
// that packs the kept bytes of eight to the front.
constexpr std::array<std::uint64_t, 256> kPack = [] {
  std::array<std::uint64_t, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    std::uint64_t entry = 0;
    unsigned filled = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((mask >> bit & 1U) != 0) entry |= std::uint64_t{bit} << (8 * filled++);
    }
    for (; filled < 8; ++filled) entry |= std::uint64_t{0x80} << (8 * filled);
    table[mask] = entry;
  }
  return table;
}();

// Packs the bytes of `half` that `keep` (16 bits) marks to `out`. The second
// store writes up to eight bytes past the kept ones.
__attribute__((target("avx2,popcnt"), always_inline)) inline unsigned char* pack16(
    __m128i half, unsigned keep, unsigned char* out) noexcept {
  const unsigned low = keep & 0xffU;
  const unsigned high = keep >> 8U;
  const __m128i shuffle =
      _mm_set_epi64x(static_cast<long long>(kPack[high] + 0x0808080808080808ULL),  // NOLINT
                     static_cast<long long>(kPack[low]));                          // NOLINT
  const __m128i packed = _mm_shuffle_epi8(half, shuffle);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);  // NOLINT
  out += __builtin_popcount(low);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpackhi_epi64(packed, packed));  // NOLINT
  return out + __builtin_popcount(high);
}

// The bytes of `c` that are `ch`, as bits.
__attribute__((target("avx2"), always_inline)) inline std::uint32_t positionsOf(__m256i c,
                                                                                char ch) noexcept {
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(c, _mm256_set1_epi8(ch))));
}

// 32 bytes at a time from `done` on until a block needs the byte-by-byte
// rules or fewer than 32 bytes are left; returns where those rules take over.
// A backslash at a block's end is carried into the next block as "its first
// byte is escaped", so every block starts 32 bytes on. The packing stores
// write past the kept bytes, so a carried backslash could be covered only
// where nothing before it was left out (output on the input itself, nothing
// dropped yet); that block goes to the byte-by-byte rules, and after it the
// output stays at least a byte behind. The loop makes no call, which would
// have its constants spilled around it.
__attribute__((target("avx2,popcnt"), noinline)) Stripped stripBlocksAvx2(
    const unsigned char* in, std::size_t size, unsigned char* out, Stripped done,
    LineEnds line_ends) noexcept {
  const Lookups lut = lookups();
  const __m256i zero = _mm256_setzero_si256();
  // Bare line ends that are not skipped count as stops.
  const std::uint32_t skipped_line_ends = line_ends == LineEnds::kSkip ? ~0U : 0U;
  std::size_t read = done.read;
  std::uint32_t carry = 0;  // 1 when the byte before `read` is an escape's backslash
  unsigned char* to = out + done.written;
  for (; read + 32 <= size; read += 32) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + read));  // NOLINT
    __m256i high_nibbles;
    const auto alphabet = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(outsideAlphabet(lut, c, high_nibbles), zero)));
    const std::uint32_t escapes = positionsOf(c, '\\');
    const std::uint32_t bare_line_ends =
        (positionsOf(c, '\r') | positionsOf(c, '\n')) & skipped_line_ends;
    // The escapes stripped here: "\/" keeps its "/", "\r" and "\n" go.
    const std::uint32_t kept_escapes = positionsOf(c, '/');
    const std::uint32_t dropped_escapes = positionsOf(c, 'r') | positionsOf(c, 'n');
    const std::uint32_t escaped = escapes << 1U | carry;
    if ((alphabet | escapes | bare_line_ends) != ~0U ||
        (escaped & ~(kept_escapes | dropped_escapes)) != 0 ||
        ((escapes >> 31U) != 0 && to == in + read)) {
      break;
    }
    const std::uint32_t keep = ~(escapes | bare_line_ends | (escaped & dropped_escapes));
    if (keep == ~0U) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), c);  // NOLINT
      to += 32;
    } else {
      to = pack16(_mm256_castsi256_si128(c), keep & 0xffffU, to);
      to = pack16(_mm256_extracti128_si256(c, 1), keep >> 16U, to);
    }
    carry = escapes >> 31U;
  }
  return {read - carry, static_cast<std::size_t>(to - out)};
}

// 64 bytes at a time, compacted in one instruction, from `done` on until a
// block needs the byte-by-byte rules or fewer than 64 bytes are left; returns
// where those rules take over. A backslash at a block's end is carried into
// the next block as "its first byte is escaped", so every block starts 64
// bytes on and the next load never waits for this one's compares; each store
// writes only the kept bytes, so a carried backslash stays in place for the
// byte-by-byte rules to start from. The loop makes no call, which would have
// its constants spilled around it.
__attribute__((target("avx512bw,avx512vbmi2,bmi2,popcnt"), noinline)) Stripped stripBlocksAvx512(
    const unsigned char* in, std::size_t size, unsigned char* out, Stripped done,
    LineEnds line_ends) noexcept {
  const __m512i nibble = _mm512_set1_epi8(0x0f);
  const Lookups lut = lookups();
  const __m512i low_lut = _mm512_broadcast_i32x4(_mm256_castsi256_si128(lut.low));
  const __m512i high_lut = _mm512_broadcast_i32x4(_mm256_castsi256_si128(lut.high));
  std::size_t read = done.read;
  std::uint64_t carry = 0;  // 1 when the byte before `read` is an escape's backslash
  unsigned char* to = out + done.written;
  const __m512i backslash = _mm512_set1_epi8('\\');
  const __m512i cr = _mm512_set1_epi8('\r');
  const __m512i lf = _mm512_set1_epi8('\n');
  // The escapes stripped here: "\/" keeps its "/", "\r" and "\n" go.
  const __m512i slash = _mm512_set1_epi8('/');
  const __m512i letter_r = _mm512_set1_epi8('r');
  const __m512i letter_n = _mm512_set1_epi8('n');
  // Bare line ends that are not skipped count as stops.
  const std::uint64_t skipped_line_ends = line_ends == LineEnds::kSkip ? ~std::uint64_t{0} : 0;
  for (; read + 64 <= size; read += 64) {
    const __m512i c = _mm512_loadu_si512(in + read);
    const __mmask64 outside = _mm512_test_epi8_mask(
        _mm512_shuffle_epi8(low_lut, _mm512_and_si512(c, nibble)),
        _mm512_shuffle_epi8(high_lut, _mm512_and_si512(_mm512_srli_epi32(c, 4), nibble)));
    const __mmask64 escapes = _mm512_cmpeq_epi8_mask(c, backslash);
    const std::uint64_t bare_line_ends =
        (_mm512_cmpeq_epi8_mask(c, cr) | _mm512_cmpeq_epi8_mask(c, lf)) & skipped_line_ends;
    const __mmask64 kept_escapes = _mm512_cmpeq_epi8_mask(c, slash);
    const __mmask64 dropped_escapes =
        _mm512_cmpeq_epi8_mask(c, letter_r) | _mm512_cmpeq_epi8_mask(c, letter_n);
    const std::uint64_t escaped = escapes << 1U | carry;
    if (((~outside | escapes | bare_line_ends) != ~std::uint64_t{0}) ||
        (escaped & ~(kept_escapes | dropped_escapes)) != 0) {
      break;
    }
    const std::uint64_t keep = ~(escapes | bare_line_ends | (escaped & dropped_escapes));
    const auto kept = static_cast<unsigned>(__builtin_popcountll(keep));
    _mm512_mask_storeu_epi8(to, _bzhi_u64(~std::uint64_t{0}, kept),
                            _mm512_maskz_compress_epi8(keep, c));
    to += kept;
    carry = escapes >> 63U;
  }
  return {read - carry, static_cast<std::size_t>(to - out)};
}

using StripBlocks = Stripped (*)(const unsigned char* in, std::size_t size, unsigned char* out,
                                 Stripped done, LineEnds line_ends) noexcept;

// Whole blocks of `Block` bytes by vector, the rest (a block that needs them,
// from a carried backslash on, and the tail) by the byte-by-byte rules.
template <StripBlocks Blocks, std::size_t Block>
Stripped stripByBlocks(const unsigned char* in, std::size_t size, unsigned char* out,
                       LineEnds line_ends) noexcept {
  Stripped done;
  for (;;) {
    done = Blocks(in, size, out, done, line_ends);
    // One byte more than a block: the carried backslash and the block after it.
    const std::size_t limit = std::min(size, done.read + Block + 1);
    stripPlain(in, size, out, done, limit, line_ends);
    if (done.read < limit || done.read >= size) return done;
  }
}

#endif

}  // namespace

Stripped StripEscapes(Kernel kernel, const unsigned char* in, std::size_t size, unsigned char* out,
                      LineEnds line_ends) noexcept {
#if defined(WATCHDOG_TYPES_AVX2)
  if (kernel == Kernel::kAvx2) return stripByBlocks<stripBlocksAvx2, 32>(in, size, out, line_ends);
  if (kernel == Kernel::kAvx512) {
    return stripByBlocks<stripBlocksAvx512, 64>(in, size, out, line_ends);
  }
#endif
  static_cast<void>(kernel);
  Stripped done;
  stripPlain(in, size, out, done, size, line_ends);
  return done;
}

bool MetStop(const unsigned char* in, std::size_t size, const Stripped& step) noexcept {
  return step.read < size && !(step.read + 1 == size && in[step.read] == '\\');
}

}  // namespace watchdog::types::detail::base64
