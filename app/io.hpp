#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "watchdog/types/bytes.hpp"
#include "watchdog/types/error.hpp"

namespace handler {

// Appends everything `fd` yields up to end of file to `out`. Past a first
// small chunk, a regular file sizes the buffer from what it holds; anything
// else grows it geometrically; either way its pages are made present a step
// ahead of the reads, where the kernel can. An interrupted read is retried and a
// non-blocking descriptor with nothing yet is waited on. On failure `out`
// keeps what was read; the error holds the system's reason.
watchdog::types::Error ReadAll(int fd, watchdog::types::Bytes& out);
// The same, calling `after_read` after each read that added bytes to `out`,
// while they are still in cache.
watchdog::types::Error ReadAll(int fd, watchdog::types::Bytes& out,
                               const std::function<void()>& after_read);

// The whole content of the regular file at `path` (symbolic links followed);
// errors read "open <path>: <reason>" or "read <path>: <reason>". Anything
// else (a FIFO, a device, a socket) is refused before a byte is read, with
// the reason "not a regular file"; a directory's reason is "is a directory".
[[nodiscard]] std::pair<watchdog::types::Bytes, watchdog::types::Error> ReadFile(const char* path);

// Writes all of `data` to `fd`; the error holds the system's reason, or
// "short write" when a write took nothing and gave no reason.
watchdog::types::Error WriteAll(int fd, std::string_view data);

}  // namespace handler
