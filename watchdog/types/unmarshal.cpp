// SPDX-License-Identifier: Apache-2.0
// The road of an envelope through the reader:
//
// 1. Boost.JSON's event parser (basic_parser, no document tree) runs over the
//    buffer and calls EnvelopeHandler, which keeps the header names and
//    values and notes where each "raw" string stands (its member indices,
//    not its text). A small envelope goes to the parser in one call.
// 2. A large one goes in chunks. When a chunk ends inside a string whose
//    content nothing reads ("raw", or an ignored member), ScanStringRest
//    checks the rest of it at memory speed and only its closing quote goes
//    to the parser, whose escape handling copies byte by byte.
// 3. A number the parser refuses only for its exponent's bias
//    ("0.01e-2147483647") has such exponents zeroed in place, and the parse
//    runs once more from the start (zeroBiasedExponents).
// 4. A fault inside a string is worded by the string scanner whichever side
//    met it (StringFaultAt), so the text does not depend on where a chunk
//    ended; other faults keep the parser's words.
// 5. The event parser gives no offsets, so the places of type errors and
//    "raw" strings are found again from their member indices (Locator).
// 6. Every "raw" string must be base64. A long one is decoded in its own
//    place as it streams, as far as it is alphabet characters and the
//    escapes "\/", "\r" and "\n" (StreamedRaw). When it is the envelope's only "raw", its decoding
//    goes on from there and the buffer, its front dropped, becomes
//    `Body.Raw`. Otherwise (a failure, other "raw" strings) every streamed
//    raw is written back as text first (the same characters, its line ends
//    moved to its end), the winning one is decoded in place into the front
//    of the same buffer, and that becomes `Body.Raw`.
#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <climits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "watchdog/types/detail/base64_string.hpp"
#include "watchdog/types/detail/envelope_handler.hpp"
#include "watchdog/types/detail/json_string.hpp"
#include "watchdog/types/detail/locate.hpp"
#include "watchdog/types/detail/streamed_raw.hpp"
#include "watchdog/types/detail/unmarshal_chunks.hpp"
#include "watchdog/types/types.hpp"

namespace watchdog::types::detail {
namespace {

// How much of a streamed "raw" string is decoded at a time: well inside the
// second-level cache, for the string check that takes over where it stops.
constexpr std::size_t kDecodeStep = std::size_t{64} << 10U;

// What the parser is handed in place of no input at all.
constexpr char kNothing = '\0';

Error outOfMemory() {
  return Error{"decode request envelope: out of memory", ErrorKind::kOutOfMemory};
}

Error invalid(const std::string& what, std::size_t offset,
              ErrorKind kind = ErrorKind::kInvalidEnvelope) {
  return Error{"invalid request envelope: " + what + " at offset " + std::to_string(offset), kind,
               offset};
}

// How a parse ended: at `end` after the value, or with the parser's error
// code at `offset`, or with the string scanner's `fault` there.
struct ParseEnd {
  std::size_t end = 0;
  boost::json::error_code ec;
  const char* fault = nullptr;
  std::size_t offset = 0;

  [[nodiscard]] bool failed() const noexcept { return ec || fault != nullptr; }
};

// Where the chunk from `pos` ends: near `pos + chunk`, but never inside an
// escape sequence, where the string scanner could not take over.
std::size_t chunkEnd(std::string_view text, std::size_t pos, std::size_t chunk) noexcept {
  return EscapeFreeCut(text, std::min(text.size(), pos + std::max<std::size_t>(chunk, 1)));
}

boost::json::parse_options parseOptions(std::size_t max_depth) noexcept {
  boost::json::parse_options options;
  options.max_depth = max_depth;
  options.allow_invalid_utf8 = true;  // strings are bytes
  return options;
}

// The event parser's run over an envelope whose bytes may still be arriving.
// Long strings that nothing reads are checked by ScanStringRest and only
// their closing quote reaches the parser. Where the bytes were cut into
// pieces changes nothing of the outcome.
class Parse {
 public:
  Parse(std::size_t chunk, std::size_t max_depth)
      : parser_(std::in_place, parseOptions(max_depth)), chunk_(chunk), max_depth_(max_depth) {}

  // Runs over `text`, every byte so far (the same bytes as before, maybe
  // more), as far as it can. Not `final`: more may follow, so nothing is
  // judged at the end of `text`.
  void advance(Bytes& data, bool final);
  // Back to the first byte, with a fresh parser; the streamed raws must have
  // been restored.
  void restart() {
    parser_.emplace(parseOptions(max_depth_));
    pos_ = 0;
    scanning_ = streaming_ = over_ = false;
    result_ = {};
    streamed_.clear();
  }
  // Writes every streamed raw back as its text, for the walks over the text
  // that the failures and the losing raws take.
  void restoreStreamed(Bytes& data) noexcept {
    for (const StreamedRaw& raw : streamed_) RestoreStreamedRaw(data.data(), raw);
    streamed_.clear();
  }
  [[nodiscard]] const std::vector<StreamedRaw>& streamed() const noexcept { return streamed_; }

