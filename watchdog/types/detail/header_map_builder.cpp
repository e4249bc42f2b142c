// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/header_map_builder.hpp"

#include <cstdint>
#include <cstring>

#include "watchdog/types/detail/error_maker.hpp"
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

namespace watchdog::types {

// A map made from plain data is built as the reader builds one.
std::pair<HeaderMap, Error> HeaderMap::Of(
    std::initializer_list<std::pair<std::string_view, std::initializer_list<std::string_view>>>
        headers) noexcept {
  detail::HeaderMapBuilder map;
  for (const auto& [name, values] : headers) {
    bool built = map.openText() && map.appendText(name) && map.closeName();
    for (const std::string_view value : values) {
      built = built && map.openText() && map.appendText(value) && map.closeValue();
    }
    if (!built || !map.closeHeader()) {
      return {HeaderMap(), detail::ErrorMaker::Fixed(ErrorKind::kOutOfMemory, "out of memory")};
    }
  }
  return {map.finish(), Error{}};
}

}  // namespace watchdog::types
