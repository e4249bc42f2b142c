// SPDX-License-Identifier: Apache-2.0
#include "app/result.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace handler {
namespace {

constexpr unsigned char kKey = 'K';
constexpr unsigned char kFailure = 'E';

// How every error the reader reports begins: its read of standard input, and
// the envelope reader's decoding.
constexpr std::array<std::string_view, 3> kFailurePrefixes = {
    "read /dev/stdin: ", "invalid request envelope: ", "decode request envelope: "};

void put(unsigned char* page, unsigned char kind, const void* data, std::size_t length) noexcept {
  std::memcpy(page + kResultHead, data, length);
  page[1] = static_cast<unsigned char>(length & 0xFFU);
  page[2] = static_cast<unsigned char>(length >> 8U);
  // The kind last: a reader that stops part way leaves no result.
  __atomic_store_n(page, kind, __ATOMIC_RELEASE);
}

bool isFailureText(std::string_view text) {
  const bool printable = std::all_of(text.begin(), text.end(), [](char ch) {
    return static_cast<unsigned char>(ch) >= 0x20 && static_cast<unsigned char>(ch) < 0x7F;
  });
  return printable && std::any_of(kFailurePrefixes.begin(), kFailurePrefixes.end(),
                                  [&](std::string_view prefix) {
                                    return text.size() > prefix.size() && text.starts_with(prefix);
                                  });
}

}  // namespace

void PutKey(unsigned char* page, const Digest& key) noexcept {
  put(page, kKey, key.data(), key.size());
}

void PutFailure(unsigned char* page, std::string_view text) noexcept {
  put(page, kFailure, text.data(), std::min(text.size(), kMaxResultText));
}

std::optional<ReaderResult> TakeResult(const unsigned char (&page)[kResultPage]) {
  const std::size_t length = page[1] | std::size_t{page[2]} << 8U;
  if (length > kMaxResultText) return std::nullopt;
  ReaderResult result;
  if (page[0] == kKey && length == result.key.size()) {
    std::memcpy(result.key.data(), page + kResultHead, length);
    return result;
  }
  const std::string_view text(reinterpret_cast<const char*>(page + kResultHead), length);
  if (page[0] == kFailure && isFailureText(text)) {
    result.error = watchdog::types::Error{std::string(text)};
    return result;
  }
  return std::nullopt;
}

}  // namespace handler
