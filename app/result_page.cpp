// SPDX-License-Identifier: Apache-2.0
// Writing the reader's result into its page, and the judge's check of it.
#include "app/result_page.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace handler {

using watchdog::types::ErrorKind;

namespace {

void put(unsigned char* page, ResultKind kind, const void* data, std::size_t length) noexcept {
  std::memcpy(page + kResultHead, data, length);
  page[1] = static_cast<unsigned char>(length & 0xFFU);
  page[2] = static_cast<unsigned char>(length >> 8U);
  // The kind last: a reader that stops part way leaves no result.
  __atomic_store_n(page, static_cast<unsigned char>(kind), __ATOMIC_RELEASE);
}

// Each failure's kind in the page and the error kind it stands for. The
// first is the reader's own; the rest are the envelope reader's, the last
// for any kind it may add.
struct FailureKind {
  ResultKind page;
  ErrorKind error;
};
constexpr FailureKind kFailureKinds[] = {
    {ResultKind::kReadFailed, ErrorKind::kOther},
    {ResultKind::kInvalidEnvelope, ErrorKind::kInvalidEnvelope},
    {ResultKind::kTooDeep, ErrorKind::kTooDeep},
    {ResultKind::kOutOfMemory, ErrorKind::kOutOfMemory},
    {ResultKind::kOtherDecodeError, ErrorKind::kOther},
};

// One line of printable ASCII: all the log is ever given.
bool isOnePrintableLine(std::string_view text) {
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

ResultKind FailureOf(const watchdog::types::Error& error) noexcept {
  const auto* decoded =
      std::find_if(std::begin(kFailureKinds) + 1, std::end(kFailureKinds),
                   [&](const FailureKind& kind) { return kind.error == error.kind; });
  return decoded == std::end(kFailureKinds) ? ResultKind::kOtherDecodeError : decoded->page;
}

std::optional<ReaderResult> TakeResult(std::span<const unsigned char, kResultPage> page) {
  const std::size_t length = page[1] | std::size_t{page[2]} << 8U;
  ReaderResult result;
  if (page[0] == static_cast<unsigned char>(ResultKind::kKey)) {
    if (length != result.key.size()) return std::nullopt;
    std::memcpy(result.key.data(), page.data() + kResultHead, length);
    return result;
  }
  const auto* kind = std::find_if(std::begin(kFailureKinds), std::end(kFailureKinds),
                                  [&](const FailureKind& failure) {
                                    return static_cast<unsigned char>(failure.page) == page[0];
                                  });
  if (kind == std::end(kFailureKinds) || length > kMaxResultText) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(page.data() + kResultHead), length);
  if (!isOnePrintableLine(text)) return std::nullopt;
  result.error = watchdog::types::Error{kind->error, std::string(text)};
  return result;
}

}  // namespace handler
