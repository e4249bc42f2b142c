// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string_view>

namespace watchdog::types::detail {

// The parser refuses a number whose exponent, added to a bias of one for
// each digit it does not keep, passes the range of an int, even when the
// written exponent is within it ("0.01e-2147483647"). Whether its exponent
// overflow, placed at `offset` of `text`, may be such a refusal: one placed
// after the number rather than at a digit of it.
[[nodiscard]] bool MayBeBiasedExponent(std::string_view text, std::size_t offset) noexcept;

// Numbers are never read, only checked, so such exponents may as well be
// zeros: this writes them so, in place, for every number outside strings, and
// tells whether it wrote any. Exponents beyond 2^31 - 1 as written stay as
// they are, and refused.
[[nodiscard]] bool ZeroBiasedExponents(char* json, std::size_t size) noexcept;

}  // namespace watchdog::types::detail
