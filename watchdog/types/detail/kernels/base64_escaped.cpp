// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/kernels/base64_escaped.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "watchdog/types/detail/kernels/base64_alphabet.hpp"
#include "watchdog/types/detail/kernels/base64_blocks.hpp"

#if defined(WATCHDOG_TYPES_AVX2)
#include "watchdog/types/detail/kernels/intrinsics.hpp"
#endif

namespace watchdog::types::detail::base64 {
namespace {

// Adds a value to the group; a whole group's three bytes go to `out`.
void putValue(Sextets& group, std::uint8_t value, unsigned char* out,
              std::size_t& written) noexcept {
  group.values[group.count++] = value;
  if (group.count < 4) return;
  const std::uint32_t bits = std::uint32_t{group.values[0]} << 18U |
                             std::uint32_t{group.values[1]} << 12U |
                             std::uint32_t{group.values[2]} << 6U | group.values[3];
  out[written] = static_cast<unsigned char>(bits >> 16U);
  out[written + 1] = static_cast<unsigned char>(bits >> 8U);
  out[written + 2] = static_cast<unsigned char>(bits);
  written += 3;
  group.count = 0;
}

// For each 8-bit mask, the byte indices of its set bits in order: a shuffle
// that packs the kept bytes of eight to the front; for the high half of a
// lane of 16, each index eight on.
template <unsigned First>
constexpr std::array<std::uint64_t, 256> kHalfShuffles = [] {
  std::array<std::uint64_t, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    std::uint64_t entry = 0;
    unsigned filled = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((mask >> bit & 1U) != 0) entry |= std::uint64_t{First + bit} << (8 * filled++);
    }
    table[mask] = entry;
  }
  return table;
}();

Unescaped decodeEscapedPlain(const unsigned char* in, std::size_t size, unsigned char* out,
                             Sextets& group, LineEnds line_ends) noexcept {
  Unescaped done;
  while (done.read < size) {
    const StripStep step = StripOne(in, size, done.read, line_ends);
    if (step.take == 0) break;
    if (step.keep >= 0)
      putValue(group, kClass[static_cast<unsigned char>(step.keep)], out, done.written);
    done.read += step.take;
  }
  return done;
}

#if defined(WATCHDOG_TYPES_AVX2)
constexpr std::size_t kChunk = kUnescapeChunk;

// The nibble lookups. A byte's class is the AND of its low and its high
// nibble's entries: bits 0-5 for the bytes outside the alphabet but the
// backslash, bit 6 for "r", bit 7 for "n", the letters of the escapes that
// are dropped. The third table, by high nibble ("/" one before), holds what
// turns a character into its 6-bit value.
struct Lookups {
  __m256i low;
  __m256i high;
  __m256i roll;
};

__attribute__((target("avx2"))) Lookups lookups() noexcept {
  const __m128i low = _mm_setr_epi8(0x15, 0x11, 0x51, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                    0x13, 0x1a, 0x33, 0x1b, static_cast<char>(0x9b), 0x1a);
  const __m128i high = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, static_cast<char>(0x84),
                                     0x68, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m128i roll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  return {_mm256_broadcastsi128_si256(low), _mm256_broadcastsi128_si256(high),
          _mm256_broadcastsi128_si256(roll)};
}

// The shuffle that packs each half of eight of a lane of 16 to its front,
// for the lane's 16 bits of `mask`.
__attribute__((target("avx2"), always_inline)) inline __m128i laneShuffle(
    std::uint32_t mask) noexcept {
  return _mm_castpd_si128(_mm_loadh_pd(
      _mm_castsi128_pd(_mm_loadl_epi64(
          reinterpret_cast<const __m128i*>(&kHalfShuffles<0>[mask & 0xffU]))),   // NOLINT
      reinterpret_cast<const double*>(&kHalfShuffles<8>[mask >> 8U & 0xffU])));  // NOLINT
}

// What the blocks of a chunk gather: the classes of its bytes (any of bits
// 0-5 is a fault) and, in the sign bits, the escaped bytes that no escape
// here takes.
struct Faults {
  __m256i classes;
  __m256i escapes;
};

