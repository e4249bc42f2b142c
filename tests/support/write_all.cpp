// SPDX-License-Identifier: Apache-2.0
// The tests' own writing of whole streams and files.
#include "tests/support/write_all.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace test_support {

// Hands the data to write until none is left, cutting off what a call took so that a short write
// resumes where it stopped; WriteFile puts a file's content through the same loop.
bool WriteFully(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = write(fd, data.data(), data.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

bool WriteFile(const char* path, std::string_view content) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = WriteFully(fd, content);
  // close stands first in the test, so the descriptor is released even after a failed write.
  return close(fd) == 0 && written;
}

}  // namespace test_support
