// SPDX-License-Identifier: Apache-2.0
// The road of an envelope through the reader:
//
// 1. Boost.JSON's event parser (basic_parser, no document tree) runs over the
//    buffer and calls EnvelopeHandler, which keeps the header names and
//    values and notes where each "raw" string stands (its member indices,
//    not its text). A small envelope goes to the parser in one call (Parse).
// 2. A large one goes in chunks. When a chunk ends inside a string whose
//    content nothing reads ("raw", or an ignored member), ScanStringRest
//    checks the rest of it at memory speed and only its closing quote goes
//    to the parser, whose escape handling copies byte by byte. A long "raw"
//    string is decoded in its own place as it streams (Base64Stream), as far
//    as it is alphabet characters and the escapes "\/", "\r" and "\n"; the
//    string check goes on where that stops.
// 3. A failed parse writes its streamed raws back as text. A number the
//    parser refuses only for its exponent's bias ("0.01e-2147483647") has
//    such exponents zeroed in place, and the parse runs once more from the
//    start (Parse::finish, ZeroBiasedExponents).
// 4. A fault inside a string is worded by the string scanner whichever side
//    met it (SyntaxError), so the text does not depend on where a chunk
//    ended; other faults keep the parser's words.
// 5. When the envelope's only "raw" was streamed, its decoding goes on from
//    where the streaming stopped, and the buffer, its front dropped, becomes
//    `Body.Raw`.
// 6. Otherwise every streamed raw is written back as equivalent text (the
//    same characters, its line ends moved to its end). The event parser
//    gives no offsets, so the places of type errors and "raw" strings are
//    found again from their member indices (Locator); every "raw" string
//    must be base64, and the winning one is decoded in place into the front
//    of the same buffer, which becomes `Body.Raw`.
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "watchdog/types/detail/base64_string.hpp"
#include "watchdog/types/detail/error_maker.hpp"
#include "watchdog/types/detail/locate.hpp"
#include "watchdog/types/detail/parse.hpp"
#include "watchdog/types/detail/raw_paths.hpp"
#include "watchdog/types/detail/reader_test_seam.hpp"
#include "watchdog/types/types.hpp"

