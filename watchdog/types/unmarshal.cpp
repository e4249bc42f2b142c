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
//    start (ZeroBiasedExponents).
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
#include <new>
#include <string>
#include <utility>

#include "watchdog/types/detail/base64_string.hpp"
#include "watchdog/types/detail/biased_exponents.hpp"
#include "watchdog/types/detail/locate.hpp"
#include "watchdog/types/detail/parse.hpp"
#include "watchdog/types/detail/raw_paths.hpp"
#include "watchdog/types/detail/unmarshal_chunks.hpp"
#include "watchdog/types/types.hpp"

namespace watchdog::types::detail {
namespace {

Error outOfMemory() { return Error{"decode request envelope: out of memory"}; }

Error base64Error(const Error& error) {
  return Error{"invalid request envelope: \"raw\" is not valid base64: " + error.message};
}

// Steps 1 to 3: `parse` ended over all of `data`.
void parseAll(Bytes& data, Parse& parse) {
  parse.finish(data);
  if (MayBeBiasedExponent(parse.result(), data.view()) &&
      ZeroBiasedExponents(data.data(), data.size())) {
    parse.restart();  // once: no biased exponent is left
    parse.finish(data);
  }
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
  if (error) return base64Error(error);
  data.dropFront(stream.quote() + 1);
  data.resize(length);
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
    if (Error error = CheckBase64String(data.view(), others.find(path.span()))) {
      return base64Error(error);
    }
  }
  req.Header = std::move(content.header);
  if (!content.raw) return {};
  const std::size_t quote = LocateValue(data.view(), content.raw->span());
  auto [length, error] = DecodeBase64StringInPlace(data.data(), data.size(), quote);
  if (error) return base64Error(error);
  data.resize(length);
  req.Body.Raw = std::move(data);
  return {};
}

// Ends `parse` over all of `data` and decodes the envelope into `req`.
Error decode(Bytes& data, MarshalReq& req, Parse& parse) {
  parseAll(data, parse);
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

namespace watchdog::types {
using detail::Parse;

// Large enough that a small envelope is one chunk; small enough that little of
// a long string goes through the parser's own string handling.
constexpr std::size_t kChunk = std::size_t{64} << 10U;

std::pair<MarshalReq, Error> UnmarshalRequest(Bytes data) {
  return detail::UnmarshalRequestInChunks(std::move(data), kChunk);
}

// The reader's state, kept apart so that the public header needs no parser.
struct RequestReader::State {
  explicit State(std::size_t parse_chunk) : parse(parse_chunk) {}

  // The one way out: whatever the decoding throws becomes the error value.
  std::pair<MarshalReq, Error> finish() {
    MarshalReq req;
    Error error;
    // The buffer went out with the first request: nothing is left to decode.
    if (finished) return {std::move(req), Error{"decode request envelope: already finished"}};
    finished = true;
    try {
      error = out_of_memory ? detail::outOfMemory() : detail::decode(data, req, parse);
    } catch (const std::bad_alloc&) {
      error = detail::outOfMemory();
    }
    return {std::move(req), std::move(error)};
  }

  Bytes data;
  Parse parse;
  std::size_t consumed = 0;  // the size of `data` when the parse last advanced
  bool out_of_memory = false;
  bool finished = false;
};

RequestReader::RequestReader() : RequestReader(kChunk) {}
RequestReader::RequestReader(std::size_t chunk) : state_(std::make_unique<State>(chunk)) {}
RequestReader::RequestReader(RequestReader&&) noexcept = default;
RequestReader& RequestReader::operator=(RequestReader&&) noexcept = default;
RequestReader::~RequestReader() = default;

Bytes& RequestReader::buffer() noexcept { return state_->data; }

void RequestReader::consume() noexcept {
  State& state = *state_;
  // A chunk at a time at least: a small envelope waits for finish(), where it
  // is parsed in one call, and tiny reads do not each resume the parser,
  // which costs as much as the nesting is deep.
  if (state.finished || state.out_of_memory ||
      state.data.size() - state.consumed <= state.parse.chunk()) {
    return;
  }
  state.consumed = state.data.size();
  try {
    state.parse.advance(state.data);
  } catch (const std::bad_alloc&) {
    state.out_of_memory = true;
  }
}

void RequestReader::feed(std::string_view piece) noexcept {
  if (state_->finished) return;
  if (!state_->data.append(piece)) {
    state_->out_of_memory = true;
    return;
  }
  consume();
}

std::pair<MarshalReq, Error> RequestReader::finish() noexcept { return state_->finish(); }

RequestReader detail::RequestReaderInChunks(std::size_t chunk) { return RequestReader(chunk); }

std::pair<MarshalReq, Error> detail::UnmarshalRequestInChunks(Bytes data, std::size_t chunk) {
  RequestReader reader = RequestReaderInChunks(chunk);
  reader.buffer() = std::move(data);
  return reader.finish();
}

}  // namespace watchdog::types
