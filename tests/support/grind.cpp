// SPDX-License-Identifier: Apache-2.0
#include "tests/support/grind.hpp"

#include <algorithm>
#include <optional>
#include <span>

#include "tests/support/envelopes.hpp"
#include "watchdog/types/detail/reader_test_seam.hpp"

namespace test_support {
namespace {

using watchdog::types::DecodeOptions;
using watchdog::types::Error;
using watchdog::types::MarshalReq;
using watchdog::types::RequestReader;
using Result = std::pair<MarshalReq, Error>;

// Up to this length every size is ground.
constexpr std::size_t kEverySizeUpTo = 512;

// The sizes of a long envelope's pieces and rooms: the smallest ones,
// primes, and powers of two around the vector blocks (32 bytes), the
// parser's first chunk (4 KiB) and its step and the reader's (64 KiB).
constexpr std::size_t kLongSizes[] = {1,  2,    3,    5,    7,    13,    31,    32,   33,
                                      64, 4093, 4096, 4097, 8192, 65535, 65536, 65537};
// Its parser chunks: every one up to 9, which between them cut every token
// at every place, then much as above.
constexpr std::size_t kLongChunks[] = {1,  2,  3,  4,    5,    6,    7,    8,     9,    13,
                                       31, 32, 33, 4093, 4096, 4097, 8192, 65535, 65536};
constexpr std::size_t kTinyChunksUpTo = 10;

// A small parser chunk and pieces out of step with it: single bytes, pieces
// smaller and larger than the chunk, more than a small envelope.
struct Feeding {
  std::size_t chunk;
  std::size_t piece;
};
constexpr Feeding kFeedings[] = {{1, 1}, {7, 1}, {2, 5}, {3, 2}, {4, 64}, {9, 3}};
constexpr std::size_t kFeedingsUpTo = std::size_t{64} << 10U;

// The parser's first chunk: a reader with it runs the parser after every
// few KiB that come, without the cost of tiny chunks on deep nesting.
constexpr std::size_t kFirstChunk = std::size_t{4} << 10U;

RequestReader readerWith(std::optional<std::size_t> chunk, DecodeOptions options) {
  if (chunk) return watchdog::types::detail::RequestReaderInChunks(*chunk, options);
  return RequestReader(options);
}

// write() in pieces of `piece` bytes.
Result written(std::string_view envelope, std::size_t piece, std::optional<std::size_t> chunk,
               DecodeOptions options) {
  RequestReader reader = readerWith(chunk, options);
  for (std::size_t at = 0; at < envelope.size(); at += piece)
    reader.write(envelope.substr(at, piece));
  return std::move(reader).finish();
}

// prepare(room), then `room` bytes (or what is left) read into it and
// committed, as a read that returns less than it was given room for.
Result committed(std::string_view envelope, std::size_t room, std::optional<std::size_t> chunk,
                 DecodeOptions options) {
  RequestReader reader = readerWith(chunk, options);
  for (std::size_t at = 0; at < envelope.size();) {
    const std::span<char> given = reader.prepare(room);
    const std::size_t count = std::min({room, given.size(), envelope.size() - at});
    if (count == 0) break;  // no room: the reader is out of memory, which finish() says
    envelope.copy(given.data(), count, at);
    reader.commit(count);
    at += count;
  }
  return std::move(reader).finish();
}

// Long texts are shown by their start.
std::string_view limited(std::string_view text) { return text.substr(0, 60); }

std::string describe(const Result& result) {
  const Error& error = result.second;
  if (error) {
    std::string text = "error \"" + std::string(error.message()) + "\" kind " +
                       std::to_string(static_cast<int>(error.kind)) + " offset ";
    text += error.offset ? std::to_string(*error.offset) : std::string("none");
    if (!result.first.Header.empty() || !result.first.Body.Raw.empty())
      text += ", record not empty";
    return text;
  }
  std::string text = "headers {";
  for (const auto& [name, values] : TableOf(result.first.Header)) {
    text += " \"" + std::string(limited(name)) + "\": [";
    for (const std::string& value : values) text += " \"" + std::string(limited(value)) + "\"";
    text += " ]";
  }
  return text + " }, body of " + std::to_string(result.first.Body.Raw.size()) + " bytes";
}

}  // namespace

GrindPlan PlanFor(std::size_t length, TinyChunks tiny) {
  GrindPlan plan;
  if (length <= kEverySizeUpTo) {
    for (std::size_t size = 1; size <= length + 1; ++size) plan.sizes.push_back(size);
    plan.chunks = plan.sizes;
    return plan;
  }
  for (const std::size_t size : kLongSizes) {
    if (size < length) plan.sizes.push_back(size);
  }
  plan.sizes.push_back(length);
  for (const std::size_t chunk : kLongChunks) {
    if (chunk < length && (tiny == TinyChunks::kAlso || chunk >= kTinyChunksUpTo)) {
      plan.chunks.push_back(chunk);
    }
  }
  plan.feedings = tiny == TinyChunks::kAlso;
  return plan;
}

std::string Difference(const Result& whole, const Result& road) {
  const Error& a = whole.second;
  const Error& b = road.second;
  const bool alike = a.message() == b.message() && a.kind == b.kind && a.offset == b.offset &&
                     whole.first.Header == road.first.Header &&
                     whole.first.Body.Raw.view() == road.first.Body.Raw.view();
  if (alike) return {};
  return describe(road) + " where the whole envelope gives " + describe(whole);
}

Ground Grind(std::string_view envelope, DecodeOptions options) {
  return Grind(envelope, PlanFor(envelope.size()), options);
}

Ground Grind(std::string_view envelope, const GrindPlan& plan, DecodeOptions options) {
  Ground ground{watchdog::types::UnmarshalRequest(BytesOf(envelope), options), {}};
  // The road is named only when it differs.
  const auto check = [&](const char* road, std::size_t size, std::optional<std::size_t> chunk,
                         const Result& result) {
    if (!ground.difference.empty()) return;
    const std::string difference = Difference(ground.whole, result);
    if (difference.empty()) return;
    std::string& text = ground.difference;
    text = road;
    text += " of ";
    text += std::to_string(size);
    if (chunk) {
      text += ", parser chunks of ";
      text += std::to_string(*chunk);
    }
    text += ": ";
    text += difference;
    text += " (envelope of ";
    text += std::to_string(envelope.size());
    text += " bytes: ";
    text += limited(envelope);
    text += envelope.size() > limited(envelope).size() ? "...)" : ")";
  };
  // A reader whose parser waits for 64 KiB, as the handler's does, and one
  // with a small parser chunk. A short envelope goes into both each way,
  // the small chunk one of 1 to 9 in turn, so that over the sizes each
  // meets pieces shorter and longer than itself. A long one is written into
  // a reader with the parser's first chunk, which costs little on deep
  // nesting, and committed into the handler's: two roads, not four, for
  // its tiny pieces cost a call each.
  const bool long_envelope = envelope.size() > kEverySizeUpTo;
  for (const std::size_t chunk : plan.chunks) {
    check("parser chunks", chunk, std::nullopt,
          watchdog::types::detail::UnmarshalRequestInChunks(BytesOf(envelope), chunk, options));
  }
  for (const std::size_t size : plan.sizes) {
    if (!ground.difference.empty()) break;  // the first difference is the one to see
    if (long_envelope) {
      check("pieces", size, kFirstChunk, written(envelope, size, kFirstChunk, options));
      check("rooms", size, std::nullopt, committed(envelope, size, std::nullopt, options));
      continue;
    }
    const std::size_t chunk = size % 9 + 1;
    check("pieces", size, std::nullopt, written(envelope, size, std::nullopt, options));
    check("rooms", size, std::nullopt, committed(envelope, size, std::nullopt, options));
    check("pieces", size, chunk, written(envelope, size, chunk, options));
    check("rooms", size, chunk, committed(envelope, size, chunk, options));
  }
  // Tiny pieces into a tiny parser chunk resume the parser every few bytes:
  // past the reader's own step, that would be all the cost.
  if (plan.feedings && envelope.size() <= kFeedingsUpTo) {
    for (const auto [chunk, piece] : kFeedings) {
      check("pieces", piece, chunk, written(envelope, piece, chunk, options));
    }
  }
  return ground;
}

}  // namespace test_support
