// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/biased_exponents.hpp"

#include <climits>

#include "watchdog/types/detail/json_string.hpp"

namespace watchdog::types::detail {
namespace {

bool isDigit(char ch) noexcept { return ch >= '0' && ch <= '9'; }

}  // namespace

bool MayBeBiasedExponent(const ParseEnd& parsed, std::string_view text) noexcept {
  return parsed.ec == boost::json::error::exponent_overflow && parsed.offset < text.size() &&
         !isDigit(text[parsed.offset]);
}

bool ZeroBiasedExponents(char* json, std::size_t size) noexcept {
  const std::string_view text(json, size);
  bool changed = false;
  std::size_t pos = 0;
  while (pos < size) {
    const char ch = json[pos];
    if (ch == '"') {
      const StringScan scan = ScanStringRest(text, pos + 1);
      if (scan.fault != nullptr) break;
      pos = scan.end + 1;
      continue;
    }
    if ((ch != 'e' && ch != 'E') || pos == 0 || !isDigit(json[pos - 1])) {
      ++pos;
      continue;
    }
    std::size_t mantissa = 0;  // digits and point before the exponent
    while (mantissa < pos &&
           (isDigit(json[pos - 1 - mantissa]) || json[pos - 1 - mantissa] == '.')) {
      ++mantissa;
    }
    std::size_t digits = pos + 1;
    if (digits < size && (json[digits] == '+' || json[digits] == '-')) ++digits;
    const std::size_t first = digits;
    long long exponent = 0;
    for (; digits < size && isDigit(json[digits]); ++digits) {
      if (exponent <= INT_MAX) exponent = exponent * 10 + (json[digits] - '0');
    }
    if (exponent <= INT_MAX && static_cast<unsigned long long>(exponent) + mantissa >= INT_MAX) {
      for (std::size_t i = first; i < digits; ++i) json[i] = '0';
      changed = true;
    }
    pos = digits;
  }
  return changed;
}

}  // namespace watchdog::types::detail
