#include "app/errno_text.hpp"

#include <cstring>

namespace handler {

std::string ErrnoText(int error) {
  std::string text = std::strerror(error);
  // The C locale's texts are ASCII: only their capitals change.
  for (char& ch : text) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return text;
}

}  // namespace handler
