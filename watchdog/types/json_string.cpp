/*
 * Checks and steps over JSON strings without building their text. ScanStringRest jumps from one
 * special byte to the next with findSpecial, 32 bytes at a time where the CPU has AVX2, and
 * validates the escapes it lands on; StringFaultAt uses it to walk the strings of a text from the
 * start. SkipString only looks for a closing quote and validates nothing, and EscapeFreeCut moves
 * a cut forward until no escape can straddle it.
 */
#include "watchdog/types/json_string.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "watchdog/types/cpu.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace watchdog::types {
namespace {

constexpr const char* kSyntax = "syntax error";
constexpr const char* kHexDigit = "expected hex digit";
constexpr const char* kTrailingSurrogate = "illegal trailing surrogate";
constexpr const char* kIncomplete = "incomplete JSON";

#if defined(__x86_64__)
// 32 bytes at a time: a quote, a backslash or a byte up to 0x1f ends the run.
__attribute__((target("avx2"))) std::size_t findSpecialAvx2(std::string_view json,
                                                            std::size_t pos) noexcept {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i control = _mm256_set1_epi8(0x1f);
  while (pos + 32 <= json.size()) {
    const __m256i chunk =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(json.data() + pos));  // NOLINT
    // AVX2 has no unsigned byte comparison, so the larger of each byte and 0x1f is compared with
    // 0x1f; only bytes from 0 to 0x1f give equality.
    const __m256i hits = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(chunk, quote), _mm256_cmpeq_epi8(chunk, backslash)),
        _mm256_cmpeq_epi8(_mm256_max_epu8(chunk, control), control));  // bytes <= 0x1f
    const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(hits));
    if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctz(mask));
    pos += 32;
  }
  // Fewer than 32 bytes are left, and the loop in findSpecial checks them one by one.
  return pos;
}
#endif

// Offset of the first quote, backslash or control byte at or after `pos`.
std::size_t findSpecial(std::string_view json, std::size_t pos) noexcept {
#if defined(__x86_64__)
  if (HasAvx2()) pos = findSpecialAvx2(json, pos);
#endif
  for (; pos < json.size(); ++pos) {
    const auto byte = static_cast<unsigned char>(json[pos]);
    if (byte == '"' || byte == '\\' || byte < 0x20) return pos;
  }
  return pos;
}

// Reads the four hex digits after "\u" at `pos` (the backslash); on success
// `pos` is past them.
const char* readUnicode(std::string_view json, std::size_t& pos, unsigned& code) noexcept {
  // The callers have already seen the backslash and the "u". On a fault `pos` stays at the
  // offending byte, or at the end of the text, and they report it as the fault's offset.
  pos += 2;
  code = 0;
  for (int i = 0; i < 4; ++i, ++pos) {
    if (pos >= json.size()) return kIncomplete;
    const int digit = HexDigit(json[pos]);
    if (digit < 0) return kHexDigit;
    code = code << 4U | static_cast<unsigned>(digit);
  }
  return nullptr;
}

}  // namespace

int HexDigit(char ch) noexcept {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

StringScan ScanStringRest(std::string_view json, std::size_t pos) noexcept {
  for (;;) {
    pos = findSpecial(json, pos);
    if (pos >= json.size()) return {json.size(), kIncomplete};
    const char ch = json[pos];
    if (ch == '"') return {pos, nullptr};
    if (ch != '\\') return {pos, kSyntax};  // a raw control byte

    if (pos + 1 >= json.size()) return {json.size(), kIncomplete};
    const char kind = json[pos + 1];
    if (kind != 'u') {
      switch (kind) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          pos += 2;
          continue;
        default:
          return {pos + 1, kSyntax};
      }
    }
    unsigned code = 0;
    if (const char* fault = readUnicode(json, pos, code)) return {pos, fault};
    if (code < 0xd800 || code > 0xdfff) continue;
    // A code from 0xdc00 up is a second half with no first one before it.
    if (code > 0xdbff) return {pos, kTrailingSurrogate};
    // A leading surrogate: its trailing half must follow at once.
    if (pos >= json.size()) return {json.size(), kIncomplete};
    if (json[pos] != '\\') return {pos, kSyntax};
    if (pos + 1 >= json.size()) return {json.size(), kIncomplete};
    if (json[pos + 1] != 'u') return {pos + 1, kSyntax};
    if (const char* fault = readUnicode(json, pos, code)) return {pos, fault};
    if (code < 0xdc00 || code > 0xdfff) return {pos, kTrailingSurrogate};
  }
}

std::size_t SkipString(std::string_view json, std::size_t quote) noexcept {
  for (std::size_t pos = quote + 1; pos < json.size(); ++pos) {
    if (json[pos] == '\\') {
      // If the text ends in a backslash, this leaves `pos` at the end and the result is
      // json.size(), as for a string that is not closed.
      ++pos;  // the escaped byte, which may be a quote
    } else if (json[pos] == '"') {
      return pos + 1;
    }
  }
  return json.size();
}

std::size_t EscapeFreeCut(std::string_view json, std::size_t end) noexcept {
  constexpr std::size_t kLongestEscape = 6;
  while (end < json.size() &&
         json.substr(end - std::min(end, kLongestEscape), kLongestEscape).find('\\') !=
             std::string_view::npos) {
    ++end;
  }
  return end;
}

std::optional<StringScan> StringFaultAt(std::string_view json, std::size_t offset) noexcept {
  std::size_t pos = 0;
  for (;;) {
    // The search starts outside any string and resumes after each closing quote, so the quote
    // found here opens a string.
    const std::size_t quote = json.find('"', pos);
    if (quote == std::string_view::npos || quote >= offset) return std::nullopt;
    const StringScan scan = ScanStringRest(json, quote + 1);
    if (scan.fault != nullptr) return scan;
    pos = scan.end + 1;
    // The offset lies inside a string just found well-formed, or on its closing quote.
    if (pos > offset) return std::nullopt;
  }
}

}  // namespace watchdog::types
