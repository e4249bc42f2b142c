// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "app/secret.hpp"
#include "watchdog/types/error.hpp"

namespace handler {

// What crosses from the reader to the judge: one result, in a page that both
// share and that the judge reads only once the reader has ended. Byte 0 is
// the kind ('K' or 'E', written last), bytes 1 and 2 the length of what
// follows (little-endian), then the digest of the supplied key ('K', 32
// bytes) or the reader's error text ('E').
inline constexpr std::size_t kResultPage = 4096;
inline constexpr std::size_t kResultHead = 3;
inline constexpr std::size_t kMaxResultText = kResultPage - kResultHead;

// What the judge reports, in its own words, when the reader's result is not
// one it could have sent, or the reader did not end as it should have.
inline constexpr const char* kReaderFailed = "the request reader failed";

// The reader's outcome: the digest of the first "X-Api-Key" value, or the
// error that ended the reading or the decoding, with its text.
struct ReaderResult {
  Digest key{};
  watchdog::types::Error error;
};

// Writes the result of a decoded request into `page`. Nothing is allocated:
// a signal handler may write its result too.
void PutKey(unsigned char* page, const Digest& key) noexcept;
// The same for a failure with `text` (cut to kMaxResultText bytes).
void PutFailure(unsigned char* page, std::string_view text) noexcept;

// The result in the copy `page` of the shared page; nullopt unless it is
// whole and of a kind the reader sends: a digest of 32 bytes, or an error
// text of one line of printable ASCII that begins as the reader's errors do.
std::optional<ReaderResult> TakeResult(const unsigned char (&page)[kResultPage]);

}  // namespace handler
