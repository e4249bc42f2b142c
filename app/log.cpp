// SPDX-License-Identifier: Apache-2.0
// The log on standard error: the stamp, the line, and the report a signal handler may make.
#include "app/log.hpp"

#include <unistd.h>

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
// zone was loaded by LoadLogZone.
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

// The stamp, `message` and a line feed unless it ends with one, into `out`,
// which has room for them all; the length of the line.
std::size_t putLine(char* out, std::string_view message) noexcept {
  putStamp(out);
  message.copy(out + kStampSize, message.size());
  std::size_t end = kStampSize + message.size();
  if (out[end - 1] != '\n') out[end++] = '\n';
  return end;
}

}  // namespace

// glibc keeps the zone it reads here; localtime_r reuses it. Every run logs,
// so this is no extra work.
void LoadLogZone() noexcept { tzset(); }

void Log(std::string_view message) {
  // The zone that LoadLogZone loaded: no zone file is looked at again.
  // Every line but a long error's is built on the stack: the judge then
  // writes to no heap page after the fork, each of which would be copied.
  if (message.size() <= kMaxUnallocatedMessage) {
    char line[kStampSize + kMaxUnallocatedMessage + 1];
    static_cast<void>(WriteAllErrno(STDERR_FILENO, {line, putLine(line, message)}));
    return;
  }
  std::string line(kStampSize + message.size() + 1, ' ');
  line.resize(putLine(line.data(), message));
  static_cast<void>(WriteAll(STDERR_FILENO, line));
}

void Fatal(std::string_view message) {
  Log(message);
  _exit(1);
}

void FatalWithoutAllocating(std::string_view message) noexcept {
  char line[kStampSize + kMaxUnallocatedMessage + 1];
  const std::string_view cut = message.substr(0, kMaxUnallocatedMessage);
  static_cast<void>(WriteAllErrno(STDERR_FILENO, {line, putLine(line, cut)}));
  _exit(1);
}

}  // namespace handler