namespace watchdog::types::detail {
namespace {

// kDecodeOutOfMemory, as a literal.
constexpr ErrorLiteral kOutOfMemoryText = "decode request envelope: out of memory";
static_assert(kOutOfMemoryText.view() == kDecodeOutOfMemory);

Error outOfMemory() noexcept {
  return ErrorMaker::Fixed(ErrorKind::kOutOfMemory, kOutOfMemoryText);
}

Error alreadyFinished() noexcept {
  return ErrorMaker::Fixed(ErrorKind::kAlreadyFinished,
                           "decode request envelope: already finished");
}

// The one "raw" string of the envelope, when it was decoded as it streamed:
// then nothing else needs a walk over the text.
const StreamedRaw* onlyRawStreamed(const EnvelopeContent& content, const Parse& parse) noexcept {
  if (content.type_error || !content.raw || parse.streamed().size() != 1) return nullptr;
  RawPaths::Reader raws(content.raws);
  ValuePath first;
  ValuePath second;
  if (!raws.next(first) || raws.next(second)) return nullptr;
  const StreamedRaw& streamed = parse.streamed().front();
  return streamed.path == *content.raw && first == *content.raw ? &streamed : nullptr;
}

// Step 5: the streamed raw's decoding goes on to its end, and the bytes stay
// where they were decoded; the text in front is dropped.
Error finishStreamedRaw(Bytes& data, Base64Stream stream, MarshalReq& req) {
  auto [length, error] = stream.finish(BestKernel(), data.data(), data.size());
  if (error) return error;
  data.dropFront(stream.quote() + 1);
  static_cast<void>(data.setSize(length));  // shorter than the text was
  req.Body.Raw = std::move(data);
  return {};
}

// Step 6, over the text as it came: every "raw" string must be base64, also
// those that lost to a later or an exactly named member; only the winner is
// decoded.
Error decodeRaws(Bytes& data, EnvelopeContent& content, MarshalReq& req) {
  Locator others(data.view());
  RawPaths::Reader raws(content.raws);
  for (ValuePath path; raws.next(path);) {
    if (path == content.raw) continue;
    if (Error error = CheckBase64String(data.view(), others.find(path.span()))) return error;
  }
  req.Header = std::move(content.header);
  if (!content.raw) return {};
  const std::size_t quote = LocateValue(data.view(), content.raw->span());
  auto [length, error] = DecodeBase64StringInPlace(data.data(), data.size(), quote);
  if (error) return error;
  static_cast<void>(data.setSize(length));  // shorter than the text was
  req.Body.Raw = std::move(data);
  return {};
}

// Ends `parse` over all of `data` and decodes the envelope into `req`.
Error decode(Bytes& data, MarshalReq& req, Parse& parse) {
  parse.finish(data);  // steps 1 to 3
  const ParseEnd& parsed = parse.result();
  if (parse.handler().outOfMemory()) return outOfMemory();
  if (parsed.failed()) return SyntaxError(parsed, data.view());
  // The parser stops after the first complete value; only white space may follow.
  const std::size_t rest = SkipWhiteSpace(data.view(), parsed.end);
  if (rest != data.size()) return InvalidEnvelope("data after the JSON value", rest);

  EnvelopeContent content = parse.handler().take();
  if (const StreamedRaw* streamed = onlyRawStreamed(content, parse)) {
    req.Header = std::move(content.header);
    return finishStreamedRaw(data, streamed->stream, req);
  }
  parse.writeBackStreamed(data);
  if (content.type_error) {
    return InvalidEnvelope(content.type_error->what,
                           LocateValue(data.view(), content.type_error->path.span()));
  }
  return decodeRaws(data, content, req);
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
      : data(std::move(input)), parse(parse_chunk, max_depth) {}

  // Whether finish() is sure to fail.
  [[nodiscard]] bool failed() noexcept {
    return out_of_memory || parse.handler().outOfMemory() || parse.surelyFailed();
  }

  // Parses what came since the last call, when that is a chunk at least: a
  // small envelope waits for finish(), where it is parsed in one call, and
  // tiny reads do not each resume the parser, which costs as much as the
  // nesting is deep.
  void advance() noexcept {
    if (out_of_memory || data.size() - consumed <= parse.chunk()) return;
    consumed = data.size();
    try {
      parse.advance(data);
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
  std::size_t consumed = 0;  // the size of `data` when the parse last advanced
  std::size_t room = 0;      // what the last prepare() gave, until the next call
  bool out_of_memory = false;
};

RequestReader RequestReaderInChunks(std::size_t chunk, DecodeOptions options, Bytes data) noexcept {
  return {ReaderKey(), std::move(data), chunk, options};
}

std::pair<MarshalReq, Error> UnmarshalRequestInChunks(Bytes data, std::size_t chunk,
                                                      DecodeOptions options) noexcept {
  return RequestReaderInChunks(chunk, options, std::move(data)).finish();
}

}  // namespace watchdog::types::detail

namespace watchdog::types {

std::pair<MarshalReq, Error> UnmarshalRequest(Bytes data, DecodeOptions options) noexcept {
  return detail::UnmarshalRequestInChunks(std::move(data), detail::kChunk, options);
}

RequestReader::RequestReader(DecodeOptions options) noexcept
    : RequestReader(detail::ReaderKey(), Bytes(), detail::kChunk, options) {}

RequestReader::RequestReader(const detail::ReaderKey& /*key*/, Bytes data, std::size_t chunk,
                             DecodeOptions options) noexcept {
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

std::span<char> RequestReader::prepare(std::size_t min_room) noexcept {
  if (state_ == nullptr || state_->out_of_memory) return {};
  Bytes& data = state_->data;
  state_->room = 0;
  const std::size_t room = data.capacity() - data.size();
  if (room < min_room && (min_room > std::numeric_limits<std::size_t>::max() - data.size() ||
                          !data.reserve(data.size() + min_room))) {
    state_->out_of_memory = true;  // reported by finish()
    return {};
  }
  state_->room = data.capacity() - data.size();
  return {data.data() + data.size(), state_->room};
}

void RequestReader::commit(std::size_t count) noexcept {
  if (state_ == nullptr || state_->out_of_memory) return;
  Bytes& data = state_->data;
  // Bytes past the room the last prepare() gave were never read there (they
  // may be a write()'s spare capacity, or nothing): the envelope is not whole.
  const std::size_t room = std::exchange(state_->room, 0);
  if (count > room) {
    state_->out_of_memory = true;
    return;
  }
  static_cast<void>(data.setSize(data.size() + count));  // within the room
  state_->advance();
}

void RequestReader::write(std::string_view piece) noexcept {
  if (state_ == nullptr || state_->out_of_memory) return;
  state_->room = 0;  // the buffer may move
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
