#include "watchdog/types/base64.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "watchdog/types/cpu.hpp"
#include "watchdog/types/json_string.hpp"
#include "watchdog/types/printable.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace watchdog::types {
namespace {

// Classes of a source byte above the 64 alphabet values.
enum : std::uint8_t { kPad = 64, kSkip, kQuote, kEscape, kBad = 0xff };

constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(kBad);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  table['='] = kPad;
  table['\r'] = kSkip;
  table['\n'] = kSkip;
  table['"'] = kQuote;
  table['\\'] = kEscape;
  return table;
}();

// Each alphabet value shifted to its place in the three output bytes, laid out
// for a little-endian 32-bit store; anything else sets bit 24 or above.
constexpr std::uint32_t kInvalid = 0x01ffffff;

template <int Position>
constexpr std::array<std::uint32_t, 256> kPlaced = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::size_t ch = 0; ch < 256; ++ch) {
    const std::uint32_t v = kClass[ch];
    if (v >= 64) {
      table[ch] = kInvalid;
    } else if constexpr (Position == 0) {
      table[ch] = v << 2U;
    } else if constexpr (Position == 1) {
      table[ch] = v >> 4U | (v & 0xfU) << 12U;
    } else if constexpr (Position == 2) {
      table[ch] = (v >> 2U) << 8U | (v & 0x3U) << 22U;
    } else {
      table[ch] = v << 16U;
    }
  }
  return table;
}();

// The three bytes of the group of four characters at `in`, in the low three
// bytes; kInvalid or more when any of them is not in the alphabet.
std::uint32_t decodeGroup(const unsigned char* in) noexcept {
  return kPlaced<0>[in[0]] | kPlaced<1>[in[1]] | kPlaced<2>[in[2]] | kPlaced<3>[in[3]];
}

// Stores the group's three bytes and one byte of scratch after them, which
// the next group overwrites or which lies past the decoded end.
void storeGroup(unsigned char* out, std::uint32_t group) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &group, 4);
  } else {
    out[0] = static_cast<unsigned char>(group);
    out[1] = static_cast<unsigned char>(group >> 8U);
    out[2] = static_cast<unsigned char>(group >> 16U);
  }
}

#if defined(__x86_64__)
// Decodes whole blocks of 32 alphabet characters at `in` into 24 bytes each,
// stopping at the first block that holds anything else. Each store writes 32
// bytes, the last 8 scratch, onto input already loaded. Returns how many
// blocks were decoded.
__attribute__((target("avx2"))) std::size_t decodeBlocksAvx2(const unsigned char* in,
                                                             unsigned char* out,
                                                             std::size_t blocks) noexcept {
  std::size_t done = 0;
  for (; done < blocks; ++done) {
    const __m256i c =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done * 32));  // NOLINT
    // Signed compares: bytes from 0x80 up are negative and fall in no range.
    const __m256i upper = _mm256_and_si256(_mm256_cmpgt_epi8(c, _mm256_set1_epi8('A' - 1)),
                                           _mm256_cmpgt_epi8(_mm256_set1_epi8('Z' + 1), c));
    const __m256i lower = _mm256_and_si256(_mm256_cmpgt_epi8(c, _mm256_set1_epi8('a' - 1)),
                                           _mm256_cmpgt_epi8(_mm256_set1_epi8('z' + 1), c));
    const __m256i digit = _mm256_and_si256(_mm256_cmpgt_epi8(c, _mm256_set1_epi8('0' - 1)),
                                           _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), c));
    const __m256i plus = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('+'));
    const __m256i slash = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'));
    const __m256i valid = _mm256_or_si256(_mm256_or_si256(upper, lower),
                                          _mm256_or_si256(_mm256_or_si256(digit, plus), slash));
    if (_mm256_movemask_epi8(valid) != -1) break;
    // Sextet values: 'A' -> 0, 'a' -> 26, '0' -> 52, '+' -> 62, '/' -> 63.
    const __m256i shift = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(upper, _mm256_set1_epi8(-65)),
                        _mm256_and_si256(lower, _mm256_set1_epi8(-71))),
        _mm256_or_si256(_mm256_and_si256(digit, _mm256_set1_epi8(4)),
                        _mm256_or_si256(_mm256_and_si256(plus, _mm256_set1_epi8(19)),
                                        _mm256_and_si256(slash, _mm256_set1_epi8(16)))));
    const __m256i sextets = _mm256_add_epi8(c, shift);
    // Pairs into 12 bits, pairs of those into 24 bits per 32-bit lane...
    const __m256i pairs = _mm256_maddubs_epi16(sextets, _mm256_set1_epi32(0x01400140));
    const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    // ...then the three bytes of each lane in order, and the lanes together.
    const __m256i ordered = _mm256_shuffle_epi8(
        groups, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    const __m256i packed =
        _mm256_permutevar8x32_epi32(ordered, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done * 24), packed);  // NOLINT
  }
  return done;
}
#endif

