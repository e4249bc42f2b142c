// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "watchdog/types/bytes.hpp"

namespace watchdog::types {
namespace detail {
class EnvelopeHandler;
}  // namespace detail

// Header name, exactly as the envelope spells it, to its values in order.
//
// Every name and value lives in one buffer, each behind its length, in the
// order the envelope gave them: a header of short values costs about what
// its text in the envelope does, never a heap block per value. A name that
// comes again replaces the earlier one; lookups take its last occurrence.
//
// Layout of one header: varint(name length) name, then for each value
// varint(value length + 1) value, then a zero byte.
class HeaderMap {
 public:
  HeaderMap() noexcept = default;
  // Each header with its values, in order: for building expected maps.
  HeaderMap(
      std::initializer_list<std::pair<std::string_view, std::vector<std::string_view>>> headers);
  HeaderMap(const HeaderMap& other);
  HeaderMap& operator=(const HeaderMap& other);
  HeaderMap(HeaderMap&& other) noexcept = default;
  HeaderMap& operator=(HeaderMap&& other) noexcept = default;
  ~HeaderMap() = default;

  [[nodiscard]] bool empty() const noexcept { return bytes_.empty(); }
  // Each name once, with the values of its last occurrence, in name order.
  [[nodiscard]] std::map<std::string_view, std::vector<std::string_view>> entries() const;

  friend bool operator==(const HeaderMap& a, const HeaderMap& b) {
    return a.entries() == b.entries();
  }
  friend std::string_view FirstValue(const HeaderMap& header, std::string_view name) noexcept;

 private:
  // The envelope reader fills the map as the parser's events come.
  friend class detail::EnvelopeHandler;

  // Building, part by part as the reader meets them: openText(), appendText()
  // for each part, then closeName() or closeValue(); closeHeader() after the
  // last value. Each returns false when memory runs out.
  [[nodiscard]] bool openText() noexcept;
  [[nodiscard]] bool appendText(std::string_view part) noexcept;
  [[nodiscard]] bool closeName() noexcept;
  [[nodiscard]] bool closeValue() noexcept;
  [[nodiscard]] bool closeHeader() noexcept;
  // The name of the header being built, once closeName() has been called.
  [[nodiscard]] std::string_view openName() const noexcept;

  // One header as stored: its name and the records of its values.
  struct Header {
    std::string_view name;
    std::string_view values;  // value records, up to the closing zero
  };
  // Steps over the header stored at `pos`; false at the end or on a torn one.
  bool next(const char*& pos, Header& header) const noexcept;
  [[nodiscard]] bool closeText(std::size_t extra) noexcept;

  Bytes bytes_;
  std::size_t text_at_ = 0;  // the open text's length byte
  std::size_t name_at_ = 0;  // the open header's name
};

// The first value of the header named exactly `name` (letter case included),
// of its last occurrence; the empty text when the name is missing or its list
// is empty. The text lives as long as `header` does.
[[nodiscard]] std::string_view FirstValue(const HeaderMap& header, std::string_view name) noexcept;

}  // namespace watchdog::types
