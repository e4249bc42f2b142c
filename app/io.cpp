// SPDX-License-Identifier: Apache-2.0
// Reading and writing whole streams: growth, waits, retries and reasons.
#include "app/io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "app/errno_text.hpp"
#include "app/page_size.hpp"

namespace handler {

using watchdog::types::AppendBuffer;
using watchdog::types::Error;

namespace {

// Most requests and every secret fit here, and a block this small comes from
// the heap the process already has: no system call beyond the reads.
constexpr std::size_t kFirstChunk = std::size_t{16} << 10U;

// Where the buffer of an input that outgrew the first chunk goes: pages of
// its own (the buffer maps from 1 MiB on), which grow by remapping and can be
// made present ahead of the reads.
constexpr std::size_t kLargeStart = std::size_t{1} << 20U;

// Room for what `fd` still holds once the first chunk is full: the rest of a
// regular file (plus one byte, so that end of file shows without growing),
// else twice as much as now, and at first at least kLargeStart. A pipe is
// widened on the way (if the kernel refuses, the reads are only smaller).
std::size_t nextCapacity(int fd, const AppendBuffer& out, bool& asked) {
  if (!asked) {
    asked = true;
    struct stat status {};
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    if (StatDescriptor(fd, status) == 0 && S_ISREG(status.st_mode) && offset >= 0 &&
        status.st_size > offset) {
      return out.size() + static_cast<std::size_t>(status.st_size - offset) + 1;
    }
    if (S_ISFIFO(status.st_mode)) static_cast<void>(fcntl(fd, F_SETPIPE_SZ, kLargePipe));
    return std::max(out.capacity() * 2, kLargeStart);
  }
  return out.capacity() * 2;
}

// Makes the pages of a large buffer present a step ahead of the reads, in one
// call per step: the kernel's copy out of a pipe or a file then lands on pages
// that exist and are still in cache, instead of taking a fault per page inside
// the copy. 1 MiB steps measured best (larger ones let the zeroed pages leave
// the cache first). Off for good where the kernel refuses (before 5.14 it does
// not know the advice): the reads then fault their pages in as always.
class PresentAhead {
 public:
  // From now on, once the buffer is on pages of its own.
  void start() noexcept {
    if (state_ == State::kWaiting) state_ = State::kOn;
  }

  // How much the next read into `out` may take: no further than the pages
  // made present, when that works.
  std::size_t room(AppendBuffer& out) noexcept {
    const std::size_t room = out.capacity() - out.size();
    if (state_ != State::kOn || !out.mapped()) return room;
    const std::size_t page = PageSize();
    // Offsets of a mapped buffer are as aligned as its addresses.
    if (ready_ < out.size()) ready_ = (out.size() + page - 1) / page * page;
    if (ready_ == out.size() && ready_ < out.capacity()) {
      // A step no larger than what came so far: a medium input pays for
      // little more than it fills.
      const std::size_t step =
          std::min({kStep, std::max(out.size() / page * page, page), out.capacity() - ready_});
      if (madvise(out.end() + (ready_ - out.size()), step, MADV_POPULATE_WRITE) != 0) {
        state_ = State::kOff;
        return room;
      }
      ready_ += step;
    }
    return ready_ - out.size();
  }

 private:
  static constexpr std::size_t kStep = std::size_t{1} << 20U;
  enum class State : std::uint8_t { kWaiting, kOn, kOff };
  State state_ = State::kWaiting;
  std::size_t ready_ = 0;  // the pages before this offset are present
};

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

// A terminal, or another character device, which gives EIO once hung up;
// on a file EIO is a failed read.
bool isTerminal(int fd) noexcept {
  struct stat status {};
  return StatDescriptor(fd, status) == 0 && S_ISCHR(status.st_mode);
}

}  // namespace

Error ReadAll(int fd, AppendBuffer out) {
  return ReadAll(fd, out, [] {});
}

Error ReadAll(int fd, AppendBuffer out, const std::function<void()>& after_read) {
  if (!out.reserve(out.size() + kFirstChunk)) return Error{ErrnoText(ENOMEM)};
  bool asked = false;  // what kind of file `fd` is: only asked of large inputs
  PresentAhead ahead;
  for (;;) {
    if (out.size() == out.capacity()) {
      if (!out.reserve(nextCapacity(fd, out, asked))) return Error{ErrnoText(ENOMEM)};
      ahead.start();
    }
    const ssize_t got = read(fd, out.end(), ahead.room(out));
    if (got > 0) {
      static_cast<void>(out.commit(static_cast<std::size_t>(got)));  // at most room()
      after_read();
    } else if (got == 0 || (errno == EIO && isTerminal(fd))) {
      // End of file; or a terminal whose other side hung up, the end of its
      // input too. Whether what came is a whole envelope is the decoder's to say.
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
