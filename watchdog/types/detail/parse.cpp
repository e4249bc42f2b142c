// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/parse.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "watchdog/types/detail/biased_exponents.hpp"
#include "watchdog/types/detail/error_maker.hpp"
#include "watchdog/types/detail/json_string.hpp"

namespace watchdog::types::detail {
namespace {

// How much of a streamed "raw" string is decoded at a time: well inside the
// second-level cache, for the string check that takes over where it stops.
constexpr std::size_t kDecodeStep = std::size_t{64} << 10U;

// The first chunk the parser is given of a text that may grow.
constexpr std::size_t kFirstChunk = std::size_t{4} << 10U;

// What the parser is handed in place of no input at all.
constexpr char kNothing = '\0';

boost::json::parse_options parseOptions(std::size_t max_depth) noexcept {
  boost::json::parse_options options;
  options.max_depth = max_depth;
  options.allow_invalid_utf8 = true;  // strings are bytes
  return options;
}

// Where the chunk from `pos` ends: near `pos + chunk`, but never inside an
// escape sequence, where the string scanner could not take over.
std::size_t chunkEnd(std::string_view text, std::size_t pos, std::size_t chunk) noexcept {
  return EscapeFreeCut(text, std::min(text.size(), pos + std::max<std::size_t>(chunk, 1)));
}

// The parser places a misspelt literal at its first letter when it holds the
// whole literal, and at the first wrong byte when it has to read it byte by
// byte; this places it at the first wrong byte either way.
std::size_t literalFault(std::string_view text, std::size_t offset) noexcept {
  constexpr std::string_view kLetters = "truefalsn";
  std::size_t start = std::min(offset, text.size());
  while (start > 0 && kLetters.find(text[start - 1]) != std::string_view::npos) --start;
  if (start == text.size()) return offset;
  for (const std::string_view literal : {"true", "false", "null"}) {
    if (text[start] != literal.front()) continue;
    for (std::size_t i = 1; i < literal.size() && start + i < text.size(); ++i) {
      if (text[start + i] != literal[i]) return start + i;
    }
  }
  return offset;
}

}  // namespace

Parse::Parse(std::size_t chunk, std::size_t max_depth)
    : parser_(std::in_place, parseOptions(max_depth)), chunk_(chunk), max_depth_(max_depth) {}

void Parse::advance(Bytes& data) { run(data, Input::kMayGrow); }

void Parse::finish(Bytes& data) {
  run(data, Input::kComplete);
  if (!run_.result.failed()) return;
  writeBackStreamed(data);
  if (run_.result.ec == boost::json::error::exponent_overflow &&
      MayBeBiasedExponent(data.view(), run_.result.offset) &&
      ZeroBiasedExponents(data.data(), data.size())) {
    restart();  // once: no biased exponent is left
    run(data, Input::kComplete);
    if (run_.result.failed()) writeBackStreamed(data);
  }
}

bool Parse::surelyFailed() const noexcept {
  return run_.result.failed() && run_.result.ec != boost::json::error::exponent_overflow;
}

void Parse::restart() {
  parser_.emplace(parseOptions(max_depth_));
  run_ = Run{};
}

void Parse::writeBackStreamed(Bytes& data) noexcept {
  for (const StreamedRaw& raw : run_.streamed) raw.stream.writeEquivalentText(data.data());
  run_.streamed.clear();
}

void Parse::run(Bytes& data, Input input) {
  if (run_.over) return;
  const std::string_view text = data.view();
  if (input == Input::kComplete && run_.pos == 0 && text.size() <= chunk_) {
    // All of it at once: the parser then never suspends, nor allocates to.
    ParseEnd& result = run_.result;
    result.end =
        parser_->write_some(false, text.empty() ? &kNothing : text.data(), text.size(), result.ec);
    stop(result.end);
    return;
  }
  while (run_.pos < text.size() && !parser_->done()) {
    takeOverUnreadString(data);
    const Next next = run_.reading == Reading::kParser ? feedChunk(text) : scanString(data, input);
    if (next != Next::kGoOn) return;
  }
  if (input == Input::kMayGrow) return;
  if (!parser_->done()) {
    parser_->write_some(false, &kNothing, 0, run_.result.ec);
    run_.result.offset = text.size();
  }
  run_.result.end = run_.pos;
  run_.over = true;
}

// Inside an unread string, and not inside an escape sequence: the rest of the
// string is the scanner's, and a "raw" one is decoded from its opening quote.
void Parse::takeOverUnreadString(Bytes& data) {
  const std::string_view text = data.view();
  if (run_.reading != Reading::kParser || run_.pos == 0 || !parser_->handler().inUnreadString() ||
      EscapeFreeCut(text, run_.pos) != run_.pos) {
    return;
  }
  run_.reading = Reading::kScanner;
  const std::optional<ValuePath> raw = parser_->handler().rawHere();
  if (!raw) return;
  const std::optional<std::size_t> quote = OpeningQuoteBefore(text, run_.pos);
  if (!quote) return;
  StreamedRaw& streamed =
      run_.streamed.emplace_back(StreamedRaw{*raw, Base64Stream(*quote, *quote + 1)});
  if (streamed.stream.advance(kernel_, data.data(), run_.pos)) run_.reading = Reading::kStreamer;
}

// The rest of an unread string. A streamed raw is decoded a step at a time,
// in one pass: what the decoding passes is alphabet characters and their
// escapes, which need no other check. The string check takes over where it
// stops, and at the closing quote the parser takes the quote alone.
Parse::Next Parse::scanString(Bytes& data, Input input) {
  const std::string_view text = data.view();
  std::size_t limit = text.size();
  if (run_.reading == Reading::kStreamer) {
    limit = std::min(limit, run_.pos + kDecodeStep);
    Base64Stream& stream = run_.streamed.back().stream;
    if (!stream.advance(kernel_, data.data(), limit)) run_.reading = Reading::kScanner;
    run_.pos = std::max(run_.pos, stream.read());
  }
  const StringScan scan = ScanStringRest(text.substr(0, limit), run_.pos);
  if (scan.cut_off && (limit < text.size() || input == Input::kMayGrow)) {
    run_.pos = scan.resume;  // cut off by the step's end, or by what has come so far
    return limit < text.size() ? Next::kGoOn : Next::kWait;
  }
  run_.reading = Reading::kParser;
  if (scan.fault != nullptr) {
    run_.result.fault = scan.fault;
    return stop(scan.end);
  }
  static constexpr char kQuote = '"';
  parser_->write_some(true, &kQuote, 1, run_.result.ec);
  if (run_.result.ec) return stop(scan.end);
  run_.pos = scan.end + 1;
  return Next::kGoOn;
}

// The next chunk of the text to the parser. The chunks grow from a few KiB
// up to `chunk_`, each as long as the text before it: the string scanner and
// the decoder take over a long string only at a chunk's end, and until then
// the parser reads it byte by byte through its escapes.
Parse::Next Parse::feedChunk(std::string_view text) {
  const std::size_t chunk = std::min(chunk_, std::max(kFirstChunk, run_.pos));
  const std::size_t end = chunkEnd(text, run_.pos, chunk);
  const std::size_t used =
      parser_->write_some(true, text.data() + run_.pos, end - run_.pos, run_.result.ec);
  if (run_.result.ec || parser_->done()) {
    run_.result.end = run_.pos + used;
    return stop(run_.result.end);
  }
  run_.pos = end;
  return Next::kGoOn;
}

Parse::Next Parse::stop(std::size_t offset) noexcept {
  run_.result.offset = offset;
  run_.over = true;
  return Next::kOver;
}

Error InvalidEnvelope(std::string_view what, std::size_t offset, ErrorKind kind) noexcept {
  return ErrorMaker::At(kind, {what}, offset);
}

Error SyntaxError(const ParseEnd& parsed, std::string_view text) {
  if (parsed.fault != nullptr) return InvalidEnvelope(parsed.fault, parsed.offset);
  if (const std::optional<StringScan> scan = StringFaultAt(text, parsed.offset)) {
    return InvalidEnvelope(scan->fault, scan->end);
  }
  std::size_t offset = parsed.offset;
  if (parsed.ec == boost::json::error::syntax) offset = literalFault(text, offset);
  // The parser's own words, without a heap block for them.
  char words[64];
  return InvalidEnvelope(parsed.ec.message(words, sizeof words), offset,
                         parsed.ec == boost::json::error::too_deep ? ErrorKind::kTooDeep
                                                                   : ErrorKind::kInvalidEnvelope);
}

}  // namespace watchdog::types::detail
