#pragma once

#include <string_view>

namespace handler {

// Writes one line to standard error: local date and time
// ("2006/01/02 15:04:05 "), the message, and a line feed unless the message
// already ends with one. A line that cannot be written is dropped.
void Log(std::string_view message);

// Logs `message` and ends the process at once with status 1.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace handler
