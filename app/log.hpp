// SPDX-License-Identifier: Apache-2.0
// The log on standard error: one stamped line per message, and fatal reports.
#pragma once

#include <cstddef>
#include <string_view>

namespace handler {

// Loads the local time zone (TZ, else /etc/localtime) that every line's time
// is given in, once and before the process is confined: no zone file is
// opened afterwards.
void LoadLogZone() noexcept;

// Writes one line to standard error: local date and time
// ("2006/01/02 15:04:05 "), the message, and a line feed unless the message
// already ends with one. A line that cannot be written is dropped.
void Log(std::string_view message);

// Logs `message` and ends the process at once with status 1.
[[noreturn]] void Fatal(std::string_view message);

// The longest message FatalWithoutAllocating writes whole.
inline constexpr std::size_t kMaxUnallocatedMessage = 128;

// Fatal for a signal handler, which may have interrupted the heap's own code:
// the line is built in place and nothing is allocated. A longer message is
// cut to kMaxUnallocatedMessage bytes; the time zone is the one the last
// Log or LoadLogZone loaded.
[[noreturn]] void FatalWithoutAllocating(std::string_view message) noexcept;

}  // namespace handler
