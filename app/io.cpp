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
#include "app/read_into.hpp"

namespace handler {

using watchdog::types::Bytes;
using watchdog::types::Error;
using watchdog::types::ErrorKind;
using watchdog::types::RequestReader;

namespace {

// Where the buffer of an input that outgrew the first chunk goes: pages of
// its own (the buffer maps from 1 MiB on), which grow by remapping and can be
// made present ahead of the reads.
constexpr std::size_t kLargeStart = std::size_t{1} << 20U;

}  // namespace

namespace reading {

std::size_t NextRoom(int fd, std::size_t full, bool& asked) {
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

std::size_t PresentAhead::room(std::span<char> room, std::size_t size) noexcept {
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

int WaitFor(int fd, short events) noexcept {
  pollfd watched{fd, events, 0};
  while (poll(&watched, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool IsTerminal(int fd) noexcept {
  struct stat status {};
  return StatDescriptor(fd, status) == 0 && S_ISCHR(status.st_mode);
}

}  // namespace reading

Error ReadAll(int fd, Bytes& out) {
  BytesSink sink(out);
  return ReadInto(fd, sink);
}

Error ReadAll(int fd, RequestReader& reader) { return ReadInto(fd, reader); }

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
      if (const int failed = reading::WaitFor(fd, POLLOUT)) return failed;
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
