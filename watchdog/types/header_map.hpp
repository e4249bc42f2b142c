// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <ranges>
#include <string_view>
#include <utility>

#include "watchdog/types/bytes.hpp"
#include "watchdog/types/error.hpp"

namespace watchdog::types {
namespace detail {
class HeaderMapBuilder;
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
  // The values of one header, in order: a forward range of texts, a view
  // into the map, valid while it lives and is not changed. Its iterators
  // point into the map, not into the Values: a borrowed range, whose
  // iterators from a temporary stay valid.
  class Values {
   public:
    class iterator {
     public:
      using value_type = std::string_view;
      using difference_type = std::ptrdiff_t;
      // Each text is made on reading: a forward iterator whose reference
      // is a value.
      using iterator_concept = std::forward_iterator_tag;
      using iterator_category = std::input_iterator_tag;

      iterator() noexcept = default;
      [[nodiscard]] std::string_view operator*() const noexcept { return value_; }
      iterator& operator++() noexcept;
      // A plain iterator, as std::incrementable asks.
      iterator operator++(int) noexcept {  // NOLINT(cert-dcl21-cpp)
        iterator before = *this;
        ++*this;
        return before;
      }
      friend bool operator==(const iterator& a, const iterator& b) noexcept {
        return a.done_ == b.done_ && (a.done_ || a.value_.data() == b.value_.data());
      }

     private:
      friend class Values;
      explicit iterator(std::string_view records) noexcept : rest_(records), done_(false) {
        ++*this;
      }

      std::string_view rest_;   // the value records after this one
      std::string_view value_;  // this one
      bool done_ = true;
    };

    Values() noexcept = default;
    [[nodiscard]] iterator begin() const noexcept { return iterator(records_); }
    [[nodiscard]] iterator end() const noexcept { return {}; }
    [[nodiscard]] bool empty() const noexcept { return records_.empty(); }
    friend bool operator==(const Values& a, const Values& b) noexcept;

   private:
    friend class HeaderMap;
    explicit Values(std::string_view records) noexcept : records_(records) {}

    std::string_view records_;  // up to the closing zero
  };

  HeaderMap() noexcept = default;
  // Copies only as a value that can fail: copy().
  HeaderMap(const HeaderMap&) = delete;
  HeaderMap& operator=(const HeaderMap&) = delete;
  HeaderMap(HeaderMap&& other) noexcept = default;
  HeaderMap& operator=(HeaderMap&& other) noexcept = default;
  ~HeaderMap() = default;

  // A map of each header with its values, in order (a later name replacing
  // an earlier one), or the error "out of memory" and an empty map.
  [[nodiscard]] static std::pair<HeaderMap, Error> Of(
      std::initializer_list<std::pair<std::string_view, std::initializer_list<std::string_view>>>
          headers) noexcept;
  // An equal map of its own, or the error "out of memory" and an empty map.
  [[nodiscard]] std::pair<HeaderMap, Error> copy() const noexcept;

  [[nodiscard]] bool empty() const noexcept { return bytes_.empty(); }
  // All values of the header named exactly `name`, of its last occurrence;
  // none when the name is missing.
  [[nodiscard]] Values values(std::string_view name) const noexcept;
  // Calls visit(name, values) for every occurrence of a header as the
  // envelope gave them, in order: a name that comes again is visited again,
  // and only its last visit has the values the lookups give (keep the last
  // to fill a map). One pass, however many headers.
  template <typename Visit>
  void forEachOccurrence(Visit visit) const
      noexcept(noexcept(visit(std::string_view(), std::declval<const Values&>()))) {
    const char* pos = bytes_.data();
    Header header;
    while (next(pos, header)) visit(header.name, Values(header.values));
  }

  // The same names, each with the same values (of its last occurrence). A
  // lookup per header: for tests and small maps, not for hostile ones.
  friend bool operator==(const HeaderMap& a, const HeaderMap& b) noexcept;

 private:
  // The envelope reader builds a map as the parser's events come, and hands
  // it over whole.
  friend class detail::HeaderMapBuilder;
  explicit HeaderMap(Bytes bytes) noexcept : bytes_(std::move(bytes)) {}

  // One header as stored: its name and the records of its values.
  struct Header {
    std::string_view name;
    std::string_view values;  // value records, up to the closing zero
  };
  // Steps over the header stored at `pos`; false at the end or on a torn one.
  bool next(const char*& pos, Header& header) const noexcept;
  // Finds the last header named `name` from `pos` on, into `found` unless
  // null; false when there is none.
  bool findAfter(const char* pos, std::string_view name, Header* found) const noexcept;
  // Whether every name here has the same values in `other`; `names` counts them.
  bool sameIn(const HeaderMap& other, std::size_t& names) const noexcept;

  Bytes bytes_;
};

// The first value of the header named exactly `name` (letter case included),
// of its last occurrence; the empty text when the name is missing or its list
// is empty. The text lives as long as `header` does.
[[nodiscard]] std::string_view FirstValue(const HeaderMap& header, std::string_view name) noexcept;

}  // namespace watchdog::types

// A view (cheap to copy, owning nothing) whose iterators outlive it.
template <>
inline constexpr bool std::ranges::enable_view<watchdog::types::HeaderMap::Values> = true;
template <>
inline constexpr bool std::ranges::enable_borrowed_range<watchdog::types::HeaderMap::Values> = true;

static_assert(std::forward_iterator<watchdog::types::HeaderMap::Values::iterator>);
static_assert(std::ranges::view<watchdog::types::HeaderMap::Values>);
static_assert(std::ranges::borrowed_range<watchdog::types::HeaderMap::Values>);
