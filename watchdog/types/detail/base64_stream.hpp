// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "watchdog/types/detail/base64_char_rules.hpp"
#include "watchdog/types/detail/kernels/base64_strip.hpp"
#include "watchdog/types/detail/kernels/kernel.hpp"
#include "watchdog/types/error.hpp"

namespace watchdog::types::detail {

// The decoding of the base64 text of one JSON string in its own buffer, which
// can stop wherever the bytes so far end and go on when more have come. The
// text before `read()` is decoded into [out, written) but for the characters
// of a group not yet whole; decoding only shrinks, so each store lands on
// bytes already read.
//
// `advance` passes what needs no byte-at-a-time look: plain runs of alphabet
// characters, decoded where they lie, and from the first escape or line end
// on, runs of alphabet characters, "\/", "\r" and "\n", stripped to their
// alphabet characters in a staging area at `written` (far behind the loads,
// which would wait for stores just ahead of them) and decoded there. While
// the string is unchecked, a bare CR or LF stops it, as a JSON string may not
// hold one: what it passes is then valid string text, and the string check
// may start at `read()`. `finish` runs once the string is known to be
// well-formed: it skips bare line ends, and between advances it reads what
// they stop at by the byte-at-a-time rules up to the closing quote.
class Base64Stream {
 public:
  // The string whose opening quote is at `quote`, its bytes written from
  // offset `out` on, which is no later than quote + 1.
  Base64Stream(std::size_t quote, std::size_t out) noexcept
      : quote_(quote), out_(out), read_(quote + 1), written_(out) {}

  // Decodes on up to `end` at most. False once it met a byte it does not take
  // (an escape that `end` cuts off is not one): only `finish` goes on then.
  bool advance(Kernel kernel, char* json, std::size_t end) noexcept;

  // The rest of the string up to its closing quote, in a `json` of `size`
  // bytes that is known to be well-formed there: the length of the decoded
  // bytes, or the error naming the offending offset.
  [[nodiscard]] std::pair<std::size_t, Error> finish(Kernel kernel, char* json, std::size_t size);

  // Overwrites the text before `read()`, of which only its decoding is left,
  // with text that the string check, the walks over the envelope and the
  // decoder treat exactly as they would the original: the same alphabet
  // characters in the same order and the same length, a string without
  // escapes as it was, and otherwise its line ends gathered at the end as
  // "\n" and at most one "/" written "\/". Only before `finish`.
  void writeEquivalentText(char* json) const noexcept;

  [[nodiscard]] std::size_t quote() const noexcept { return quote_; }
  [[nodiscard]] std::size_t read() const noexcept { return read_; }
  // Whether it strips each step first: it met an escape or a line end.
  [[nodiscard]] bool stripping() const noexcept { return stripping_; }

 private:
  // What the plain run before any escape came to: more input wanted, the
  // stream stopped, or stripping to take over.
  enum class PlainRun : std::uint8_t { kWantsMore, kStopped, kStrips };
  PlainRun decodePlainRun(Kernel kernel, unsigned char* bytes, std::size_t end) noexcept;
  bool stripInChunks(Kernel kernel, unsigned char* bytes, std::size_t end) noexcept;
  void stageGroup(unsigned char* stage) const noexcept;
  void keepGroup(const unsigned char* left, std::size_t count, bool sextets) noexcept;

  std::size_t quote_;
  std::size_t out_;
  std::size_t read_;     // the text before is decoded or in `group_`
  std::size_t written_;  // the decoded bytes end here
  Base64Group group_;
  bool stripping_ = false;
  base64::LineEnds line_ends_ = base64::LineEnds::kStop;
};

}  // namespace watchdog::types::detail
