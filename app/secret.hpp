// SPDX-License-Identifier: Apache-2.0
// The secret as the judge keeps it: its digest only.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "app/digest.hpp"
#include "watchdog/types/error.hpp"

namespace handler {

inline constexpr const char* kSecretPath = "/run/secrets/secret_api_key";

// What a run keeps of the secret: the digest of its trimmed text, never the
// text, so that a fault in the parser finds nothing to send back but the
// digest.
struct Secret {
  Digest digest{};
  bool empty = true;  // nothing but white space, or not read: never unlocks
};

// Reads the secret file at `path`, trims it (TrimSpace), and keeps its
// digest (BLAKE2b-256). The text, and every buffer it passed through, is
// overwritten before this returns. A failure is returned, with an empty
// secret, for the caller to report at its turn: "open <path>: <reason>" or
// "read <path>: <reason>". Anything but a regular file (symbolic links followed) is
// refused before a byte is read: a FIFO, a device or a socket with the
// reason "not a regular file", a directory with "is a directory".
std::pair<Secret, watchdog::types::Error> LoadSecret(const char* path = kSecretPath);

// The secret whose trimmed text is `text`.
Secret SecretOf(std::string_view text) noexcept;

// Whether `supplied` is the digest of the secret's text: compared in constant
// time, whatever the two hold. An empty secret never matches.
bool DigestMatches(const Digest& supplied, const Secret& secret) noexcept;

}  // namespace handler
