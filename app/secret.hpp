// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "app/digest.hpp"
#include "watchdog/types/bytes.hpp"
#include "watchdog/types/error.hpp"

namespace handler {

inline constexpr const char* kSecretPath = "/run/secrets/secret_api_key";

// What a run keeps of the secret: the digest of its trimmed text, never the
// text, so that a fault in the parser finds nothing to send back but the
// digest.
struct Secret {
  Digest digest{};
  bool empty = true;             // nothing but white space: never unlocks
  watchdog::types::Error error;  // why the file could not be read
};

// Reads the secret file at `path`, trims it (TrimSpace), and keeps its
// digest (BLAKE2b-256). The text, and every buffer it passed through, is
// overwritten before this returns. A failure is held in `error`, with the
// texts of ReadFile, for the caller to report at its turn.
Secret LoadSecret(const char* path = kSecretPath);

// The secret whose trimmed text is `text`.
Secret SecretOf(std::string_view text) noexcept;

// Whether `supplied` is the digest of the secret's text: compared in constant
// time, whatever the two hold. An empty secret never matches.
bool DigestMatches(const Digest& supplied, const Secret& secret) noexcept;

// Whether `supplied` is the secret's text, byte for byte: its digest against
// the secret's, compared in constant time. The time depends on the supplied
// key's length only, never on the secret. An empty secret never matches.
bool KeyMatches(std::string_view supplied, const Secret& secret) noexcept;

// The whole content of the regular file at `path` (symbolic links followed);
// errors read "open <path>: <reason>" or "read <path>: <reason>". Anything
// else (a FIFO, a device, a socket) is refused before a byte is read, with
// the reason "not a regular file"; a directory's reason is "is a directory".
// What a failed read had taken in is wiped.
[[nodiscard]] std::pair<watchdog::types::Bytes, watchdog::types::Error> ReadFile(const char* path);

}  // namespace handler
