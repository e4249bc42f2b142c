// SPDX-License-Identifier: Apache-2.0
// The tests' own writing of whole streams and files.
#pragma once

#include <string_view>

namespace test_support {

// Writes all of `data` to `fd`, retrying interrupted writes; false when a
// write fails (the reader went away) or takes nothing. Written apart from the
// program's own loop, so that the tests of that loop do not feed it with
// itself.
bool WriteFully(int fd, std::string_view data);

// Creates or truncates the file at `path` (mode 0644 less the umask) and
// writes `content` to it; false on any failure.
bool WriteFile(const char* path, std::string_view content);

}  // namespace test_support
