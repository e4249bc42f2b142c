// SPDX-License-Identifier: Apache-2.0
// Reading and writing whole streams, as the two processes meet them.
#pragma once

#include <sys/stat.h>

#include <string_view>

#include "watchdog/types/types.hpp"

namespace handler {

// A large input through a pipe crosses in one wake-up of the writer per pipe
// buffer: 1 MiB (the unprivileged limit) instead of 64 KiB cuts them 16-fold.
// ReadAll widens a piped input to this size.
inline constexpr int kLargePipe = 1 << 20;

// Appends everything `fd` yields up to end of file to `out`. Past a first
// small chunk, a regular file sizes the buffer from what it holds; anything
// else grows it geometrically; either way its pages are made present a step
// ahead of the reads, where the kernel can. An interrupted read is retried and a
// non-blocking descriptor with nothing yet is waited on; EIO from a terminal
// (its hang-up) is the end of input. On failure `out`
// keeps what was read; the error holds the system's reason.
watchdog::types::Error ReadAll(int fd, watchdog::types::Bytes& out);
// The same into the reader's buffer, which decodes each read's bytes while
// they are still in cache.
watchdog::types::Error ReadAll(int fd, watchdog::types::RequestReader& reader);

// The kernel's fstat on a descriptor. glibc's fstat asks newfstatat with an
// empty path instead, a call the confined process may not make.
int StatDescriptor(int fd, struct stat& status) noexcept;

// Writes all of `data` to `fd`; the error holds the system's reason, or
// "short write" when a write took nothing and gave no reason. An interrupted
// write is retried and a non-blocking descriptor that is full is waited on.
watchdog::types::Error WriteAll(int fd, std::string_view data);

// What WriteAllErrno returns for a write that took nothing and gave no reason.
inline constexpr int kShortWrite = -1;

// WriteAll without allocating, so that a signal handler may use it: 0, the
// errno of the call that failed, or kShortWrite.
[[nodiscard]] int WriteAllErrno(int fd, std::string_view data) noexcept;

}  // namespace handler
