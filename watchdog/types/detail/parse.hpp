// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <boost/json/basic_parser_impl.hpp>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "watchdog/types/bytes.hpp"
#include "watchdog/types/detail/base64_stream.hpp"
#include "watchdog/types/detail/envelope_handler.hpp"
#include "watchdog/types/detail/kernels/kernel.hpp"
#include "watchdog/types/detail/value_path.hpp"
#include "watchdog/types/error.hpp"

namespace watchdog::types::detail {

// How a parse ended: at `end` after the value, or with the parser's error
// code at `offset`, or with the string scanner's `fault` there.
struct ParseEnd {
  std::size_t end = 0;
  boost::json::error_code ec;
  const char* fault = nullptr;
  std::size_t offset = 0;

  [[nodiscard]] bool failed() const noexcept { return ec || fault != nullptr; }
};

// A "raw" string decoded in its own place as it streamed.
struct StreamedRaw {
  ValuePath path;
  Base64Stream stream;
};

// The event parser's run over an envelope whose bytes may still be arriving.
// Long strings that nothing reads are checked by ScanStringRest and only
// their closing quote reaches the parser; a long "raw" string is decoded as
// it streams. Where the bytes were cut into pieces changes nothing of the
// outcome.
class Parse {
 public:
  Parse(std::size_t chunk, std::size_t max_depth);

  // Goes on over `data`, every byte so far (the bytes of the call before,
  // maybe more), as far as it can; more may follow, so nothing is judged at
  // the end of `data`.
  void advance(Bytes& data);
  // Goes on over `data`, now complete, to the end of the value. A failed
  // parse leaves the text as it was: its streamed raws are written back. A
  // number refused only for its exponent's bias has such exponents zeroed in
  // place, and the parse runs once more from the start (ZeroBiasedExponents).
  void finish(Bytes& data);
  // Writes every streamed raw back as equivalent text, for the walks over
  // the text that the failures and the losing raws take.
  void writeBackStreamed(Bytes& data) noexcept;

  [[nodiscard]] std::size_t chunk() const noexcept { return chunk_; }
  [[nodiscard]] const std::vector<StreamedRaw>& streamed() const noexcept { return run_.streamed; }
  [[nodiscard]] const ParseEnd& result() const noexcept { return run_.result; }
  // Whether finish() is sure to fail, from what was parsed so far: a refused
  // exponent is not, since finish() may parse again with it zeroed.
  [[nodiscard]] bool surelyFailed() const noexcept;
  [[nodiscard]] EnvelopeHandler& handler() noexcept { return parser_->handler(); }

 private:
  enum class Input : unsigned char { kMayGrow, kComplete };
  enum class Next : unsigned char { kGoOn, kWait, kOver };
  // Who reads the text at the run's position.
  enum class Reading : unsigned char {
    kParser,    // the event parser
    kScanner,   // the string scanner, over the rest of an unread string
    kStreamer,  // the base64 stream, over the rest of a "raw" one, then the scanner
  };

  // Everything a run over the text changes; a fresh one is a fresh run.
  struct Run {
    std::size_t pos = 0;                 // the bytes before are passed
    Reading reading = Reading::kParser;  // kStreamer: streamed.back(), decoded as it comes
    std::vector<StreamedRaw> streamed;   // "raw" strings decoded in place, in order
    bool over = false;                   // the value ended, or the parse failed
    ParseEnd result;
  };

  // Back to the first byte, with a fresh parser, for a text that holds no
  // decoded raw (a failed parse's).
  void restart();
  void run(Bytes& data, Input input);
  void takeOverUnreadString(Bytes& data);
  Next scanString(Bytes& data, Input input);
  Next feedChunk(std::string_view text);
  Next stop(std::size_t offset) noexcept;

  std::optional<boost::json::basic_parser<EnvelopeHandler>> parser_;
  std::size_t chunk_;
  std::size_t max_depth_;
  Kernel kernel_ = BestKernel();
  Run run_;
};

// The error text of a failed parse, over the text it ran on. A fault inside a
// string gets the string scanner's words and place, wherever it was met.
Error SyntaxError(const ParseEnd& parsed, std::string_view text);

// An error at `offset` of the envelope.
Error InvalidEnvelope(std::string_view what, std::size_t offset,
                      ErrorKind kind = ErrorKind::kInvalidEnvelope) noexcept;

}  // namespace watchdog::types::detail
