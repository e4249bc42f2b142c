// SPDX-License-Identifier: Apache-2.0
#include "app/log.hpp"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "app/io.hpp"

namespace handler {
namespace {

// "2006/01/02 15:04:05 ": the local date and time a line starts with.
constexpr std::size_t kStampSize = 20;

void putDigits(char* out, int value, int width) noexcept {
  for (int i = width - 1; i >= 0; --i, value /= 10) {
    out[i] = static_cast<char>('0' + value % 10);
  }
}

// Writes the stamp of this moment into `out`. Nothing here allocates: the
// zone was loaded by an earlier tzset.
void putStamp(char* out) noexcept {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  putDigits(out, local.tm_year + 1900, 4);
  out[4] = '/';
  putDigits(out + 5, local.tm_mon + 1, 2);
  out[7] = '/';
  putDigits(out + 8, local.tm_mday, 2);
  out[10] = ' ';
  putDigits(out + 11, local.tm_hour, 2);
  out[13] = ':';
  putDigits(out + 14, local.tm_min, 2);
  out[16] = ':';
  putDigits(out + 17, local.tm_sec, 2);
  out[19] = ' ';
}

}  // namespace

void Log(std::string_view message) {
  // The zone that PrepareToConfine loaded: no zone file is looked at again.
  std::string line(kStampSize, ' ');
  line.reserve(kStampSize + message.size() + 1);
  putStamp(line.data());
  line += message;
  if (line.back() != '\n') line += '\n';
  static_cast<void>(WriteAll(STDERR_FILENO, line));
}

void Fatal(std::string_view message) {
  Log(message);
  _exit(1);
}

void FatalWithoutAllocating(std::string_view message) noexcept {
  char line[kStampSize + kMaxUnallocatedMessage + 1];
  putStamp(line);
  const std::size_t length = std::min(message.size(), kMaxUnallocatedMessage);
  message.copy(line + kStampSize, length);
  std::size_t end = kStampSize + length;
  if (line[end - 1] != '\n') line[end++] = '\n';
  static_cast<void>(WriteAllErrno(STDERR_FILENO, {line, end}));
  _exit(1);
}

}  // namespace handler
