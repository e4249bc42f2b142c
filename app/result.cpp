// SPDX-License-Identifier: Apache-2.0
#include "app/result.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace handler {

using watchdog::types::ErrorKind;

namespace {

// Copies `length` bytes unchecked, so each caller bounds it first: PutKey passes a digest's fixed
// size, PutFailure a capped one.
void put(unsigned char* page, ResultKind kind, const void* data, std::size_t length) noexcept {
  std::memcpy(page + kResultHead, data, length);
  // Low byte first: a length of 300 (0x012C) is stored as 0x2C, then 0x01, and TakeResult joins
  // them again.
  page[1] = static_cast<unsigned char>(length & 0xFFU);
  page[2] = static_cast<unsigned char>(length >> 8U);
  // The kind last: a reader that stops part way leaves no result.
  __atomic_store_n(page, static_cast<unsigned char>(kind), __ATOMIC_RELEASE);
}

// The error kind a failure's result kind stands for; nullopt for one the
// reader never sends.
std::optional<ErrorKind> errorKindOf(unsigned char kind) {
  // The byte comes from the page and may match no enumerator; it then passes every case and ends
  // at nullopt.
  switch (static_cast<ResultKind>(kind)) {
    case ResultKind::kReadFailed:
    case ResultKind::kOtherDecodeError:
      return ErrorKind::kOther;
    case ResultKind::kInvalidEnvelope:
      return ErrorKind::kInvalidEnvelope;
    case ResultKind::kTooDeep:
      return ErrorKind::kTooDeep;
    case ResultKind::kOutOfMemory:
      return ErrorKind::kOutOfMemory;
    case ResultKind::kKey:
      break;
  }
  return std::nullopt;
}

// One line of printable ASCII: all the log is ever given.
bool isOnePrintableLine(std::string_view text) {
  // all_of holds for an empty range, hence the separate test. A newline (0x0A) fails the lower
  // bound, so the text cannot begin a second line.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) {
    return static_cast<unsigned char>(ch) >= 0x20 && static_cast<unsigned char>(ch) < 0x7F;
  });
}

}  // namespace

void PutKey(unsigned char* page, const Digest& key) noexcept {
  put(page, ResultKind::kKey, key.data(), key.size());
}

void PutFailure(unsigned char* page, ResultKind kind, std::string_view text) noexcept {
  put(page, kind, text.data(), std::min(text.size(), kMaxResultText));
}

// Never gives kReadFailed: an error of kind kOther falls to the default, and errorKindOf turns
// either result kind back into kOther.
ResultKind FailureOf(const watchdog::types::Error& error) noexcept {
  switch (error.kind) {
    case ErrorKind::kInvalidEnvelope:
      return ResultKind::kInvalidEnvelope;
    case ErrorKind::kTooDeep:
      return ResultKind::kTooDeep;
    case ErrorKind::kOutOfMemory:
      return ResultKind::kOutOfMemory;
    default:
      return ResultKind::kOtherDecodeError;
  }
}

std::optional<ReaderResult> TakeResult(const unsigned char (&page)[kResultPage]) {
  // Two bytes can claim up to 65535, more than the page holds, so both paths below check the
  // length before touching the payload.
  const std::size_t length = page[1] | std::size_t{page[2]} << 8U;
  ReaderResult result;
  if (page[0] == static_cast<unsigned char>(ResultKind::kKey)) {
    if (length != result.key.size()) return std::nullopt;
    std::memcpy(result.key.data(), page + kResultHead, length);
    return result;
  }
  const std::optional<ErrorKind> kind = errorKindOf(page[0]);
  if (!kind || length > kMaxResultText) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(page + kResultHead), length);
  if (!isOnePrintableLine(text)) return std::nullopt;
  result.error = watchdog::types::Error{std::string(text), *kind};
  return result;
}

}  // namespace handler
