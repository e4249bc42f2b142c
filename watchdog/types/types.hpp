// SPDX-License-Identifier: Apache-2.0
#pragma once

// The request envelope: the JSON document in which a function host hands one
// request (its headers and its body) to a function program, the records it
// decodes into, and their reader. This header, with the three it includes, is
// the library's whole public face.

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "watchdog/types/bytes.hpp"
#include "watchdog/types/error.hpp"
#include "watchdog/types/header_map.hpp"

namespace watchdog::types {

class RequestReader;
namespace detail {
[[nodiscard]] RequestReader RequestReaderInChunks(std::size_t chunk);
}  // namespace detail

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
// - Stack: nesting is accepted to 10,000 levels and the parser recurses: the
//   deepest envelope needs about 900 KiB of stack in an optimised build, and
//   several times that under sanitizers. Call it on a stack of 8 MiB (Linux's
//   usual limit for the main thread and threads) or give it one.
// - On failure the error holds a one-line description ("invalid request
//   envelope: ... at offset N", or "decode request envelope: out of memory")
//   and the record's content is not to be relied on: it may be empty or hold
//   part of the headers. Do not use it.
// Never throws.
[[nodiscard]] std::pair<MarshalReq, Error> UnmarshalRequest(Bytes data);

// UnmarshalRequest for an envelope that arrives in pieces: each piece is
// parsed and its strings checked right after it arrives, while it is still in
// cache, so that little is left to do when the last one is in.
//
//   RequestReader reader;
//   while (/* more input */) reader.feed(piece);    // or: read into buffer(), consume()
//   auto [req, error] = reader.finish();
//
// - Outcome: finish() returns exactly what UnmarshalRequest returns for the
//   whole envelope (the same record, the same error text and offset),
//   whatever the pieces were, one byte or all of it.
// - In place: the envelope is held in buffer(), and the body is decoded
//   within it (consume() may already decode a long one where its text
//   stands) and handed on as `Body.Raw`, as with UnmarshalRequest. Only
//   append to buffer(): never read back, change or drop what it holds.
// - Stack: feed(), consume() and finish() all run the recursive parser: call
//   them on a stack as UnmarshalRequest needs.
// - Errors: the pieces never fail on their own; every failure, running out of
//   memory included, comes from finish().
// Not thread-safe; never throws. A reader moved from may only be destroyed or
// assigned to.
class RequestReader {
 public:
  RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;
  RequestReader(RequestReader&&) noexcept;
  RequestReader& operator=(RequestReader&&) noexcept;
  ~RequestReader();

  // Appends a copy of `piece` and decodes what it can.
  void feed(std::string_view piece) noexcept;

  // The buffer the envelope is read into, for readers that need no copy:
  // only append to it (reserve, write past size(), resize), then consume().
  // Never change or drop bytes it holds.
  [[nodiscard]] Bytes& buffer() noexcept;
  // Decodes what the bytes appended so far allow. Cheap: call it after every
  // read. An envelope no larger than one parse step waits for finish().
  void consume() noexcept;

  // No more bytes come: decodes the rest and returns the request. Call once:
  // the reader is spent afterwards (feed() and consume() do nothing, and
  // finish() again fails with "decode request envelope: already finished").
  [[nodiscard]] std::pair<MarshalReq, Error> finish() noexcept;

 private:
  struct State;
  explicit RequestReader(std::size_t chunk);
  // Tests: the parser fed `chunk` bytes at a time (detail/unmarshal_chunks.hpp).
  friend RequestReader detail::RequestReaderInChunks(std::size_t chunk);

  std::unique_ptr<State> state_;
};

}  // namespace watchdog::types
