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

// How to strip: what a bare line end does and what is stored for each kept
// character.
struct Mode {
  LineEnds line_ends = LineEnds::kSkip;
  Staged staged = Staged::kCharacters;
};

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
                std::size_t limit, Mode mode) noexcept {
  while (done.read < limit) {
    const Step step = stripStep(in, size, done.read, mode.line_ends);
    if (step.take == 0) return;
    if (step.keep >= 0) {
      const auto kept = static_cast<unsigned char>(step.keep);
      out[done.written++] = mode.staged == Staged::kSextets ? kClass[kept] : kept;
    }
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

// kPack for the high half of a lane of 16: each index eight on.
constexpr std::array<std::uint64_t, 256> kPackHigh = [] {
  std::array<std::uint64_t, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) table[mask] = kPack[mask] + 0x0808080808080808ULL;
  return table;
}();

// For each count of kept bytes in the low half of a lane packed by kPack, the
// shuffle that moves the high half's packed bytes up against them.
constexpr std::array<std::array<std::uint8_t, 16>, 9> kJoin = [] {
  std::array<std::array<std::uint8_t, 16>, 9> table{};
  for (unsigned low = 0; low <= 8; ++low) {
    for (unsigned at = 0; at < 16; ++at) {
      const unsigned from = at < low ? at : at - low + 8;
      table[low][at] = static_cast<std::uint8_t>(from < 16 ? from : 0x80);
    }
  }
  return table;
}();

// Packs the bytes of `half` that `keep` (16 bits) marks to `out`, in one
// store that writes up to 16 bytes past the kept ones. Each half of eight is
// packed by table, then the two are joined: no branch on the mask, which
// would miss about every other block of wrapped text.
__attribute__((target("avx2,popcnt"), always_inline)) inline unsigned char* pack16(
    __m128i half, unsigned keep, unsigned char* out) noexcept {
  const unsigned low = keep & 0xffU;
  const unsigned high = keep >> 8U;
  // Both halves of the shuffle straight from memory: no move from a general
  // register into the vector, which waits for the lookup and then takes long.
  const __m128i shuffle = _mm_castpd_si128(_mm_loadh_pd(
      _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kPack[low]))),  // NOLINT
      reinterpret_cast<const double*>(&kPackHigh[high])));                               // NOLINT
  const __m128i packed = _mm_shuffle_epi8(half, shuffle);
  const auto kept_low = static_cast<unsigned>(__builtin_popcount(low));
  const __m128i join =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kJoin[kept_low].data()));      // NOLINT
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(packed, join));  // NOLINT
  return out + kept_low + __builtin_popcount(high);
}

// 32 bytes at a time from `done` on until a block needs the byte-by-byte
// rules or fewer than 32 bytes are left; returns where those rules take over.
// The block is classified in vectors, with one mask taken out of them: a
// byte is escaped when the byte before it (the last of the block before, at
// the first) is a backslash, and two backslashes in a row stop. A backslash
// at a block's end is carried into the next block that way, so every block
// starts 32 bytes on. The packing stores write past the kept bytes, so a
// carried backslash could be covered only where nothing before it was left
// out (output on the input itself, nothing dropped yet); that block goes to
// the byte-by-byte rules, and after it the output stays at least a byte
// behind. The loop makes no call, which would have its constants spilled
// around it. Staging 6-bit values costs three more steps a block, which the
// decoding of the staged text then saves: it has no character to check or
// translate.
template <LineEnds Ends, Staged S>
__attribute__((target("avx2,popcnt"), noinline)) Stripped stripBlocksAvx2(const unsigned char* in,
                                                                          std::size_t size,
                                                                          unsigned char* out,
                                                                          Stripped done) noexcept {
  const Lookups lut = lookups();
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i slash = _mm256_set1_epi8('/');
  // By low nibble, the letter of an escape that is dropped ("\r", "\n");
  // elsewhere a byte of another low nibble, which no byte of this one equals.
  const __m256i dropped_letters =
      _mm256_setr_epi8(1, 0, 'r', 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 'n', 14, 1, 0, 'r', 2, 5, 4,
                       7, 6, 9, 8, 11, 10, 13, 12, 'n', 14);
  std::size_t read = done.read;
  __m256i before = _mm256_setzero_si256();  // the backslashes of the block before
  unsigned char* to = out + done.written;
  for (; read + 32 <= size; read += 32) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + read));  // NOLINT
    const __m256i low_nibbles = _mm256_and_si256(c, nibble);
    const __m256i high_nibbles = _mm256_and_si256(_mm256_srli_epi32(c, 4), nibble);
    const __m256i outside = _mm256_and_si256(_mm256_shuffle_epi8(lut.low, low_nibbles),
                                             _mm256_shuffle_epi8(lut.high, high_nibbles));
    const __m256i escapes = _mm256_cmpeq_epi8(c, backslash);
    const __m256i escaped =
        _mm256_alignr_epi8(escapes, _mm256_permute2x128_si256(before, escapes, 0x21), 15);
    // The escapes stripped here: "\/" keeps its "/", "\r" and "\n" go.
    const __m256i dropped = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(dropped_letters, low_nibbles), c);
    const __m256i slashes = _mm256_cmpeq_epi8(c, slash);
    const __m256i meant = _mm256_or_si256(dropped, slashes);
    __m256i taken = escapes;
    __m256i drop = _mm256_or_si256(escapes, _mm256_and_si256(escaped, dropped));
    if constexpr (Ends == LineEnds::kSkip) {
      const __m256i line_ends = _mm256_or_si256(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('\r')),
                                                _mm256_cmpeq_epi8(c, _mm256_set1_epi8('\n')));
      taken = _mm256_or_si256(taken, line_ends);
      drop = _mm256_or_si256(drop, line_ends);
    }
    const __m256i stops =
        _mm256_or_si256(_mm256_andnot_si256(taken, outside), _mm256_andnot_si256(meant, escaped));
    if (!_mm256_testz_si256(stops, stops) || (to == in + read && in[read + 31] == '\\')) break;
    __m256i kept = c;
    if constexpr (S == Staged::kSextets) {
      // "/" shares its high nibble with "+" and needs its own offset.
      kept =
          _mm256_add_epi8(c, _mm256_shuffle_epi8(lut.roll, _mm256_add_epi8(slashes, high_nibbles)));
    }
    const auto keep = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(drop));
    to = pack16(_mm256_castsi256_si128(kept), keep & 0xffffU, to);
    to = pack16(_mm256_extracti128_si256(kept, 1), keep >> 16U, to);
    before = escapes;
  }
  // From the vector: the stores may have covered the block's last byte.
  const std::size_t carry = static_cast<std::uint32_t>(_mm256_movemask_epi8(before)) >> 31U;
  return {read - carry, static_cast<std::size_t>(to - out)};
}

