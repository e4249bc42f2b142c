// SPDX-License-Identifier: Apache-2.0
// The digest both processes make, through libsodium.
#include "app/digest.hpp"

#include <sodium/crypto_generichash.h>
#include <sodium/utils.h>

namespace handler {

// BLAKE2b through libsodium's portable code: it needs no sodium_init, which
// would probe the CPU (CPUID, a trap to the hypervisor in a VM) on every
// start. The state, which holds the last block of text, is wiped after; the
// compression function's copy of a block on the stack, by the caller.
Digest DigestOf(std::string_view text) noexcept {
  Digest digest{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, digest.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(text.data()),
                            text.size());
  crypto_generichash_final(&state, digest.data(), digest.size());
  sodium_memzero(&state, sizeof state);
  return digest;
}

}  // namespace handler
