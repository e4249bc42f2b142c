// SPDX-License-Identifier: Apache-2.0
// The secret read, trimmed and reduced to its digest, its text wiped; digests compared.
#include "app/secret.hpp"

#include <fcntl.h>
#include <sodium/crypto_verify_32.h>
#include <sodium/utils.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <span>
#include <string>
#include <utility>

#include "app/errno_text.hpp"
#include "app/io.hpp"
#include "app/trim.hpp"
#include "app/vector_registers.h"
#include "watchdog/types/bytes.hpp"

namespace handler {

using watchdog::types::Bytes;
using watchdog::types::Error;
using watchdog::types::ErrorKind;

namespace {

static_assert(sizeof(Digest) == crypto_verify_32_BYTES);

// More than the hashing's frames below a caller's take: what they left of the
// text on the stack is overwritten.
constexpr std::size_t kHashingStack = 4096;

// A FIFO, a device or a socket may never end, or never start.
constexpr const char* kNotRegular = "not a regular file";

// What LoadSecret reads onto the stack; a secret that fills it goes on into a
// buffer of its own.
constexpr std::size_t kStackSecret = 4096;

// The text of a failed read of `path`.
Error readError(const char* path, Error error) {
  error =
      Error{ErrorKind::kOther, "read " + std::string(path) + ": " + std::string(error.message())};
  return error;
}

// `path` opened for reading once it shows as a regular file, or -1 and why
// not, in LoadSecret's words.
std::pair<int, Error> openRegular(const char* path) {
  // Non-blocking, so that opening a FIFO with no writer returns at once.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int open_error = errno;
    // A socket cannot be opened at all: it is refused as what it is.
    struct stat status {};
    if (open_error == ENXIO && stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
      return {-1, readError(path, Error{ErrorKind::kOther, kNotRegular})};
    }
    return {-1,
            Error{ErrorKind::kOther, "open " + std::string(path) + ": " + ErrnoText(open_error)}};
  }
  struct stat status {};
  Error error;
  if (StatDescriptor(fd, status) != 0) {
    error = Error{ErrorKind::kOther, ErrnoText(errno)};
  } else if (S_ISDIR(status.st_mode)) {
    error = Error{ErrorKind::kOther, ErrnoText(EISDIR)};
  } else if (!S_ISREG(status.st_mode)) {
    error = Error{ErrorKind::kOther, kNotRegular};
  }
  if (error) {
    close(fd);
    return {-1, readError(path, std::move(error))};
  }
  return {fd, {}};
}

// Reads the regular file `fd` into `room` until its end or until `room` is
// full; `size` is what it holds.
Error readInto(int fd, std::span<char> room, std::size_t& size) {
  while (size < room.size()) {
    const ssize_t got = read(fd, room.data() + size, room.size() - size);
    if (got == 0) return {};
    if (got > 0) {
      size += static_cast<std::size_t>(got);
    } else if (errno != EINTR) {
      return Error{ErrorKind::kOther, ErrnoText(errno)};
    }
  }
  return {};
}

}  // namespace

Secret SecretOf(std::string_view text) noexcept {
  Secret secret;
  secret.digest = DigestOf(text);
  secret.empty = text.empty();
  return secret;
}

std::pair<Secret, Error> LoadSecret(const char* path) {
  // A secret shorter than the stack buffer, the usual kind, is read onto the
  // stack: the judge then writes to no heap page after the fork (each would
  // be copied, a fault each). A longer one goes on into a buffer of its own.
  std::array<char, kStackSecret> small;
  auto [fd, error] = openRegular(path);
  std::size_t size = 0;
  Bytes large;
  if (!error) {
    Error read = readInto(fd, small, size);
    if (!read && size == small.size()) {
      auto [copy, copy_error] = Bytes::Of({small.data(), size});
      large = std::move(copy);
      read = copy_error ? std::move(copy_error) : ReadAll(fd, large);
    }
    close(fd);
    if (read) error = readError(path, std::move(read));
  }
  const std::string_view text =
      large.size() != 0 ? large.view() : std::string_view(small.data(), size);
  const Secret secret = error ? Secret{} : SecretOf(TrimSpace(text));
  sodium_memzero(small.data(), small.size());
  large.wipe();
  // Copying, trimming and hashing passed the text through vector registers
  // too, where the last pieces would stay for the whole run. Cleared before
  // the stack is: where the clearing is reached through a lazily bound call
  // (a dynamic build), the binder saves every vector register on the stack.
  HandlerClearVectorRegisters();
  sodium_stackzero(kHashingStack);
  return {secret, std::move(error)};
}

bool DigestMatches(const Digest& supplied, const Secret& secret) noexcept {
  const bool same = crypto_verify_32(supplied.data(), secret.digest.data()) == 0;
  // Both read whatever the first says: no branch on the comparison.
  return static_cast<bool>(static_cast<unsigned>(same) & static_cast<unsigned>(!secret.empty));
}

}  // namespace handler
