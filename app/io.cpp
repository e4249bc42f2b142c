#include "app/io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/errno_text.hpp"

namespace handler {

using watchdog::types::Bytes;
using watchdog::types::Error;

namespace {

// Most requests and every secret fit here, and a block this small comes from
// the heap the process already has: no system call beyond the reads.
constexpr std::size_t kFirstChunk = std::size_t{16} << 10U;

// A large input through a pipe crosses in one wake-up of the writer per pipe
// buffer: 1 MiB (the unprivileged limit) instead of 64 KiB cuts them 16-fold.
constexpr int kLargePipe = 1 << 20;

// Room for what `fd` still holds once the first chunk is full: the rest of a
// regular file (plus one byte, so that end of file shows without growing),
// else twice as much as now. A pipe is widened on the way (if the kernel
// refuses, the reads are only smaller).
std::size_t nextCapacity(int fd, const Bytes& out, bool& asked) {
  if (!asked) {
    asked = true;
    struct stat status {};
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    if (StatDescriptor(fd, status) == 0 && S_ISREG(status.st_mode) && offset >= 0 &&
        status.st_size > offset) {
      return out.size() + static_cast<std::size_t>(status.st_size - offset) + 1;
    }
    if (S_ISFIFO(status.st_mode)) static_cast<void>(fcntl(fd, F_SETPIPE_SZ, kLargePipe));
  }
  return out.capacity() * 2;
}

// A descriptor opened non-blocking has nothing to read yet, or no room to
// write: waits until it has (or its other end is gone). 0, or the reason
// the wait failed.
int waitFor(int fd, short events) noexcept {
  pollfd watched{fd, events, 0};
  while (poll(&watched, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

Error ReadAll(int fd, Bytes& out) {
  if (!out.reserve(out.size() + kFirstChunk)) return Error{ErrnoText(ENOMEM)};
  bool asked = false;  // what kind of file `fd` is: only asked of large inputs
  for (;;) {
    if (out.size() == out.capacity() && !out.reserve(nextCapacity(fd, out, asked))) {
      return Error{ErrnoText(ENOMEM)};
    }
    const ssize_t got = read(fd, out.data() + out.size(), out.capacity() - out.size());
    if (got > 0) {
      out.resize(out.size() + static_cast<std::size_t>(got));
    } else if (got == 0) {
      return {};
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const int failed = waitFor(fd, POLLIN)) return Error{ErrnoText(failed)};
    } else if (errno != EINTR) {
      return Error{ErrnoText(errno)};
    }
  }
}

int StatDescriptor(int fd, struct stat& status) noexcept {
  return static_cast<int>(syscall(SYS_fstat, fd, &status));
}

int WriteAllErrno(int fd, std::string_view data) noexcept {
  while (!data.empty()) {
    const ssize_t put = write(fd, data.data(), data.size());
    if (put > 0) {
      data.remove_prefix(static_cast<std::size_t>(put));
    } else if (put == 0) {
      // No progress and no reason: retrying could spin for ever.
      return kShortWrite;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const int failed = waitFor(fd, POLLOUT)) return failed;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

Error WriteAll(int fd, std::string_view data) {
  const int failed = WriteAllErrno(fd, data);
  if (failed == 0) return {};
  return Error{failed == kShortWrite ? "short write" : ErrnoText(failed)};
}

}  // namespace handler
