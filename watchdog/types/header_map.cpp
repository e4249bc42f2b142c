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

}  // namespace

std::pair<HeaderMap, Error> HeaderMap::Of(
    std::initializer_list<std::pair<std::string_view, std::initializer_list<std::string_view>>>
        headers) noexcept {
  HeaderMap map;
  for (const auto& [name, values] : headers) {
    bool built = map.openText() && map.appendText(name) && map.closeName();
    for (const std::string_view value : values) {
      built = built && map.openText() && map.appendText(value) && map.closeValue();
    }
    if (!built || !map.closeHeader()) {
      return {HeaderMap(), Error::Fixed(ErrorKind::kOutOfMemory, "out of memory")};
    }
  }
  return {std::move(map), Error{}};
}

std::pair<HeaderMap, Error> HeaderMap::copy() const noexcept {
  auto [bytes, error] = Bytes::Copy(bytes_.view());
  HeaderMap map;
  if (error) return {std::move(map), std::move(error)};
  map.bytes_ = std::move(bytes);
  map.text_at_ = text_at_;
  map.name_at_ = name_at_;
  return {std::move(map), Error{}};
}

HeaderMap::Values::iterator& HeaderMap::Values::iterator::operator++() noexcept {
  const char* pos = rest_.data();
  const char* end = pos + rest_.size();
  if (done_ || pos == end || !getText(pos, end, 1, value_)) {
    done_ = true;
    value_ = {};
    return *this;
  }
  rest_ = std::string_view(pos, static_cast<std::size_t>(end - pos));
  return *this;
}

bool operator==(const HeaderMap::Values& a, const HeaderMap::Values& b) noexcept {
  auto left = a.begin();
  auto right = b.begin();
  for (; left != a.end() && right != b.end(); ++left, ++right) {
    if (*left != *right) return false;
  }
  return left == a.end() && right == b.end();
}

bool HeaderMap::findAfter(const char* pos, std::string_view name, Header* found) const noexcept {
  Header header;
  bool any = false;
  while (next(pos, header)) {
    if (header.name != name) continue;
    any = true;
    if (found == nullptr) return true;
    *found = header;
  }
  return any;
}

HeaderMap::Values HeaderMap::values(std::string_view name) const noexcept {
  Header header;
  if (!findAfter(bytes_.data(), name, &header)) return {};
  return Values(header.values);
}

// Counts the names of `map` once each, comparing the values of each with
// those the same name has in `other`.
bool HeaderMap::sameIn(const HeaderMap& other, std::size_t& names) const noexcept {
  const char* pos = bytes_.data();
  Header header;
  names = 0;
  while (next(pos, header)) {
    if (findAfter(pos, header.name, nullptr)) continue;  // a later one replaced it
    ++names;
    Header theirs;
    if (!other.findAfter(other.bytes_.data(), header.name, &theirs) ||
        !(Values(theirs.values) == Values(header.values))) {
      return false;
    }
  }
  return true;
}

bool operator==(const HeaderMap& a, const HeaderMap& b) noexcept {
  std::size_t names_a = 0;
  std::size_t names_b = 0;
  return a.sameIn(b, names_a) && b.sameIn(a, names_b) && names_a == names_b;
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
