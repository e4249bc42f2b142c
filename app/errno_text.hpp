// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace handler {

// The operating system's reason for `error`, in lower case
// ("no such file or directory").
std::string ErrnoText(int error);

}  // namespace handler
