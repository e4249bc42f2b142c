// SPDX-License-Identifier: Apache-2.0
// The loop that reads a whole stream into anything that hands out room at its
// end and takes the bytes read there: prepare(min_room) and commit(count), as
// the envelope reader does. ReadAll runs it over a Bytes or the reader; it is
// a template so that a test can run it over a sink of its own and watch each
// read, at no cost to the program.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

#include "app/errno_text.hpp"
#include "watchdog/types/types.hpp"

namespace handler {
namespace reading {

// Most requests and every secret fit here, and a block this small comes from
// the heap the process already has: no system call beyond the reads.
inline constexpr std::size_t kFirstChunk = std::size_t{16} << 10U;

// Room for what `fd` still holds once the buffer, `full` bytes, is full: the
// rest of a regular file (plus one byte, so that end of file shows without
// growing), else as much again, and at first up to at least 1 MiB. A pipe is
// widened on the way (if the kernel refuses, the reads are only smaller).
// `asked` says whether `fd` was looked at already.
std::size_t NextRoom(int fd, std::size_t full, bool& asked);

// Makes the pages of a large buffer present a step ahead of the reads, in one
// call per step: the kernel's copy out of a pipe or a file then lands on pages
// that exist and are still in cache, instead of taking a fault per page inside
// the copy. The step is 1 MiB (docs/performance.md: larger ones let the
// zeroed pages leave the cache first). Off for good where the kernel refuses
// (before 5.14 it does not know the advice): the reads then fault their pages
// in as always.
class PresentAhead {
 public:
  // From now on, once the buffer is on pages of its own.
  void start() noexcept {
    if (state_ == State::kWaiting) state_ = State::kOn;
  }

  // How much of `room`, the buffer's free end after `size` bytes read, the
  // next read may take: no further than the pages made present, when that
  // works.
  std::size_t room(std::span<char> room, std::size_t size) noexcept;

 private:
  static constexpr std::size_t kStep = std::size_t{1} << 20U;
  enum class State : std::uint8_t { kWaiting, kOn, kOff };
  State state_ = State::kWaiting;
  std::size_t ready_ = 0;  // the pages before this many bytes read are present
};

// A descriptor opened non-blocking has nothing to read yet, or no room to
// write: waits until it has (or its other end is gone). 0, or the reason
// the wait failed.
int WaitFor(int fd, short events) noexcept;

// A terminal, or another character device, which gives EIO once hung up;
// on a file EIO is a failed read.
bool IsTerminal(int fd) noexcept;

}  // namespace reading

// ReadAll's loop over `sink`.
template <typename Sink>
watchdog::types::Error ReadInto(int fd, Sink& sink) {
  using watchdog::types::Error;
  using watchdog::types::ErrorKind;
  std::span<char> room = sink.prepare(reading::kFirstChunk);
  if (room.empty()) return Error{ErrorKind::kOther, ErrnoText(ENOMEM)};
  std::size_t size = 0;  // bytes read
  bool asked = false;    // what kind of file `fd` is: only asked of large inputs
  reading::PresentAhead ahead;
  for (;;) {
    // No room left at hand (prepare(0) does not grow the buffer): room for
    // what `fd` may still hold.
    if (room.empty()) room = sink.prepare(0);
    if (room.empty()) {
      room = sink.prepare(reading::NextRoom(fd, size, asked));
      if (room.empty()) return Error{ErrorKind::kOther, ErrnoText(ENOMEM)};
      ahead.start();
    }
    const ssize_t got = read(fd, room.data(), ahead.room(room, size));
    if (got > 0) {
      const auto count = static_cast<std::size_t>(got);  // at most the room
      size += count;
      sink.commit(count);
      room = {};  // the room after it, asked for again
    } else if (got == 0 || (errno == EIO && reading::IsTerminal(fd))) {
      // End of file; or a terminal whose other side hung up, the end of its
      // input too. Whether what came is a whole envelope is the decoder's to say.
      return {};
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const int failed = reading::WaitFor(fd, POLLIN)) {
        return Error{ErrorKind::kOther, ErrnoText(failed)};
      }
    } else if (errno != EINTR) {
      return Error{ErrorKind::kOther, ErrnoText(errno)};
    }
  }
}

// A Bytes as such a sink.
class BytesSink {
 public:
  explicit BytesSink(watchdog::types::Bytes& out) noexcept : out_(out) {}

  std::span<char> prepare(std::size_t min_room) noexcept {
    if (out_.capacity() - out_.size() < min_room && !out_.reserve(out_.size() + min_room)) {
      return {};
    }
    return {out_.data() + out_.size(), out_.capacity() - out_.size()};
  }
  void commit(std::size_t count) noexcept {
    static_cast<void>(out_.setSize(out_.size() + count));  // within the room
  }

 private:
  watchdog::types::Bytes& out_;
};

}  // namespace handler