Stripped stripBlocksAvx2(const unsigned char* in, std::size_t size, unsigned char* out,
                         Stripped done, Mode mode) noexcept {
  constexpr LineEnds kSkip = LineEnds::kSkip;
  constexpr LineEnds kStop = LineEnds::kStop;
  if (mode.staged == Staged::kSextets) {
    return mode.line_ends == kSkip ? stripBlocksAvx2<kSkip, Staged::kSextets>(in, size, out, done)
                                   : stripBlocksAvx2<kStop, Staged::kSextets>(in, size, out, done);
  }
  return mode.line_ends == kSkip ? stripBlocksAvx2<kSkip, Staged::kCharacters>(in, size, out, done)
                                 : stripBlocksAvx2<kStop, Staged::kCharacters>(in, size, out, done);
}

// 64 bytes at a time, compacted in one instruction, from `done` on until a
// block needs the byte-by-byte rules or fewer than 64 bytes are left; returns
// where those rules take over. A backslash at a block's end is carried into
// the next block as "its first byte is escaped", so every block starts 64
// bytes on and the next load never waits for this one's compares; each store
// writes only the kept bytes, so a carried backslash stays in place for the
// byte-by-byte rules to start from. The loop makes no call, which would have
// its constants spilled around it. It stores characters only.
__attribute__((target("avx512bw,avx512vbmi2,bmi2,popcnt"), noinline)) Stripped stripBlocksAvx512(
    const unsigned char* in, std::size_t size, unsigned char* out, Stripped done,
    Mode mode) noexcept {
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
  const std::uint64_t skipped_line_ends = mode.line_ends == LineEnds::kSkip ? ~std::uint64_t{0} : 0;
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
                                 Stripped done, Mode mode) noexcept;

// Whole blocks of `Block` bytes by vector, the rest (a block that needs them,
// from a carried backslash on, and the tail) by the byte-by-byte rules.
template <StripBlocks Blocks, std::size_t Block>
Stripped stripByBlocks(const unsigned char* in, std::size_t size, unsigned char* out,
                       Mode mode) noexcept {
  Stripped done;
  for (;;) {
    done = Blocks(in, size, out, done, mode);
    // One byte more than a block: the carried backslash and the block after it.
    const std::size_t limit = std::min(size, done.read + Block + 1);
    stripPlain(in, size, out, done, limit, mode);
    if (done.read < limit || done.read >= size) return done;
  }
}

#endif

}  // namespace

Stripped StripEscapes(Kernel kernel, const unsigned char* in, std::size_t size, unsigned char* out,
                      LineEnds line_ends, Staged staged) noexcept {
  const Mode mode{line_ends, staged};
#if defined(WATCHDOG_TYPES_AVX2)
  if (kernel == Kernel::kAvx512 && staged == Staged::kCharacters) {
    return stripByBlocks<stripBlocksAvx512, 64>(in, size, out, mode);
  }
  if (kernel != Kernel::kPlain) return stripByBlocks<stripBlocksAvx2, 32>(in, size, out, mode);
#endif
  static_cast<void>(kernel);
  Stripped done;
  stripPlain(in, size, out, done, size, mode);
  return done;
}

bool MetStop(const unsigned char* in, std::size_t size, const Stripped& step) noexcept {
  return step.read < size && !(step.read + 1 == size && in[step.read] == '\\');
}

}  // namespace watchdog::types::detail::base64
