// SPDX-License-Identifier: Apache-2.0
#include "app/secret.hpp"

#include <fcntl.h>
#include <sodium/crypto_generichash.h>
#include <sodium/crypto_verify_32.h>
#include <sodium/utils.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/errno_text.hpp"
#include "app/io.hpp"
#include "app/trim.hpp"

namespace handler {

using watchdog::types::Bytes;
using watchdog::types::Error;

namespace {

static_assert(sizeof(Digest) == crypto_verify_32_BYTES);

// BLAKE2b through libsodium's portable code: it needs no sodium_init, which
// would probe the CPU (CPUID, a trap to the hypervisor in a VM) on every
// start. The state, which holds the last block of text, is wiped after; the
// compression function's copy of a block on the stack, by the caller.
Digest digestOf(std::string_view text) noexcept {
  Digest digest{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, digest.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(text.data()),
                            text.size());
  crypto_generichash_final(&state, digest.data(), digest.size());
  sodium_memzero(&state, sizeof state);
  return digest;
}

// More than the hashing's frames below a caller's take: what they left of the
// text on the stack is overwritten.
constexpr std::size_t kHashingStack = 4096;

// A FIFO, a device or a socket may never end, or never start.
constexpr const char* kNotRegular = "not a regular file";

}  // namespace

Secret SecretOf(std::string_view text) noexcept {
  Secret secret;
  secret.digest = digestOf(text);
  secret.empty = text.empty();
  return secret;
}

Secret LoadSecret(const char* path) {
  auto [file, error] = ReadFile(path);
  Secret secret = error ? Secret{} : SecretOf(TrimSpace(file.view()));
  file.wipe();
  sodium_stackzero(kHashingStack);
  secret.error = std::move(error);
  return secret;
}

Digest DigestOf(std::string_view text) noexcept { return digestOf(text); }

bool KeyMatches(std::string_view supplied, const Secret& secret) noexcept {
  return DigestMatches(digestOf(supplied), secret);
}

bool DigestMatches(const Digest& supplied, const Secret& secret) noexcept {
  const bool same = crypto_verify_32(supplied.data(), secret.digest.data()) == 0;
  // Both read whatever the first says: no branch on the comparison.
  return static_cast<bool>(static_cast<unsigned>(same) & static_cast<unsigned>(!secret.empty));
}

std::pair<Bytes, Error> ReadFile(const char* path) {
  Bytes content;
  // Non-blocking, so that opening a FIFO with no writer returns at once.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int open_error = errno;
    // A socket cannot be opened at all: it is refused as what it is.
    struct stat status {};
    if (open_error == ENXIO && stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
      return {std::move(content), Error{"read " + std::string(path) + ": " + kNotRegular}};
    }
    return {std::move(content), Error{"open " + std::string(path) + ": " + ErrnoText(open_error)}};
  }
  struct stat status {};
  Error error;
  if (StatDescriptor(fd, status) != 0) {
    error = Error{ErrnoText(errno)};
  } else if (S_ISDIR(status.st_mode)) {
    error = Error{ErrnoText(EISDIR)};
  } else if (!S_ISREG(status.st_mode)) {
    error = Error{kNotRegular};
  } else {
    error = ReadAll(fd, content);
  }
  close(fd);
  if (error) {
    content.wipe();
    error.message = "read " + std::string(path) + ": " + error.message;
  }
  return {std::move(content), std::move(error)};
}

}  // namespace handler
