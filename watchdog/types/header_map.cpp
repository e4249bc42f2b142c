// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/header_map.hpp"

#include <cstdint>
#include <cstring>

#include "watchdog/types/detail/varint.hpp"

namespace watchdog::types {
using detail::GetText;
using detail::GetVarint;

// The encoded bytes are copied whole, without being parsed; if that fails, the caller gets an
// empty map beside the error.
std::pair<HeaderMap, Error> HeaderMap::copy() const noexcept {
  auto [bytes, error] = Bytes::Of(bytes_.view());
  if (error) return {HeaderMap(), std::move(error)};
  return {HeaderMap(std::move(bytes)), Error{}};
}

HeaderMap::Values::iterator& HeaderMap::Values::iterator::operator++() noexcept {
  const char* pos = rest_.data();
  const char* end = pos + rest_.size();
  // Each value's prefix is its length plus one, so a prefix of 0 is refused here and ends the
  // walk, as truncated text does.
  if (done_ || pos == end || !GetText(pos, end, 1, value_)) {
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
  // The loop stops at the shorter list, so both must have ended for the lists to be equal.
  return left == a.end() && right == b.end();
}

bool HeaderMap::findAfter(const char* pos, std::string_view name, Header* found) const noexcept {
  Header header;
  bool any = false;
  while (next(pos, header)) {
    if (header.name != name) continue;
    any = true;
    // Without `found` only presence matters, so the first match will do; otherwise the walk goes
    // on and the last match wins.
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
    // With x:1 followed by x:2, the first is skipped, and x counts once with the value 2.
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

// An entry is the name's length and text, its values, then a zero byte: 01 'x' 02 'a' 00 is x with
// the one value "a". An empty value has tag 1, which keeps it apart from the end.
bool HeaderMap::next(const char*& pos, Header& header) const noexcept {
  const char* end = bytes_.data() + bytes_.size();
  if (pos >= end || !GetText(pos, end, 0, header.name)) return false;
  const char* values = pos;
  for (;;) {
    std::uint64_t tag = 0;
    const char* at = pos;
    if (!GetVarint(pos, end, tag)) return false;
    if (tag == 0) {
      header.values = std::string_view(values, static_cast<std::size_t>(at - values));
      return true;
    }
    // Checked before `pos` moves, so a length beyond the bytes left cannot carry it past `end`.
    if (tag - 1 > static_cast<std::uint64_t>(end - pos)) return false;
    pos += tag - 1;
  }
}

// An absent name and an empty first value both give an empty view.
std::string_view FirstValue(const HeaderMap& header, std::string_view name) noexcept {
  const HeaderMap::Values values = header.values(name);
  const auto first = values.begin();
  return first == values.end() ? std::string_view() : *first;
}

}  // namespace watchdog::types