// One block: `c` its bytes, `before` the bytes one back. Its values are
// packed to `to`, each half of 16 with one store that writes up to 16 bytes
// past the kept ones.
template <LineEnds Ends, bool Wide>
__attribute__((target("avx2,popcnt"), always_inline)) inline void stripBlock(
    const Lookups& lut, const PackShuffle* shuffles, __m256i c, __m256i before, Faults& faults,
    unsigned char*& to) noexcept {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i high_nibbles = _mm256_and_si256(_mm256_srli_epi32(c, 4), nibble);
  __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(lut.low, _mm256_and_si256(c, nibble)),
                                     _mm256_shuffle_epi8(lut.high, high_nibbles));
  const __m256i escapes = _mm256_cmpeq_epi8(c, backslash);
  const __m256i escaped = _mm256_cmpeq_epi8(before, backslash);
  const __m256i slashes = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'));
  // The sign bit of each "r" and "n": bits 6 and 7 of the class, carried up.
  const __m256i letters = _mm256_add_epi8(classes, _mm256_set1_epi8(0x40));
  faults.escapes = _mm256_or_si256(faults.escapes,
                                   _mm256_andnot_si256(_mm256_or_si256(slashes, letters), escaped));
  __m256i drop = _mm256_or_si256(escapes, _mm256_and_si256(escaped, letters));
  if constexpr (Ends == LineEnds::kSkip) {
    const __m256i line_ends = _mm256_or_si256(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('\r')),
                                              _mm256_cmpeq_epi8(c, _mm256_set1_epi8('\n')));
    classes = _mm256_andnot_si256(line_ends, classes);
    drop = _mm256_or_si256(drop, line_ends);
  }
  faults.classes = _mm256_or_si256(faults.classes, classes);
  const __m256i values =
      _mm256_add_epi8(c, _mm256_shuffle_epi8(lut.roll, _mm256_add_epi8(high_nibbles, slashes)));
  const auto keep = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(drop));
  if constexpr (Wide) {
    const std::uint32_t low = keep & 0xffffU;
    const std::uint32_t high = keep >> 16U;
    const __m256i shuffle = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(&shuffles[low]))),
        _mm_load_si128(reinterpret_cast<const __m128i*>(&shuffles[high])), 1);  // NOLINT
    const __m256i packed = _mm256_shuffle_epi8(values, shuffle);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(packed));  // NOLINT
    to += __builtin_popcount(low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                     _mm256_extracti128_si256(packed, 1));  // NOLINT
    to += __builtin_popcount(high);
  } else {
    // Each half of eight packed by table, the halves stored one after the
    // other.
    const __m256i shuffle = _mm256_inserti128_si256(_mm256_castsi128_si256(laneShuffle(keep)),
                                                    laneShuffle(keep >> 16U), 1);
    const __m256i packed = _mm256_shuffle_epi8(values, shuffle);
    const __m128i first = _mm256_castsi256_si128(packed);
    const __m128i second = _mm256_extracti128_si256(packed, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), first);  // NOLINT
    to += __builtin_popcount(keep & 0xffU);
    _mm_storeh_pd(reinterpret_cast<double*>(to), _mm_castsi128_pd(first));  // NOLINT
    to += __builtin_popcount(keep & 0xff00U);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), second);  // NOLINT
    to += __builtin_popcount(keep & 0xff0000U);
    _mm_storeh_pd(reinterpret_cast<double*>(to), _mm_castsi128_pd(second));  // NOLINT
    to += __builtin_popcount(keep >> 24U);
  }
}

// Stages the values of what the byte-by-byte rules keep from `read` on
// until `limit` is passed; whether they met a stop first.
bool stageByBytes(const unsigned char* in, std::size_t size, std::size_t& read, std::size_t limit,
                  unsigned char* stage, std::size_t& staged, LineEnds line_ends) noexcept {
  while (read < limit) {
    const StripStep step = StripOne(in, size, read, line_ends);
    if (step.take == 0) return true;
    if (step.keep >= 0) stage[staged++] = kClass[static_cast<unsigned char>(step.keep)];
    read += step.take;
  }
  return false;
}

// Packs the whole blocks of 32 staged values to `out` and moves the rest to
// the front; returns the bytes written.
std::size_t packStaged(unsigned char* stage, std::size_t& staged, unsigned char* out) noexcept {
  const std::size_t packed = staged / 32 * 32;
  PackSextets(Kernel::kAvx2, stage, out, packed);
  staged -= packed;
  std::memmove(stage, stage + packed, staged);
  return packed / 4 * 3;
}

// The blocks of one chunk, from `read` to `end`, staged at `to`; whether none
// held a fault. Each block's bytes one back are loaded again rather than
// shifted in across lanes; the first block of the input has a zero shifted
// in. The loop makes no call, which would have its constants spilled around
// it.
template <LineEnds Ends, bool Wide>
__attribute__((target("avx2,popcnt"), always_inline)) inline bool stageBlocks(
    const Lookups& lut, const PackShuffle* shuffles, const unsigned char* in, std::size_t& read,
    std::size_t end, unsigned char*& to) noexcept {
  Faults faults{_mm256_setzero_si256(), _mm256_setzero_si256()};
  if (read == 0) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));  // NOLINT
    const __m256i before =
        _mm256_alignr_epi8(c, _mm256_permute2x128_si256(c, c, 0x08), 15);  // a zero, then c
    stripBlock<Ends, Wide>(lut, shuffles, c, before, faults, to);
    read = 32;
  }
  for (; read < end; read += 32) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + read));  // NOLINT
    const __m256i before =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + read - 1));  // NOLINT
    stripBlock<Ends, Wide>(lut, shuffles, c, before, faults, to);
  }
  return _mm256_testz_si256(faults.classes, _mm256_set1_epi8(0x3f)) != 0 &&
         _mm256_testz_si256(faults.escapes, _mm256_set1_epi8(static_cast<char>(0x80))) != 0;
}

