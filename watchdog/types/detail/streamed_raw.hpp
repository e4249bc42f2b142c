// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "watchdog/types/detail/kernels/kernel.hpp"
#include "watchdog/types/detail/value_path.hpp"

namespace watchdog::types::detail {

// A "raw" string decoded in its own place while it streams, while its text is
// still in cache: the text before `read` is decoded into [quote + 1,
// written), but for the `pending` characters of a group not yet whole, and
// [written, read) is stale. What is decoded is alphabet characters, "\/",
// "\r" and "\n", all of them valid string text, so the string check may start
// at `read`. Plain runs are decoded as they lie; from the first escape or
// line end on, each step is stripped to its alphabet characters first.
struct StreamedRaw {
  ValuePath path;
  std::size_t quote = 0;    // offset of the opening quote
  std::size_t read = 0;     // the text before is decoded
  std::size_t written = 0;  // the decoded bytes end here
  std::array<char, 3> pending_chars{};
  std::size_t pending = 0;  // alphabet characters read but not yet decoded
  bool stripping = false;   // met an escape or a line end: strips each step first
  bool stopped = false;     // met something else: the rest is left to the final decoder

  [[nodiscard]] std::string_view pendingText() const noexcept {
    return {pending_chars.data(), pending};
  }
};

// Starts a streamed raw for the string that the parser is inside of at `pos`
// of `json`, having read its text before: finds its opening quote (the last
// quote before `pos` that no backslash escapes) and decodes that text. False
// when there is no such quote.
[[nodiscard]] bool StartStreamedRaw(Kernel kernel, char* json, std::size_t pos, StreamedRaw& raw);

// Decodes `raw` in place from `read` up to `end` at most, stopping for good
// at the first byte that is not alphabet, "\/", "\r" or "\n" (an escape cut
// off by `end` waits for the next call).
void ExtendStreamedRaw(Kernel kernel, char* json, std::size_t end, StreamedRaw& raw) noexcept;

// Writes the text before `read` back as text that the string check, the
// walks over the envelope and the decoder treat exactly as they would the
// text it came from: the same alphabet characters in the same order and the
// same length, a string without escapes as it was, and otherwise its line
// ends gathered at the end as "\n" and at most one "/" written "\/".
void RestoreStreamedRaw(char* json, const StreamedRaw& raw) noexcept;

}  // namespace watchdog::types::detail
