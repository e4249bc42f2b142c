#pragma once

#include <cstddef>
#include <string_view>

namespace watchdog::types {

// The outcome of checking the rest of a JSON string.
struct StringScan {
  std::size_t end = 0;          // offset of the closing quote, or of the fault
  const char* fault = nullptr;  // nullptr when the string is well-formed
};

// Checks the JSON string in `json` from `pos`, which lies inside a string and
// not inside an escape sequence, up to its closing quote: the same rules and
// fault names as the event parser (control bytes, escapes, surrogate pairs;
// other bytes pass as they are). Used to pass over the bulk of strings whose
// content nobody reads, at memory speed instead of the parser's byte-by-byte
// escape handling.
StringScan ScanStringRest(std::string_view json, std::size_t pos) noexcept;

// What the escape sequence whose backslash is at `pos` of `json` stands for:
// the byte of a two-character escape, or the UTF-16 code unit of "\u" and
// its four hex digits. `length` is 2 or 6, or 0 when `pos` holds no complete,
// valid escape.
struct Escape {
  unsigned code = 0;
  std::size_t length = 0;
};
Escape DecodeEscape(std::string_view json, std::size_t pos) noexcept;

// The value of a hex digit, or -1 for any other byte.
int HexDigit(char ch) noexcept;

}  // namespace watchdog::types
