#include "app/log.hpp"

#include <unistd.h>

#include <ctime>
#include <string>

#include "app/io.hpp"

namespace handler {
namespace {

void appendDigits(std::string& out, int value, int width) {
  std::string digits(static_cast<std::size_t>(width), '0');
  for (int i = width - 1; i >= 0 && value > 0; --i, value /= 10) {
    digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
  }
  out += digits;
}

}  // namespace

void Log(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The zone that PrepareToConfine loaded: no zone file is looked at again.
  localtime_r(&now, &local);

  std::string line;
  line.reserve(21 + message.size());
  appendDigits(line, local.tm_year + 1900, 4);
  line += '/';
  appendDigits(line, local.tm_mon + 1, 2);
  line += '/';
  appendDigits(line, local.tm_mday, 2);
  line += ' ';
  appendDigits(line, local.tm_hour, 2);
  line += ':';
  appendDigits(line, local.tm_min, 2);
  line += ':';
  appendDigits(line, local.tm_sec, 2);
  line += ' ';
  line += message;
  if (line.back() != '\n') line += '\n';
  static_cast<void>(WriteAll(STDERR_FILENO, line));
}

void Fatal(std::string_view message) {
  Log(message);
  _exit(1);
}

}  // namespace handler