  [[nodiscard]] const ParseEnd& result() const noexcept { return result_; }
  [[nodiscard]] EnvelopeHandler& handler() noexcept { return parser_->handler(); }

 private:
  void stop(std::size_t offset) noexcept {
    result_.offset = offset;
    over_ = true;
  }

  std::optional<boost::json::basic_parser<EnvelopeHandler>> parser_;
  std::size_t chunk_;
  std::size_t max_depth_;
  Kernel kernel_ = BestKernel();
  std::size_t pos_ = 0;                // the bytes before are passed
  bool scanning_ = false;              // the string scanner has taken over an unread string
  bool streaming_ = false;             // and that string is streamed_.back(), decoded as it comes
  std::vector<StreamedRaw> streamed_;  // "raw" strings decoded in place, in order
  bool over_ = false;                  // the value ended, or the parse failed
  ParseEnd result_;
};

void Parse::advance(Bytes& data, bool final) {
  if (over_) return;
  const std::string_view text = data.view();
  boost::json::basic_parser<EnvelopeHandler>& parser = *parser_;
  boost::json::error_code& ec = result_.ec;
  if (final && pos_ == 0 && text.size() <= chunk_) {
    // All of it at once: the parser then never suspends, nor allocates to.
    result_.end = parser.write_some(false, text.empty() ? &kNothing : text.data(), text.size(), ec);
    return stop(result_.end);
  }
  while (pos_ < text.size() && !parser.done()) {
    // Inside an unread string, and not inside an escape sequence: the rest
    // of the string is the scanner's.
    if (!scanning_ && pos_ > 0 && parser.handler().inUnreadString() &&
        EscapeFreeCut(text, pos_) == pos_) {
      scanning_ = true;
      if (const std::optional<ValuePath> raw = parser.handler().rawHere()) {
        StreamedRaw streamed{.path = *raw};
        if (StartStreamedRaw(kernel_, data.data(), pos_, streamed)) {
          streamed_.push_back(streamed);
          streaming_ = true;
        }
      }
    }
    if (scanning_) {
      // A streamed raw is decoded a step at a time, in one pass: what the
      // decoding passes is alphabet characters and their escapes, which need
      // no other check. The string check takes over where it stops.
      std::size_t limit = text.size();
      if (streaming_) {
        limit = std::min(limit, pos_ + kDecodeStep);
        ExtendStreamedRaw(kernel_, data.data(), limit, streamed_.back());
        pos_ = std::max(pos_, streamed_.back().read);
      }
      const StringScan scan = ScanStringRest(text.substr(0, limit), pos_);
      if (scan.cut_off && limit < text.size()) {
        pos_ = scan.resume;  // the step's end, not the text's
        continue;
      }
      if (!final && scan.cut_off) {
        pos_ = scan.resume;  // cut off by what has come so far
        return;
      }
      scanning_ = streaming_ = false;
      if (scan.fault != nullptr) {
        result_.fault = scan.fault;
        return stop(scan.end);
      }
      static constexpr char kQuote = '"';
      parser.write_some(true, &kQuote, 1, ec);
      if (ec) return stop(scan.end);
      pos_ = scan.end + 1;
      continue;
    }
    const std::size_t end = chunkEnd(text, pos_, chunk_);
    const std::size_t used = parser.write_some(true, text.data() + pos_, end - pos_, ec);
    if (ec || parser.done()) {
      result_.end = pos_ + used;
      return stop(result_.end);
    }
    pos_ = end;
  }
  if (!final) return;
  if (!parser.done()) {
    parser.write_some(false, &kNothing, 0, ec);
    result_.offset = text.size();
  }
  result_.end = pos_;
  over_ = true;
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

// The error text of a failed parse. A fault inside a string gets the string
// scanner's words and place, wherever it was met.
Error syntaxError(const ParseEnd& parsed, std::string_view text) {
  if (parsed.fault != nullptr) return invalid(parsed.fault, parsed.offset);
  if (const std::optional<StringScan> scan = StringFaultAt(text, parsed.offset)) {
    return invalid(scan->fault, scan->end);
  }
  std::size_t offset = parsed.offset;
  if (parsed.ec == boost::json::error::syntax) offset = literalFault(text, offset);
  return invalid(parsed.ec.message(), offset,
                 parsed.ec == boost::json::error::too_deep ? ErrorKind::kTooDeep
                                                           : ErrorKind::kInvalidEnvelope);
}

bool isDigit(char ch) noexcept { return ch >= '0' && ch <= '9'; }

// The parser refuses a number whose exponent, added to a bias of one for
// each digit it does not keep, passes the range of an int, even when the
// written exponent is within it ("0.01e-2147483647"). Numbers are never read,
// only checked, so such exponents may as well be zeros: this writes them so,
// in place, for every number outside strings, and tells whether it wrote any.
// Exponents beyond 2^31 - 1 as written stay as they are, and refused.
bool zeroBiasedExponents(char* json, std::size_t size) noexcept {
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

// The one "raw" string of the envelope, when it was decoded as it streamed:
// then nothing else needs a walk over the text, and its decoding goes on
// where the streaming stopped.
const StreamedRaw* onlyRawStreamed(const EnvelopeContent& content, const Parse& parse) noexcept {
  if (!content.raw || parse.streamed().size() != 1) return nullptr;
  RawPaths::Reader raws(content.raws);
  ValuePath first;
  ValuePath second;
  if (!raws.next(first) || raws.next(second)) return nullptr;
  const StreamedRaw& streamed = parse.streamed().front();
  return streamed.path == *content.raw && first == *content.raw ? &streamed : nullptr;
}

// The base64 decoder's error, which ends with the offset it names.
Error base64Error(const Error& error) {
  constexpr std::string_view kAt = " at offset ";
  const std::string_view text = error.message;
  const std::size_t at = text.rfind(kAt);
  std::size_t offset = 0;
  const bool placed =
      at != std::string_view::npos &&
      std::from_chars(text.data() + at + kAt.size(), text.data() + text.size(), offset).ec ==
          std::errc{};
  return Error{"invalid request envelope: \"raw\" is not valid base64: " + error.message,
               ErrorKind::kInvalidEnvelope, placed ? std::optional(offset) : std::nullopt};
}

// Ends `parse` over all of `data` and decodes the envelope into `req`.
Error decode(Bytes& data, MarshalReq& req, Parse& parse) {
  parse.advance(data, true);
  if (parse.result().failed()) parse.restoreStreamed(data);
  if (parse.result().ec == boost::json::error::exponent_overflow &&
      parse.result().offset < data.size() && !isDigit(data.data()[parse.result().offset]) &&
      zeroBiasedExponents(data.data(), data.size())) {
    parse.restart();  // once: no biased exponent is left
    parse.advance(data, true);
    if (parse.result().failed()) parse.restoreStreamed(data);
  }
  const ParseEnd& parsed = parse.result();
  if (parse.handler().outOfMemory()) return outOfMemory();
  if (parsed.failed()) return syntaxError(parsed, data.view());
  // The parser stops after the first complete value; only white space may follow.
  const std::size_t rest = SkipWhiteSpace(data.view(), parsed.end);
  if (rest != data.size()) return invalid("data after the JSON value", rest);

  EnvelopeContent content = parse.handler().take();
  if (const StreamedRaw* streamed =
          content.type_error ? nullptr : onlyRawStreamed(content, parse)) {
    req.Header = std::move(content.header);
    auto [length, error] =
        DecodeBase64StringRest(data.data(), data.size(), streamed->quote, streamed->read,
                               streamed->written, streamed->pendingText());
    if (error) return base64Error(error);
    // The bytes stay where they were decoded; the text in front is dropped.
    data.dropFront(streamed->quote + 1);
    static_cast<void>(data.setSize(length));  // shorter than the text was
    req.Body.Raw = std::move(data);
    return {};
  }
  parse.restoreStreamed(data);
  if (content.type_error) {
    return invalid(content.type_error->what,
                   LocateValue(data.view(), content.type_error->path.span()));
  }
  // Every "raw" string must be base64, also those that lost to a later or an
  // exactly named member; only the winner is kept.
  Locator others(data.view());
  RawPaths::Reader raws(content.raws);
  for (ValuePath path; raws.next(path);) {
    if (path == content.raw) continue;
    if (Error error = CheckBase64String(data.view(), others.find(path.span()))) {
      return base64Error(error);
    }
  }
  req.Header = std::move(content.header);
  if (!content.raw) return {};

  const std::size_t quote = LocateValue(data.view(), content.raw->span());
  auto [length, error] = DecodeBase64StringInPlace(data.data(), data.size(), quote);
  if (error) return base64Error(error);
  static_cast<void>(data.setSize(length));  // shorter than the text was
  req.Body.Raw = std::move(data);
  return {};
}

}  // namespace
}  // namespace watchdog::types::detail

namespace watchdog::types::detail {

// Large enough that a small envelope is one chunk; small enough that little of
// a long string goes through the parser's own string handling.
constexpr std::size_t kChunk = std::size_t{64} << 10U;

// A reader's state, kept apart so that the public header needs no parser.
struct ReaderState {
  ReaderState(Bytes input, std::size_t parse_chunk, std::size_t max_depth)
      : data(std::move(input)), parse(parse_chunk, max_depth), chunk(parse_chunk) {}

