// SPDX-License-Identifier: Apache-2.0
// The page the reader leaves its one result in for the judge.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "app/digest.hpp"
#include "watchdog/types/error.hpp"

namespace handler {

// What crosses from the reader to the judge: one result, in a page that both
// share and that the judge reads only once the reader has ended. Byte 0 is
// the kind (a ResultKind, written last), bytes 1 and 2 the length of what
// follows (little-endian), then the digest of the supplied key (kKey, 32
// bytes) or the detail of the reader's error (every other kind).
//
// The judge words each failure's start itself ("read /dev/stdin: ",
// "invalid request envelope: ", "decode request envelope: "; for out of
// memory the whole text) and takes from the page only what follows: a reader
// in a fault's hands can make no line the judge writes of its own failures
// (the secret's, its output's, its fork's) nor a verdict.
inline constexpr std::size_t kResultPage = 4096;
inline constexpr std::size_t kResultHead = 3;

// The longest error detail that crosses. No genuine one comes near: the
// longest the envelope reader words, a header's value of the wrong type,
// quotes 64 bytes of a name at 4 bytes each and two numbers of 20 digits,
// under 400 bytes in all; a failed read of standard input is under 100.
// Longer is a forgery, refused.
inline constexpr std::size_t kMaxResultText = 512;
static_assert(kResultHead + kMaxResultText <= kResultPage);

// What the result is: the key's digest, or which of the reader's failures.
enum class ResultKind : unsigned char {
  kKey = 'K',
  kReadFailed = 'R',       // reading standard input failed
  kInvalidEnvelope = 'I',  // the envelope reader's kinds, as it gives them
  kTooDeep = 'D',
  kOutOfMemory = 'M',  // also a stack that ran out
  kOtherDecodeError = 'E',
};

// What the judge reports, in its own words, when the reader's result is not
// one it could have sent, or the reader did not end as it should have; how it
// ended follows (": killed by SIGKILL").
inline constexpr const char* kReaderFailed = "the request reader failed";

// The reader's outcome: the digest of the first "X-Api-Key" value, or the
// error that ended the reading or the decoding, with its text and kind.
struct ReaderResult {
  Digest key{};
  watchdog::types::Error error;
};

// Writes the result of a decoded request into `page`. Nothing is allocated:
// a signal handler may write its result too.
void PutKey(unsigned char* page, const Digest& key) noexcept;
// The same for a failure of `kind` whose text, after the judge's words for
// the kind, is `detail` (cut to kMaxResultText bytes): a failed read's
// reason, empty for out of memory. `kind` is never kKey.
void PutFailure(unsigned char* page, ResultKind kind, std::string_view detail) noexcept;
// The same for the failure the envelope reader reported as `error`: its
// kind's, with what follows its kind's words in its text.
void PutDecodeFailure(unsigned char* page, const watchdog::types::Error& error) noexcept;

// The result in the copy `page` of the shared page; nullopt unless it is
// whole and of a kind the reader sends: a digest of 32 bytes, or an error
// detail of one line of printable ASCII, at most kMaxResultText bytes (none
// for out of memory; none or some for an invalid envelope, whose text alone
// is "invalid request envelope"; some for every other kind). The error's
// text is the judge's words for its kind, then the detail.
std::optional<ReaderResult> TakeResult(std::span<const unsigned char, kResultPage> page);

}  // namespace handler
