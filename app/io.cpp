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
#include <span>
#include <string>

#include "app/errno_text.hpp"
#include "app/page_size.hpp"

namespace handler {

using watchdog::types::Bytes;
using watchdog::types::Error;
using watchdog::types::ErrorKind;
using watchdog::types::RequestReader;

namespace {

// Most requests and every secret fit here, and a block this small comes from
// the heap the process already has: no system call beyond the reads.
constexpr std::size_t kFirstChunk = std::size_t{16} << 10U;

// Where the buffer of an input that outgrew the first chunk goes: pages of
// its own (the buffer maps from 1 MiB on), which grow by remapping and can be
// made present ahead of the reads.
constexpr std::size_t kLargeStart = std::size_t{1} << 20U;

// Room for what `fd` still holds once the buffer, `full` bytes, is full: the
// rest of a regular file (plus one byte, so that end of file shows without
// growing), else as much again, and at first up to at least kLargeStart. A
// pipe is widened on the way (if the kernel refuses, the reads are only
// smaller).
std::size_t nextRoom(int fd, std::size_t full, bool& asked) {
  if (!asked) {
    asked = true;
    struct stat status {};
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    if (StatDescriptor(fd, status) == 0 && S_ISREG(status.st_mode) && offset >= 0 &&
        status.st_size > offset) {
      return static_cast<std::size_t>(status.st_size - offset) + 1;
    }
    if (S_ISFIFO(status.st_mode)) static_cast<void>(fcntl(fd, F_SETPIPE_SZ, kLargePipe));
    return std::max(full * 2, kLargeStart) - full;
  }
  return full;
}

// Makes the pages of a large buffer present a step ahead of the reads, in one
// call per step: the kernel's copy out of a pipe or a file then lands on pages
// that exist and are still in cache, instead of taking a fault per page inside
// the copy. The step is 1 MiB (docs/performance.md: larger ones let the
// zeroed pages leave the cache first). Off for good where the kernel refuses (before 5.14 it does
// not know the advice): the reads then fault their pages in as always.
class PresentAhead {
 public:
  // From now on, once the buffer is on pages of its own.
  void start() noexcept {
    if (state_ == State::kWaiting) state_ = State::kOn;
  }

  // How much of `room`, the buffer's free end after `size` bytes read, the
  // next read may take: no further than the pages made present, when that
  // works.
  std::size_t room(std::span<char> room, std::size_t size) noexcept {
    // A buffer this large is on pages of its own, which madvise can take.
    if (state_ != State::kOn || size + room.size() < kLargeStart) return room.size();
    const std::size_t page = PageSize();
    const std::size_t capacity = size + room.size();
    // Counted from where the room starts, whose address says its alignment:
    // the offsets stay right when growing moves the buffer.
    if (ready_ < size) {
      const auto start = reinterpret_cast<std::uintptr_t>(room.data());
      ready_ = size + static_cast<std::size_t>((page - start % page) % page);
    }
    if (ready_ == size && ready_ < capacity) {
      // A step no larger than what came so far: a medium input pays for
      // little more than it fills.
      const std::size_t step =
          std::min({kStep, std::max(size / page * page, page), capacity - ready_});
      if (madvise(room.data(), step, MADV_POPULATE_WRITE) != 0) {
        state_ = State::kOff;
        return room.size();
      }
      ready_ += step;
    }
    return std::min(ready_, capacity) - size;
  }

 private:
  static constexpr std::size_t kStep = std::size_t{1} << 20U;
  enum class State : std::uint8_t { kWaiting, kOn, kOff };
  State state_ = State::kWaiting;
  std::size_t ready_ = 0;  // the pages before this many bytes read are present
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

// The reading loop over anything that hands out room at its end and takes
// the bytes read there: prepare(min_room) and commit(count), as the reader.
template <typename Sink>
Error readAll(int fd, Sink& sink) {
  std::span<char> room = sink.prepare(kFirstChunk);
  if (room.empty()) return Error{ErrorKind::kOther, ErrnoText(ENOMEM)};
  std::size_t size = 0;  // bytes read
  bool asked = false;    // what kind of file `fd` is: only asked of large inputs
  PresentAhead ahead;
  for (;;) {
    if (room.empty()) room = sink.prepare(0);
    if (room.empty()) {
      room = sink.prepare(nextRoom(fd, size, asked));
      if (room.empty()) return Error{ErrorKind::kOther, ErrnoText(ENOMEM)};
      ahead.start();
    }
    const ssize_t got = read(fd, room.data(), ahead.room(room, size));
    if (got > 0) {
      const auto count = static_cast<std::size_t>(got);  // at most the room
      size += count;
      sink.commit(count);
      room = {};  // the room after it, asked for again
    } else if (got == 0 || (errno == EIO && isTerminal(fd))) {
      // End of file; or a terminal whose other side hung up, the end of its
      // input too. Whether what came is a whole envelope is the decoder's to say.
      return {};
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const int failed = waitFor(fd, POLLIN))
        return Error{ErrorKind::kOther, ErrnoText(failed)};
    } else if (errno != EINTR) {
      return Error{ErrorKind::kOther, ErrnoText(errno)};
    }
  }
}

// A Bytes as such a sink.
class BytesSink {
 public:
  BytesSink(Bytes& out, const std::function<void()>& after_read) noexcept
      : out_(out), after_read_(after_read) {}

  std::span<char> prepare(std::size_t min_room) noexcept {
    if (out_.capacity() - out_.size() < min_room && !out_.reserve(out_.size() + min_room)) {
      return {};
    }
    return {out_.data() + out_.size(), out_.capacity() - out_.size()};
  }
  void commit(std::size_t count) {
    static_cast<void>(out_.setSize(out_.size() + count));  // within the room
    if (after_read_) after_read_();
  }

 private:
  Bytes& out_;
  const std::function<void()>& after_read_;
};

}  // namespace

Error ReadAll(int fd, Bytes& out, const std::function<void()>& after_read) {
  BytesSink sink(out, after_read);
  return readAll(fd, sink);
}

Error ReadAll(int fd, RequestReader& reader) { return readAll(fd, reader); }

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
  return Error{ErrorKind::kOther, failed == kShortWrite ? "short write" : ErrnoText(failed)};
}

}  // namespace handler
