// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/raw_paths.hpp"

#include <cstdint>

#include "watchdog/types/detail/varint.hpp"

namespace watchdog::types::detail {

// Each place is two varints: how many envelope members on its "body" stands,
// then its member's index, counted from the last place's when the "body" is
// the same and from zero otherwise.
bool RawPaths::add(std::size_t body, std::size_t raw) noexcept {
  const std::uint64_t body_step = body - body_;
  const std::uint64_t raw_step = body_step == 0 ? raw - raw_ : raw;
  char steps[2 * kMaxVarintSize];
  PutVarint(steps, body_step);
  PutVarint(steps + VarintSize(body_step), raw_step);
  if (!bytes_.append({steps, VarintSize(body_step) + VarintSize(raw_step)})) return false;
  body_ = body;
  raw_ = raw;
  return true;
}

RawPaths::Reader::Reader(const RawPaths& paths) noexcept
    : pos_(paths.bytes_.data()), end_(paths.bytes_.data() + paths.bytes_.size()) {}

bool RawPaths::Reader::next(ValuePath& path) noexcept {
  std::uint64_t body_step = 0;
  std::uint64_t raw_step = 0;
  if (pos_ >= end_ || !GetVarint(pos_, end_, body_step) || !GetVarint(pos_, end_, raw_step)) {
    return false;
  }
  body_ += body_step;
  raw_ = body_step == 0 ? raw_ + raw_step : raw_step;
  path.steps = {body_, raw_, 0};
  path.length = 2;
  return true;
}

}  // namespace watchdog::types::detail
