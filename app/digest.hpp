// SPDX-License-Identifier: Apache-2.0
// The digest both processes make: of the supplied key, of the secret.
#pragma once

#include <array>
#include <string_view>

namespace handler {

// A BLAKE2b-256 digest: what the reader makes of the supplied key, and all
// that the judge keeps of the secret. Only digests cross between the two.
using Digest = std::array<unsigned char, 32>;

// The digest of `text` (BLAKE2b-256, unkeyed), alike in both processes. It
// takes time that depends on the length of `text` alone.
Digest DigestOf(std::string_view text) noexcept;

}  // namespace handler
