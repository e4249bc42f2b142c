// SPDX-License-Identifier: Apache-2.0
// The system's reason for a failed call, as the program's messages word it.
#pragma once

#include <string>

namespace handler {

// The operating system's reason for `error`, in lower case
// ("no such file or directory").
std::string ErrnoText(int error);

}  // namespace handler
