// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/biased_exponents.hpp"

#include <climits>

#include "watchdog/types/detail/json_string.hpp"

namespace watchdog::types::detail {
namespace {

bool isDigit(char ch) noexcept { return ch >= '0' && ch <= '9'; }

// The digits and point before the exponent marker at `marker`.
std::size_t mantissaBefore(std::string_view text, std::size_t marker) noexcept {
  std::size_t length = 0;
  while (length < marker &&
         (isDigit(text[marker - 1 - length]) || text[marker - 1 - length] == '.')) {
    ++length;
  }
  return length;
}

// The exponent after the marker at `marker`: where its digits start and end,
// and whether it is one the parser refuses for its bias, given a mantissa of
// `mantissa` characters.
struct Exponent {
  std::size_t first = 0;
  std::size_t end = 0;
  bool biased = false;
};

Exponent exponentAfter(std::string_view text, std::size_t marker, std::size_t mantissa) noexcept {
  Exponent exponent;
  std::size_t at = marker + 1;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  exponent.first = at;
  long long value = 0;
  for (; at < text.size() && isDigit(text[at]); ++at) {
    if (value <= INT_MAX) value = value * 10 + (text[at] - '0');
  }
  exponent.end = at;
  exponent.biased =
      value <= INT_MAX && static_cast<unsigned long long>(value) + mantissa >= INT_MAX;
  return exponent;
}

}  // namespace

bool MayBeBiasedExponent(std::string_view text, std::size_t offset) noexcept {
  return offset < text.size() && !isDigit(text[offset]);
}

bool ZeroBiasedExponents(char* json, std::size_t size) noexcept {
  const std::string_view text(json, size);
  bool changed = false;
  std::size_t pos = 0;
  while (pos < size) {
    const char ch = json[pos];
    if (ch == '"') {  // strings are stepped over whole: an "e" there is text
      const StringScan scan = ScanStringRest(text, pos + 1);
      if (scan.fault != nullptr) break;
      pos = scan.end + 1;
    } else if ((ch == 'e' || ch == 'E') && pos != 0 && isDigit(json[pos - 1])) {
      const Exponent exponent = exponentAfter(text, pos, mantissaBefore(text, pos));
      if (exponent.biased) {
        for (std::size_t i = exponent.first; i < exponent.end; ++i) json[i] = '0';
        changed = true;
      }
      pos = exponent.end;
    } else {
      ++pos;
    }
  }
  return changed;
}

}  // namespace watchdog::types::detail
