// SPDX-License-Identifier: Apache-2.0
// The system's memory page size, for the program's own mappings.
#pragma once

#include <unistd.h>

#include <cstddef>

namespace handler {

// Asked once: the answer comes from the process's start-up data, not from a
// system call, and never changes.
inline std::size_t PageSize() noexcept {
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

}  // namespace handler
