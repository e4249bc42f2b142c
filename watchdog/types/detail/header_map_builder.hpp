// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "watchdog/types/bytes.hpp"
#include "watchdog/types/header_map.hpp"

namespace watchdog::types::detail {

// Builds a HeaderMap part by part, as the envelope reader meets the parts:
// openText(), appendText() for each part of the text, then closeName() or
// closeValue(); closeHeader() after the header's last value. Each returns
// false when memory runs out. finish() hands the map over.
class HeaderMapBuilder {
 public:
  [[nodiscard]] bool openText() noexcept;
  [[nodiscard]] bool appendText(std::string_view part) noexcept;
  [[nodiscard]] bool closeName() noexcept;
  [[nodiscard]] bool closeValue() noexcept;
  [[nodiscard]] bool closeHeader() noexcept;
  // The name of the header being built, once closeName() has been called.
  [[nodiscard]] std::string_view openName() const noexcept;

  // The map built so far; the builder starts afresh.
  [[nodiscard]] HeaderMap finish() noexcept {
    text_at_ = name_at_ = 0;
    return HeaderMap(std::move(bytes_));
  }

 private:
  // Writes the open text's length, plus `extra`, in front of it.
  [[nodiscard]] bool closeText(std::size_t extra) noexcept;

  Bytes bytes_;
  std::size_t text_at_ = 0;  // the open text's length byte
  std::size_t name_at_ = 0;  // the open header's name
};

}  // namespace watchdog::types::detail