// Chunks of whole blocks while 32 bytes are left, then the tail by the
// byte-by-byte rules. A chunk with a fault is staged again by those rules,
// from the backslash of an escape the chunk before began: a backslash that
// ends a chunk is dropped there and seen again as the byte before the next
// chunk's first. One that ends the last block goes back to the tail's rules
// with the letter after it.
template <LineEnds Ends, bool Wide>
__attribute__((target("avx2,popcnt"), noinline)) Unescaped decodeEscapedAvx2(
    const unsigned char* in, std::size_t size, unsigned char* out, Sextets& group,
    const PackShuffle* shuffles) noexcept {
  // Room for the values left from the chunk before, a chunk's, one more
  // from an escape across its end and the stores past the last.
  alignas(32) unsigned char stage[kChunk + 96];
  std::memcpy(stage, group.values.data(), group.values.size());
  std::size_t staged = group.count;
  const Lookups lut = lookups();
  Unescaped done;
  std::size_t read = 0;
  bool carried = false;  // the byte before `read` is an escape's backslash
  bool stopped = false;
  while (!stopped && size - read >= 32) {
    const std::size_t chunk_start = read;
    const std::size_t chunk_end = read + std::min(kChunk, (size - read) / 32 * 32);
    unsigned char* to = stage + staged;
    if (stageBlocks<Ends, Wide>(lut, shuffles, in, read, chunk_end, to)) {
      staged = static_cast<std::size_t>(to - stage);
      // Read before the packing, whose stores may reach it on a short input
      // in place.
      carried = in[read - 1] == '\\';
    } else {
      read = chunk_start - (carried ? 1 : 0);
      stopped = stageByBytes(in, size, read, chunk_end, stage, staged, Ends);
      carried = false;
    }
    done.written += packStaged(stage, staged, out + done.written);
  }
  if (!stopped) {
    read -= carried ? 1 : 0;
    stageByBytes(in, size, read, size, stage, staged, Ends);
  }
  const std::size_t packed = PackSextets(Kernel::kAvx2, stage, out + done.written, staged);
  done.written += packed / 4 * 3;
  group.count = staged - packed;
  std::memcpy(group.values.data(), stage + packed, group.count);
  done.read = read;
  return done;
}

// The left-pack table, built at its first use.
const PackShuffle* packShuffles() noexcept {
  alignas(64) static std::array<PackShuffle, kPackShuffles> table;  // no page until built
  static const bool kBuilt = [] {
    BuildPackShuffles(table.data());
    return true;
  }();
  static_cast<void>(kBuilt);
  return table.data();
}
#endif

}  // namespace

void BuildPackShuffles(PackShuffle* table) noexcept {
  // Each entry from the two halves' tables: the high half's indices right
  // after the low half's kept ones; the bytes after those are never kept.
  for (std::uint32_t high = 0; high < 256; ++high) {
    const std::uint64_t high_entry = kHalfShuffles<8>[high];
    for (std::uint32_t low = 0; low < 256; ++low) {
      unsigned char* entry = table[high << 8U | low].data();
      std::memcpy(entry, &kHalfShuffles<0>[low], 8);
      std::memcpy(entry + std::popcount(low), &high_entry, 8);
    }
  }
}

Unescaped DecodeEscaped(Kernel kernel, const unsigned char* in, std::size_t size,
                        unsigned char* out, Sextets& group, LineEnds line_ends,
                        PackTable table) noexcept {
#if defined(WATCHDOG_TYPES_AVX2)
  if (kernel != Kernel::kPlain) {
    const bool skip = line_ends == LineEnds::kSkip;
    if (table == PackTable::kWhole) {
      const PackShuffle* shuffles = packShuffles();
      return skip ? decodeEscapedAvx2<LineEnds::kSkip, true>(in, size, out, group, shuffles)
                  : decodeEscapedAvx2<LineEnds::kStop, true>(in, size, out, group, shuffles);
    }
    return skip ? decodeEscapedAvx2<LineEnds::kSkip, false>(in, size, out, group, nullptr)
                : decodeEscapedAvx2<LineEnds::kStop, false>(in, size, out, group, nullptr);
  }
#endif
  static_cast<void>(kernel);
  static_cast<void>(table);
  return decodeEscapedPlain(in, size, out, group, line_ends);
}

}  // namespace watchdog::types::detail::base64
