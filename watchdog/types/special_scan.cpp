/*
 * Finds the first quote, backslash or control byte in a JSON text from a given position, with AVX2
 * when the build includes it and the caller picks that kernel, otherwise byte by byte. The CPU is
 * not checked here, so a caller passing Kernel::kAvx2 must know that the processor supports it.
 */
#include "watchdog/types/special_scan.hpp"

#if defined(HANDLER_AVX2)
#include <immintrin.h>
#endif

namespace watchdog::types {
namespace {

bool special(char ch) noexcept {
  // Where char is signed, bytes from 0x80 up would be negative without the cast and pass for
  // control bytes.
  const auto byte = static_cast<unsigned char>(ch);
  return byte == '"' || byte == '\\' || byte < 0x20;
}

std::size_t findPlain(std::string_view json, std::size_t pos) noexcept {
  while (pos < json.size() && !special(json[pos])) ++pos;
  return pos;
}

#if defined(HANDLER_AVX2)
// 32 bytes at a time, the rest byte by byte.
__attribute__((target("avx2"))) std::size_t findAvx2(std::string_view json,
                                                     std::size_t pos) noexcept {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i control = _mm256_set1_epi8(0x1f);
  while (pos + 32 <= json.size()) {
    const __m256i chunk =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(json.data() + pos));  // NOLINT
    const __m256i hits = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(chunk, quote), _mm256_cmpeq_epi8(chunk, backslash)),
        _mm256_cmpeq_epi8(_mm256_max_epu8(chunk, control), control));  // bytes <= 0x1f
    const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(hits));
    // Bit i of the mask stands for byte i of the chunk, so the lowest set bit is the first hit.
    if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctz(mask));
    pos += 32;
  }
  return findPlain(json, pos);
}
#endif

}  // namespace

std::size_t FindSpecial(Kernel kernel, std::string_view json, std::size_t pos) noexcept {
#if defined(HANDLER_AVX2)
  if (kernel == Kernel::kAvx2) return findAvx2(json, pos);
#endif
  static_cast<void>(kernel);
  return findPlain(json, pos);
}

}  // namespace watchdog::types
