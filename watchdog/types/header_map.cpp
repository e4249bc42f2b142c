// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/header_map.hpp"

#include <cstdint>
#include <cstring>

#include "watchdog/types/detail/varint.hpp"

namespace watchdog::types {
using detail::GetVarint;
using detail::kMaxVarintSize;
using detail::PutVarint;
using detail::VarintSize;

namespace {

// Reads a varint-prefixed text at `pos`; the prefix counts `extra` more than
// the text's length.
bool getText(const char*& pos, const char* end, std::uint64_t extra, std::string_view& text) {
  std::uint64_t length = 0;
  if (!GetVarint(pos, end, length) || length < extra) return false;
  length -= extra;
  if (length > static_cast<std::uint64_t>(end - pos)) return false;
  text = std::string_view(pos, static_cast<std::size_t>(length));
  pos += length;
  return true;
}

// Calls `each` for every value in `records`, a header's value records up to
// (not including) their closing zero, as next() gives them.
template <typename Each>
void forEachValue(std::string_view records, Each each) {
  const char* pos = records.data();
  const char* end = pos + records.size();
  std::string_view value;
  while (pos < end && getText(pos, end, 1, value)) each(value);
}

}  // namespace

HeaderMap::HeaderMap(
    std::initializer_list<std::pair<std::string_view, std::vector<std::string_view>>> headers) {
  for (const auto& [name, values] : headers) {
    bool built = openText() && appendText(name) && closeName();
    for (const std::string_view value : values) {
      built = built && openText() && appendText(value) && closeValue();
    }
    if (!built || !closeHeader()) return;  // out of memory: as far as it got
  }
}

HeaderMap::HeaderMap(const HeaderMap& other) : text_at_(other.text_at_), name_at_(other.name_at_) {
  if (bytes_.append(other.bytes_.view())) return;
  bytes_ = Bytes();
}

HeaderMap& HeaderMap::operator=(const HeaderMap& other) {
  if (this != &other) *this = HeaderMap(other);
  return *this;
}

bool HeaderMap::next(const char*& pos, Header& header) const noexcept {
  const char* end = bytes_.data() + bytes_.size();
  if (pos >= end || !getText(pos, end, 0, header.name)) return false;
  const char* values = pos;
  for (;;) {
    std::uint64_t tag = 0;
    const char* at = pos;
    if (!GetVarint(pos, end, tag)) return false;
    if (tag == 0) {
      header.values = std::string_view(values, static_cast<std::size_t>(at - values));
      return true;
    }
    if (tag - 1 > static_cast<std::uint64_t>(end - pos)) return false;
    pos += tag - 1;
  }
}

std::string_view FirstValue(const HeaderMap& header_map, std::string_view name) noexcept {
  const char* pos = header_map.bytes_.data();
  HeaderMap::Header header;
  std::string_view first;
  while (header_map.next(pos, header)) {
    if (header.name != name) continue;
    const char* records = header.values.data();
    if (!header.values.empty()) {
      static_cast<void>(getText(records, records + header.values.size(), 1, first));
    } else {
      first = {};
    }
  }
  return first;
}

std::map<std::string_view, std::vector<std::string_view>> HeaderMap::entries() const {
  std::map<std::string_view, std::vector<std::string_view>> all;
  const char* pos = bytes_.data();
  Header header;
  while (next(pos, header)) {
    std::vector<std::string_view>& values = all[header.name];
    values.clear();
    forEachValue(header.values, [&](std::string_view value) { values.push_back(value); });
  }
  return all;
}

bool HeaderMap::openText() noexcept {
  text_at_ = bytes_.size();
  static constexpr char kLengthToCome = 0;
  return bytes_.append(std::string_view(&kLengthToCome, 1));
}

bool HeaderMap::appendText(std::string_view part) noexcept { return bytes_.append(part); }

// Writes the open text's length, plus `extra`, in front of it: one byte was
// kept for it, and a longer length moves the text up to make room.
bool HeaderMap::closeText(std::size_t extra) noexcept {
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

bool HeaderMap::closeName() noexcept {
  name_at_ = text_at_;
  return closeText(0);
}

bool HeaderMap::closeValue() noexcept { return closeText(1); }

bool HeaderMap::closeHeader() noexcept {
  static constexpr char kEnd = 0;
  return bytes_.append(std::string_view(&kEnd, 1));
}

std::string_view HeaderMap::openName() const noexcept {
  const char* pos = bytes_.data() + name_at_;
  std::string_view name;
  if (name_at_ >= bytes_.size() || !getText(pos, bytes_.data() + bytes_.size(), 0, name)) {
    return {};
  }
  return name;
}

}  // namespace watchdog::types
