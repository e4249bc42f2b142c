// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/kernels/base64_strip.hpp"

#include <algorithm>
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

// Strips on from `done` (input read, output written) until a stop or until
// `limit` is passed.
void stripPlain(const unsigned char* in, std::size_t size, unsigned char* out, Stripped& done,
                std::size_t limit, LineEnds line_ends) noexcept {
  while (done.read < limit) {
    const StripStep step = StripOne(in, size, done.read, line_ends);
    if (step.take == 0) return;
    if (step.keep >= 0) out[done.written++] = static_cast<unsigned char>(step.keep);
    done.read += step.take;
  }
}

#if defined(WATCHDOG_TYPES_AVX2)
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

// Whole blocks of 64 bytes by vector, the rest (a block that needs them,
// from a carried backslash on, and the tail) by the byte-by-byte rules.
Stripped stripByBlocksAvx512(const unsigned char* in, std::size_t size, unsigned char* out,
                             LineEnds line_ends) noexcept {
  Stripped done;
  for (;;) {
    done = stripBlocksAvx512(in, size, out, done, line_ends);
    // One byte more than a block: the carried backslash and the block after it.
    const std::size_t limit = std::min(size, done.read + 64 + 1);
    stripPlain(in, size, out, done, limit, line_ends);
    if (done.read < limit || done.read >= size) return done;
  }
}

#endif

}  // namespace

Stripped StripEscapes(Kernel kernel, const unsigned char* in, std::size_t size, unsigned char* out,
                      LineEnds line_ends) noexcept {
#if defined(WATCHDOG_TYPES_AVX2)
  if (kernel == Kernel::kAvx512) return stripByBlocksAvx512(in, size, out, line_ends);
#endif
  static_cast<void>(kernel);
  Stripped done;
  stripPlain(in, size, out, done, size, line_ends);
  return done;
}

StripStep StripOne(const unsigned char* in, std::size_t size, std::size_t at,
                   LineEnds line_ends) noexcept {
  const std::uint8_t cls = kClass[in[at]];
  if (cls < 64) return {1, in[at]};
  if (cls == kSkip) return line_ends == LineEnds::kSkip ? StripStep{1, -1} : StripStep{};
  if (cls != kEscape) return {};
  const Escape escape =
      DecodeEscape(std::string_view(reinterpret_cast<const char*>(in), size), at);  // NOLINT
  if (escape.length != 2) return {};  // "\u" escapes take the careful path
  const std::uint8_t meant = kClass[escape.code];
  if (meant < 64) return {2, static_cast<int>(escape.code)};
  if (meant == kSkip) return {2, -1};
  return {};
}

bool MetStop(const unsigned char* in, std::size_t size, const Stripped& step) noexcept {
  return step.read < size && !(step.read + 1 == size && in[step.read] == '\\');
}

}  // namespace watchdog::types::detail::base64