  // Whether finish() is sure to fail. A refused exponent is not: the parse
  // may run again with it zeroed.
  [[nodiscard]] bool failed() noexcept {
    const ParseEnd& parsed = parse.result();
    return out_of_memory || parse.handler().outOfMemory() ||
           (parsed.failed() && parsed.ec != boost::json::error::exponent_overflow);
  }

  // Parses what came since the last call, when that is a chunk at least: a
  // small envelope waits for finish(), where it is parsed in one call, and
  // tiny reads do not each resume the parser, which costs as much as the
  // nesting is deep.
  void advance() noexcept {
    if (out_of_memory || data.size() - consumed <= chunk) return;
    consumed = data.size();
    try {
      parse.advance(data, false);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
  }

  // The one way out: whatever the decoding throws becomes the error value,
  // and a failure leaves nothing of the record.
  std::pair<MarshalReq, Error> finish() noexcept {
    MarshalReq req;
    Error error;
    try {
      error = out_of_memory ? outOfMemory() : decode(data, req, parse);
    } catch (const std::bad_alloc&) {
      error = outOfMemory();
    }
    if (error) req = MarshalReq{};
    return {std::move(req), std::move(error)};
  }

  Bytes data;
  Parse parse;
  std::size_t chunk;
  std::size_t consumed = 0;  // the size of `data` when the parse last advanced
  bool out_of_memory = false;
};

Error alreadyFinished() {
  return Error{"decode request envelope: already finished", ErrorKind::kAlreadyFinished};
}

RequestReader MakeRequestReader(Bytes data, std::size_t chunk, DecodeOptions options) noexcept {
  return {std::move(data), chunk, options};
}

std::pair<MarshalReq, Error> UnmarshalRequestInChunks(Bytes data, std::size_t chunk,
                                                      DecodeOptions options) noexcept {
  return MakeRequestReader(std::move(data), chunk, options).finish();
}

}  // namespace watchdog::types::detail

namespace watchdog::types {

std::pair<MarshalReq, Error> UnmarshalRequest(Bytes data, DecodeOptions options) noexcept {
  return detail::UnmarshalRequestInChunks(std::move(data), detail::kChunk, options);
}

RequestReader::RequestReader(DecodeOptions options) noexcept
    : RequestReader(Bytes(), detail::kChunk, options) {}

RequestReader::RequestReader(Bytes data, std::size_t chunk, DecodeOptions options) noexcept {
  try {
    state_ = std::make_unique<detail::ReaderState>(std::move(data), chunk, options.max_depth);
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;  // reported by finish()
  }
}

// A reader moved from is spent: it holds no state and is not out of memory.
RequestReader::RequestReader(RequestReader&& other) noexcept
    : state_(std::move(other.state_)), out_of_memory_(std::exchange(other.out_of_memory_, false)) {}

RequestReader& RequestReader::operator=(RequestReader&& other) noexcept {
  if (this != &other) {
    state_ = std::move(other.state_);
    out_of_memory_ = std::exchange(other.out_of_memory_, false);
  }
  return *this;
}

RequestReader::~RequestReader() = default;

AppendBuffer RequestReader::buffer() noexcept {
  if (state_ == nullptr) return {};
  return {state_->data};
}

void RequestReader::commit() noexcept {
  if (state_ != nullptr) state_->advance();
}

void RequestReader::write(std::string_view piece) noexcept {
  if (state_ == nullptr || state_->out_of_memory) return;
  // A piece that cannot be held is remembered: the envelope is no longer whole.
  if (!state_->data.append(piece)) {
    state_->out_of_memory = true;
    return;
  }
  state_->advance();
}

bool RequestReader::failed() const noexcept { return state_ == nullptr || state_->failed(); }

std::pair<MarshalReq, Error> RequestReader::finish() && noexcept {
  if (state_ == nullptr) {
    return {MarshalReq{}, out_of_memory_ ? detail::outOfMemory() : detail::alreadyFinished()};
  }
  const std::unique_ptr<detail::ReaderState> state = std::move(state_);
  return state->finish();
}

}  // namespace watchdog::types