Error errorAt(std::string_view what, std::string_view shown, std::size_t offset) {
  std::string text(what);
  if (!shown.empty()) text += ' ' + Quoted(shown);
  text += " at offset " + std::to_string(offset);
  return Error{std::move(text)};
}

}  // namespace

namespace {

// Decodes into the front of `buf` when `Write`, only checks otherwise.
template <bool Write>
std::pair<std::size_t, Error> decodeString(const char* buf, unsigned char* out, std::size_t size,
                                           std::size_t quote) {
  const auto* in = reinterpret_cast<const unsigned char*>(buf);
  std::size_t read = quote + 1;
  std::size_t written = 0;
  std::uint32_t group = 0;  // sextets of the group being read
  int filled = 0;           // characters in that group, padding included
  int padding = 0;          // "=" in that group
  bool padded = false;      // a padded group has ended: only CR and LF may follow

  for (;;) {
    if (filled == 0 && !padded) {
      // Whole groups of four alphabet characters: the bulk of every body.
      // Output stays behind input: every store lands on bytes already read.
#if defined(__x86_64__)
      if constexpr (Write) {
        if (HasAvx2() && read + 32 <= size) {
          const std::size_t blocks = decodeBlocksAvx2(in + read, out + written, (size - read) / 32);
          read += blocks * 32;
          written += blocks * 24;
        }
      }
#endif
      while (read + 16 <= size) {
        const std::uint32_t g0 = decodeGroup(in + read);
        const std::uint32_t g1 = decodeGroup(in + read + 4);
        const std::uint32_t g2 = decodeGroup(in + read + 8);
        const std::uint32_t g3 = decodeGroup(in + read + 12);
        if ((g0 | g1 | g2 | g3) >= kInvalid) break;
        if constexpr (Write) {
          storeGroup(out + written, g0);
          storeGroup(out + written + 3, g1);
          storeGroup(out + written + 6, g2);
          storeGroup(out + written + 9, g3);
        }
        written += 12;
        read += 16;
      }
      while (read + 4 <= size) {
        const std::uint32_t g = decodeGroup(in + read);
        if (g >= kInvalid) break;
        if constexpr (Write) storeGroup(out + written, g);
        written += 3;
        read += 4;
      }
    }

    const std::size_t at = read;
    unsigned char ch = in[read++];
    std::uint8_t cls = kClass[ch];
    std::string_view shown(buf + at, 1);
    if (cls == kQuote) {
      if (filled != 0) return {written, errorAt("missing padding", {}, at)};
      return {written, {}};
    }
    if (cls == kEscape) {
      const unsigned char kind = in[read++];
      if (kind == 'u') {
        // Well-formed JSON: four hex digits follow.
        const int code = HexDigit(buf[read]) << 12 | HexDigit(buf[read + 1]) << 8 |
                         HexDigit(buf[read + 2]) << 4 | HexDigit(buf[read + 3]);
        read += 4;
        ch = code < 0x80 ? static_cast<unsigned char>(code) : 0x80;
      } else {
        static constexpr std::string_view kFrom = "\"\\/bfnrt";
        static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
        ch = static_cast<unsigned char>(kTo[kFrom.find(static_cast<char>(kind))]);
      }
      cls = kClass[ch];
      if (cls == kQuote || cls == kEscape) cls = kBad;
      shown = std::string_view(buf + at, read - at);
    }

    if (cls == kSkip) continue;
    if (cls == kBad) return {written, errorAt("unexpected character", shown, at)};
    if (padded) return {written, errorAt("data after padding", shown, at)};
    if (cls == kPad) {
      if (filled < 2) return {written, errorAt("unexpected padding", shown, at)};
      ++padding;
    } else if (padding != 0) {
      return {written, errorAt("data inside padding", shown, at)};
    }
    group = group << 6U | (cls == kPad ? 0U : cls);
    if (++filled < 4) continue;

    const int bytes = 3 - padding;
    for (int i = 0; i < bytes; ++i, ++written) {
      if constexpr (Write) {
        out[written] = static_cast<unsigned char>(group >> (16U - 8U * static_cast<unsigned>(i)));
      }
    }
    padded = padding != 0;
    filled = padding = 0;
    group = 0;
  }
}

}  // namespace

std::pair<std::size_t, Error> DecodeBase64StringInPlace(char* buf, std::size_t size,
                                                        std::size_t quote) {
  return decodeString<true>(buf, reinterpret_cast<unsigned char*>(buf), size, quote);
}

Error CheckBase64String(std::string_view json, std::size_t quote) {
  return decodeString<false>(json.data(), nullptr, json.size(), quote).second;
}

}  // namespace watchdog::types
