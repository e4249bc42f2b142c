// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/base64_string.hpp"

#include <algorithm>

#include "watchdog/types/detail/base64_char_rules.hpp"
#include "watchdog/types/detail/base64_stream.hpp"
#include "watchdog/types/detail/kernels/base64_blocks.hpp"

namespace watchdog::types::detail {

std::pair<std::size_t, Error> DecodeBase64StringInPlace(char* buf, std::size_t size,
                                                        std::size_t quote, Kernel kernel) {
  return Base64Stream(quote, 0).finish(kernel, buf, size);
}

namespace {

// How many of the `count` characters at `in` are whole groups of four
// alphabet characters, the bulk of every body: the kernels decode them a
// step at a time into a scratch buffer, as only whether they decode counts.
std::size_t wholeGroups(Kernel kernel, const unsigned char* in, std::size_t count) noexcept {
  constexpr std::size_t kStep = 3072;  // characters a call: 2,304 bytes out
  // A block's stores reach 16 bytes past its 24, a group's one past its 3.
  unsigned char scratch[kStep / 4 * 3 + 64];
  std::size_t done = 0;
  while (done + 4 <= count) {
    const std::size_t step = std::min(kStep, count - done) / 4 * 4;
    const std::size_t decoded = base64::DecodeGroups(kernel, in + done, scratch, step);
    done += decoded;
    if (decoded < step) break;  // a group that holds something else
  }
  return done;
}

}  // namespace

Error CheckBase64String(std::string_view json, std::size_t quote, Kernel kernel) {
  const auto* in = reinterpret_cast<const unsigned char*>(json.data());
  std::size_t read = quote + 1;
  Base64Group group;
  for (;;) {
    if (group.empty() && group.open() && read < json.size()) {
      read += wholeGroups(kernel, in + read, json.size() - read);
    }
    const Base64Char ch = ReadBase64Char(json, read, group);
    if (ch.kind == Base64Char::Kind::kEnd) return {};
    if (ch.kind == Base64Char::Kind::kFault) return Base64Fault(ch);
  }
}

}  // namespace watchdog::types::detail
