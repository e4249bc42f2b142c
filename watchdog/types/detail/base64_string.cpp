// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/base64_string.hpp"

#include "watchdog/types/detail/base64_char_rules.hpp"
#include "watchdog/types/detail/base64_stream.hpp"
#include "watchdog/types/detail/kernels/base64_alphabet.hpp"

namespace watchdog::types::detail {

std::pair<std::size_t, Error> DecodeBase64StringInPlace(char* buf, std::size_t size,
                                                        std::size_t quote, Kernel kernel) {
  return Base64Stream(quote, 0).finish(kernel, buf, size);
}

Error CheckBase64String(std::string_view json, std::size_t quote) {
  using base64::DecodeGroup;
  using base64::kInvalid;
  const auto* in = reinterpret_cast<const unsigned char*>(json.data());
  std::size_t read = quote + 1;
  Base64Group group;
  for (;;) {
    if (group.empty() && group.open()) {
      // Whole groups of four alphabet characters: the bulk of every body.
      while (read + 16 <= json.size() &&
             (DecodeGroup(in + read) | DecodeGroup(in + read + 4) | DecodeGroup(in + read + 8) |
              DecodeGroup(in + read + 12)) < kInvalid) {
        read += 16;
      }
      while (read + 4 <= json.size() && DecodeGroup(in + read) < kInvalid) read += 4;
    }
    const Base64Char ch = ReadBase64Char(json, read, group);
    if (ch.kind == Base64Char::Kind::kEnd) return {};
    if (ch.kind == Base64Char::Kind::kFault) return Base64Fault(ch);
  }
}

}  // namespace watchdog::types::detail
