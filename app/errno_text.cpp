#include "app/errno_text.hpp"

#include <cstring>

#include "watchdog/types/ascii.hpp"

namespace handler {

std::string ErrnoText(int error) {
  std::string text = std::strerror(error);
  for (char& ch : text) ch = watchdog::types::ToLowerAscii(ch);
  return text;
}

}  // namespace handler
