#pragma once

// The request envelope: the JSON document in which a function host hands one
// request (its headers and its body) to a function program, the records it
// decodes into, and their reader. This header, with the three it includes, is
// the library's whole public face.

#include <utility>

#include "watchdog/types/bytes.hpp"
#include "watchdog/types/error.hpp"
#include "watchdog/types/header_map.hpp"

namespace watchdog::types {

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
// - In place: `data` is taken by value and the body is decoded into the front
//   of that same buffer, which becomes `Body.Raw`; a large body is never held
//   twice. Move the buffer in.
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

}  // namespace watchdog::types
