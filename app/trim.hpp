// SPDX-License-Identifier: Apache-2.0
// Trimming the secret's text of Unicode white space.
#pragma once

#include <string_view>

namespace handler {

// `text` without the Unicode white space (the White_Space property) at either
// end. Bytes that are not valid UTF-8 are not white space: trimming stops there.
std::string_view TrimSpace(std::string_view text) noexcept;

}  // namespace handler
