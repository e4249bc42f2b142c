// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/header_map_builder.hpp"

#include <cstdint>
#include <cstring>

#include "watchdog/types/detail/varint.hpp"

namespace watchdog::types::detail {

bool HeaderMapBuilder::openText() noexcept {
  text_at_ = bytes_.size();
  static constexpr char kLengthToCome = 0;
  return bytes_.append(std::string_view(&kLengthToCome, 1));
}

bool HeaderMapBuilder::appendText(std::string_view part) noexcept { return bytes_.append(part); }

// Writes the open text's length, plus `extra`, in front of it: one byte was
// kept for it, and a longer length moves the text up to make room.
bool HeaderMapBuilder::closeText(std::size_t extra) noexcept {
  const std::size_t length = bytes_.size() - text_at_ - 1;
  const std::uint64_t tag = std::uint64_t{length} + extra;
  const std::size_t width = VarintSize(tag);
  if (width > 1) {
    char room[kMaxVarintSize] = {};
    if (!bytes_.append(std::string_view(room, width - 1))) return false;
    char* text = bytes_.data() + text_at_ + 1;
    std::memmove(text + width - 1, text, length);
  }
  PutVarint(bytes_.data() + text_at_, tag);
  return true;
}

bool HeaderMapBuilder::closeName() noexcept {
  name_at_ = text_at_;
  return closeText(0);
}

bool HeaderMapBuilder::closeValue() noexcept { return closeText(1); }

bool HeaderMapBuilder::closeHeader() noexcept {
  static constexpr char kEnd = 0;
  return bytes_.append(std::string_view(&kEnd, 1));
}

std::string_view HeaderMapBuilder::openName() const noexcept {
  const char* pos = bytes_.data() + name_at_;
  std::string_view name;
  if (name_at_ >= bytes_.size() || !GetText(pos, bytes_.data() + bytes_.size(), 0, name)) {
    return {};
  }
  return name;
}

}  // namespace watchdog::types::detail
