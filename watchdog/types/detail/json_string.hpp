// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace watchdog::types::detail {

// The outcome of checking the rest of a JSON string.
struct [[nodiscard]] StringScan {
  std::size_t end = 0;          // offset of the closing quote, or of the fault
  const char* fault = nullptr;  // nullptr when the string is well-formed
  // Cut off by the end of the text ("incomplete JSON"), and where a scan of
  // the same string can start again once more text has come: the end of the
  // text, or the start of the escape sequence (or surrogate pair) it cut.
  bool cut_off = false;
  std::size_t resume = 0;
};

// Checks the JSON string in `json` from `pos`, which lies inside a string and
// not inside an escape sequence, up to its closing quote: control bytes,
// escapes, surrogate pairs; other bytes pass as they are. This is the one
// wording of string faults: "syntax error" at a raw control byte, a bad
// escape letter or a leading surrogate not followed by an escape; "expected
// hex digit" at the bad digit of a \u escape; "illegal trailing surrogate"
// just after a \u escape that is not a valid trailing half (a lone one, or
// one after a leading surrogate); "incomplete JSON" at the end of the text.
// Used to pass over the bulk of strings whose content nobody reads, at memory
// speed instead of the parser's byte-by-byte escape handling.
StringScan ScanStringRest(std::string_view json, std::size_t pos) noexcept;

// The fault of the string in which `offset` lies, in `json`, whose bytes
// before `offset` must be a well-formed start of a JSON text: its strings are
// walked from the start. nullopt when `offset` lies in no string, or in one
// without a fault. Gives every string fault one wording and one place,
// whichever reader met it first.
[[nodiscard]] std::optional<StringScan> StringFaultAt(std::string_view json,
                                                      std::size_t offset) noexcept;

// The offset just past the closing quote of the string whose opening quote
// is at `quote`, in a text known to be well-formed JSON.
[[nodiscard]] std::size_t SkipString(std::string_view json, std::size_t quote) noexcept;

// The opening quote of the string in which `pos` of `json` lies, whose text
// before `pos` is well-formed: the last quote before `pos` that no backslash
// escapes (an odd run of backslashes before a quote escapes it). nullopt
// when there is none.
[[nodiscard]] std::optional<std::size_t> OpeningQuoteBefore(std::string_view json,
                                                            std::size_t pos) noexcept;

// The first offset from `end` on at which a string in `json` can be cut
// without cutting an escape sequence: no backslash stands in the six bytes
// before it (a \uXXXX escape is the longest), so a surrogate pair is never
// cut between its halves either.
[[nodiscard]] std::size_t EscapeFreeCut(std::string_view json, std::size_t end) noexcept;

}  // namespace watchdog::types::detail
