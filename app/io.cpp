#include "app/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/errno_text.hpp"

namespace handler {
namespace {

constexpr std::size_t kFirstChunk = std::size_t{64} << 10U;

}  // namespace

Error ReadAll(int fd, Bytes& out) {
  std::size_t wanted = out.size() + kFirstChunk;
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0) {
    // One byte more than the file holds, so end of file shows without growing.
    wanted = out.size() + static_cast<std::size_t>(status.st_size) + 1;
  }
  if (!out.reserve(wanted)) return Error{ErrnoText(ENOMEM)};
  for (;;) {
    if (out.size() == out.capacity() && !out.reserve(out.capacity() * 2)) {
      return Error{ErrnoText(ENOMEM)};
    }
    const ssize_t got = read(fd, out.data() + out.size(), out.capacity() - out.size());
    if (got > 0) {
      out.resize(out.size() + static_cast<std::size_t>(got));
    } else if (got == 0) {
      return {};
    } else if (errno != EINTR) {
      return Error{ErrnoText(errno)};
    }
  }
}

std::pair<Bytes, Error> ReadFile(const char* path) {
  Bytes content;
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return {std::move(content), Error{"open " + std::string(path) + ": " + ErrnoText(errno)}};
  Error error = ReadAll(fd, content);
  close(fd);
  if (error) {
    content.wipe();
    error.message = "read " + std::string(path) + ": " + error.message;
  }
  return {std::move(content), std::move(error)};
}

Error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = write(fd, data.data(), data.size());
    if (put >= 0) {
      data.remove_prefix(static_cast<std::size_t>(put));
    } else if (errno != EINTR) {
      return Error{ErrnoText(errno)};
    }
  }
  return {};
}

}  // namespace handler
