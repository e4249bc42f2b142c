// SPDX-License-Identifier: Apache-2.0
// The system's reason for a failed call, in lower case.
#include "app/errno_text.hpp"

#include <cctype>
#include <cstring>

namespace handler {

std::string ErrnoText(int error) {
  std::string text = std::strerror(error);
  // The program never sets a locale: in "C", tolower touches ASCII letters only.
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

}  // namespace handler
