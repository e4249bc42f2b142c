// SPDX-License-Identifier: Apache-2.0
#pragma once

// The request envelope: the JSON document in which a function host hands one
// request (its headers and its body) to a function program, the records it
// decodes into, and their reader. This header, with the three it includes, is
// the library's whole public face.

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "watchdog/types/bytes.hpp"
#include "watchdog/types/error.hpp"
#include "watchdog/types/header_map.hpp"

namespace watchdog::types {

// The deepest nesting accepted unless a caller asks for less: deep enough for
// any envelope a host sends.
inline constexpr std::size_t kDefaultMaxDepth = 10000;

// How an envelope is decoded.
struct DecodeOptions {
  // Levels of nesting accepted, the envelope's own object being the first;
  // deeper is the error "too deep" (kind kTooDeep). The parser recurses, so
  // this bounds the stack a decode takes: about 90 bytes a level in an
  // optimised build (900 KiB at the default), about 600 under
  // AddressSanitizer. On a stack smaller than 8 MiB (Linux's usual limit for
  // the main thread and threads), ask for fewer levels or give it a larger
  // one: a 512 KiB thread holds 2,000 levels with room to spare.
  std::size_t max_depth = kDefaultMaxDepth;
};

namespace detail {
struct ReaderState;
class ReaderKey;  // opens the reader's test seam to the library's own code
}  // namespace detail

// The words of the decoding's out-of-memory error, for a program that
// reports memory running out around the decoding (its stack, say) alike.
inline constexpr std::string_view kDecodeOutOfMemory = "decode request envelope: out of memory";

struct MarshalBody {
  Bytes Raw;  // the body's bytes, decoded from base64
};

struct MarshalReq {
  HeaderMap Header;  // none when the envelope has no "header": behaves as empty
  MarshalBody Body;
};

// Decodes one request envelope: a JSON object, optionally surrounded by white
// space, whose "header" maps names to arrays of strings and whose "body" holds
// the body's bytes as base64 in "raw" (names matched exactly, else in any
// ASCII letter case; other members ignored at any depth).
//
// - In place: `data` is taken by value and the body is decoded within that
//   same buffer (where its text stood, or into its front), which becomes
//   `Body.Raw`; a large body is never held twice. Move the buffer in.
// - Stack: the parser recurses, as deep as `options.max_depth` allows (see
//   DecodeOptions).
// - On failure the record is empty (no header, no body) and the error holds a
//   one-line description ("invalid request envelope: ... at offset N", or
//   "decode request envelope: out of memory"), its kind and its offset.
[[nodiscard]] std::pair<MarshalReq, Error> UnmarshalRequest(Bytes data,
                                                            DecodeOptions options = {}) noexcept;

// UnmarshalRequest for an envelope that arrives in pieces: each piece is
// parsed and its strings checked right after it arrives, while it is still in
// cache, so that little is left to do when the last one is in.
//
//   RequestReader reader;
//   while (!reader.failed()) {
//     std::span<char> room = reader.prepare(65536);
//     if (room.empty()) break;  // out of memory: finish() says so
//     ssize_t got = read(fd, room.data(), room.size());
//     if (got <= 0) break;
//     reader.commit(static_cast<std::size_t>(got));
//   }
//   auto [req, error] = std::move(reader).finish();
//
// or, with a copy of each piece, reader.write(piece).
//
// - Outcome: finish() returns exactly what UnmarshalRequest returns for the
//   whole envelope (the same record, the same error text and offset),
//   whatever the pieces were, one byte or all of it.
// - In place: the envelope is held in the reader's buffer and the body is
//   decoded within it (commit() may already decode a long one where its text
//   stands), then handed on as `Body.Raw`, as with UnmarshalRequest.
// - Stack: write(), commit() and finish() all run the recursive parser: call
//   them on a stack as UnmarshalRequest needs.
// - Errors: the pieces never fail on their own; every failure, running out of
//   memory included, comes from finish(). failed() tells early that it will.
// - Memory: the buffer (heap below 1 MiB, pages of its own above) grows in
//   write() and prepare(); the parser's state and the header map grow as
//   the text is decoded, in write(), commit() and finish(). Nothing else is
//   allocated, and a failed allocation anywhere is the out-of-memory error.
// - Spent: finish() takes the reader (std::move(reader).finish()); a reader
//   finished or moved from ignores pieces, reports failed(), and its finish()
//   fails with "decode request envelope: already finished".
// One reader is not for two threads at once; separate readers share nothing
// (the library holds no mutable static state). Never throws.
class RequestReader {
 public:
  explicit RequestReader(DecodeOptions options = {}) noexcept;
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;
  RequestReader(RequestReader&& other) noexcept;
  RequestReader& operator=(RequestReader&& other) noexcept;
  ~RequestReader();

  // Appends a copy of `piece` and decodes what it can.
  void write(std::string_view piece) noexcept;

  // Room at the end of the reader's buffer, for reading into it without a
  // copy: at least `min_room` bytes (growing the buffer geometrically, so
  // exact requests for each read stay linear), all there is when that much
  // is there already. Valid until the next call on the reader; nothing
  // already held is in it. Empty, with failed() true, when the memory cannot
  // be had (finish() then reports out of memory) and for a spent reader.
  // prepare(0) never grows the buffer: it is empty, with failed() false,
  // when the buffer is full, and prepare() with a `min_room` above 0 then
  // gives room.
  [[nodiscard]] std::span<char> prepare(std::size_t min_room) noexcept;
  // Takes the first `count` bytes of the room the last prepare() gave as
  // read, and decodes what they allow. Cheap: call it after every read; an
  // envelope no larger than one parse step (64 KiB) waits for finish(). A
  // count past that room (also any count above 0 with no prepare() since the
  // last write() or commit()) loses the input, as a piece that cannot be held
  // does: failed() turns true at once and finish() reports out of memory.
  void commit(std::size_t count) noexcept;

  // True once finish() is sure to fail: the envelope is known to be invalid
  // or too deep, memory ran out, or the reader is spent. A caller may stop
  // reading then. Faults that only the whole input shows (data after the
  // value, a cut-off envelope, base64 and type errors) wait for finish().
  [[nodiscard]] bool failed() const noexcept;

  // No more bytes come: decodes the rest and returns the request, leaving
  // the reader spent.
  [[nodiscard]] std::pair<MarshalReq, Error> finish() && noexcept;

  // For the library's tests: the parser fed `chunk` bytes at a time. Only
  // the library can make the key.
  RequestReader(const detail::ReaderKey& key, Bytes data, std::size_t chunk,
                DecodeOptions options) noexcept;

 private:
  std::unique_ptr<detail::ReaderState> state_;  // none once spent, or when it could not be made
  bool out_of_memory_ = false;                  // it could not be made
};

}  // namespace watchdog::types
