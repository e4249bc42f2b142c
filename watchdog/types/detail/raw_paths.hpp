// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>

#include "watchdog/types/bytes.hpp"
#include "watchdog/types/detail/value_path.hpp"

namespace watchdog::types::detail {

// The places of "raw" strings, in document order, kept as varint steps from
// the one before: about two bytes each, so an envelope of many tiny "raw"
// members costs a fraction of its own size.
class RawPaths {
 public:
  // Adds the "raw" string at member `raw` of the "body" at envelope member
  // `body`; places must come in document order. False when memory runs out.
  [[nodiscard]] bool add(std::size_t body, std::size_t raw) noexcept;

  // Undoes the steps, from the first place on: each place is its step from
  // the one before, so the places can only be read forward.
  class Reader {
   public:
    explicit Reader(const RawPaths& paths) noexcept;
    // The next place; false after the last.
    bool next(ValuePath& path) noexcept;

   private:
    const char* pos_;
    const char* end_;
    std::size_t body_ = 0;
    std::size_t raw_ = 0;
  };

 private:
  Bytes bytes_;
  std::size_t body_ = 0;  // of the last place added
  std::size_t raw_ = 0;
};

}  // namespace watchdog::types::detail
