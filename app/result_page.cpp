// SPDX-License-Identifier: Apache-2.0
// Writing the reader's result into its page, and the judge's check of it.
#include "app/result_page.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "watchdog/types/types.hpp"

namespace handler {

using watchdog::types::ErrorKind;

namespace {

void put(unsigned char* page, ResultKind kind, const void* data, std::size_t length) noexcept {
  // An empty detail may have no data at all.
  if (length != 0) std::memcpy(page + kResultHead, data, length);
  page[1] = static_cast<unsigned char>(length & 0xFFU);
  page[2] = static_cast<unsigned char>(length >> 8U);
  // The kind last: a reader that stops part way leaves no result.
  __atomic_store_n(page, static_cast<unsigned char>(kind), __ATOMIC_RELEASE);
}

// Each failure's kind in the page, the error kind it stands for and the
// judge's own words for it: `lead` begins its text, the page's detail
// follows; `alone` is its whole text where the page carries no detail (a
// detail is required where it is empty, and refused where `lead` is). The
// first is the reader's own; the rest are the envelope reader's, the last
// for any kind it may add.
struct FailureKind {
  ResultKind page;
  ErrorKind error;
  std::string_view lead;
  std::string_view alone;
};
constexpr std::string_view kInvalid = "invalid request envelope";
constexpr FailureKind kFailureKinds[] = {
    {ResultKind::kReadFailed, ErrorKind::kOther, "read /dev/stdin: ", ""},
    // Its text alone when the fault's own text could not be had.
    {ResultKind::kInvalidEnvelope, ErrorKind::kInvalidEnvelope,
     "invalid request envelope: ", kInvalid},
    {ResultKind::kTooDeep, ErrorKind::kTooDeep, "invalid request envelope: ", ""},
    {ResultKind::kOutOfMemory, ErrorKind::kOutOfMemory, "", watchdog::types::kDecodeOutOfMemory},
    {ResultKind::kOtherDecodeError, ErrorKind::kOther, "decode request envelope: ", ""},
};

const FailureKind* kindOf(unsigned char page_kind) noexcept {
  const auto* kind = std::find_if(std::begin(kFailureKinds), std::end(kFailureKinds),
                                  [&](const FailureKind& failure) {
                                    return static_cast<unsigned char>(failure.page) == page_kind;
                                  });
  return kind == std::end(kFailureKinds) ? nullptr : kind;
}

// One line of printable ASCII: all the log is ever given.
bool isOnePrintableLine(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) {
    return static_cast<unsigned char>(ch) >= 0x20 && static_cast<unsigned char>(ch) < 0x7F;
  });
}

}  // namespace

void PutKey(unsigned char* page, const Digest& key) noexcept {
  put(page, ResultKind::kKey, key.data(), key.size());
}

void PutFailure(unsigned char* page, ResultKind kind, std::string_view detail) noexcept {
  put(page, kind, detail.data(), std::min(detail.size(), kMaxResultText));
}

void PutDecodeFailure(unsigned char* page, const watchdog::types::Error& error) noexcept {
  const auto* decoded =
      std::find_if(std::begin(kFailureKinds) + 1, std::end(kFailureKinds),
                   [&](const FailureKind& kind) { return kind.error == error.kind; });
  const FailureKind& kind =
      decoded == std::end(kFailureKinds) ? std::end(kFailureKinds)[-1] : *decoded;
  // Each genuine text begins with its kind's words, or is its kind's whole
  // text; any other would reach the log after the words.
  std::string_view detail = error.message();
  if (kind.lead.empty() || detail == kind.alone) {
    detail = {};
  } else if (detail.starts_with(kind.lead)) {
    detail.remove_prefix(kind.lead.size());
  }
  PutFailure(page, kind.page, detail);
}

std::optional<ReaderResult> TakeResult(std::span<const unsigned char, kResultPage> page) {
  const std::size_t length = page[1] | std::size_t{page[2]} << 8U;
  ReaderResult result;
  if (page[0] == static_cast<unsigned char>(ResultKind::kKey)) {
    if (length != result.key.size()) return std::nullopt;
    std::memcpy(result.key.data(), page.data() + kResultHead, length);
    return result;
  }
  const FailureKind* kind = kindOf(page[0]);
  if (kind == nullptr || length > kMaxResultText) return std::nullopt;
  const std::string_view detail(reinterpret_cast<const char*>(page.data() + kResultHead), length);
  // No detail: the kind's whole text, where it has one. A detail: after the
  // kind's words, where it has them, and one printable line.
  if (detail.empty() ? kind->alone.empty() : (kind->lead.empty() || !isOnePrintableLine(detail))) {
    return std::nullopt;
  }
  std::string text(detail.empty() ? kind->alone : kind->lead);
  text += detail;
  result.error = watchdog::types::Error{kind->error, std::move(text)};
  return result;
}

}  // namespace handler
