#pragma once

#include <cstddef>
#include <string_view>

#include "watchdog/types/detail/kernels/kernel.hpp"
#include "watchdog/types/detail/value_path.hpp"

namespace watchdog::types {

// A "raw" string whose leading run of alphabet characters is decoded in its
// own place while it streams, while its text is still in cache: the bytes
// [quote + 1, written) are decoded, the text goes on from `read`, and
// [written, read) is stale. Only whole groups are decoded, so the text
// before `read` can be written back exactly (Restore).
struct StreamedRaw {
  ValuePath path;
  std::size_t quote = 0;    // offset of the opening quote
  std::size_t read = 0;     // the text before is decoded
  std::size_t written = 0;  // the decoded bytes end here
  bool stopped = false;     // met something other than alphabet characters
};

// Starts a streamed raw for the string that the parser has read up to `pos`
// (exclusive) of `json`: true when everything from its opening quote up to
// `pos` is alphabet characters, so that the run may be decoded from the start.
[[nodiscard]] bool StartStreamedRaw(std::string_view json, std::size_t pos, StreamedRaw& raw);

// Decodes whole blocks of alphabet characters of `raw` in place, from `read`
// up to `end` at most, stopping at the first block with anything else in it.
// What it passes is alphabet only, so within the string and well-formed:
// the string check may start at `read`.
void ExtendStreamedRaw(Kernel kernel, char* json, std::size_t end, StreamedRaw& raw) noexcept;

// Writes the decoded bytes of `raw` back as the text they came from.
void RestoreStreamedRaw(char* json, const StreamedRaw& raw) noexcept;

}  // namespace watchdog::types
