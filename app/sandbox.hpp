#pragma once

#include <cstddef>

namespace handler {

// Which confining layers the kernel accepted.
struct SandboxLayers {
  bool landlock = false;
  bool seccomp = false;
};

// Run first in main, before any input is read. Makes the process
// non-dumpable (no core dump, no ptrace by the same user) and sets
// no_new_privs; reads the log's time zone; then, unless built without the
// sandbox, restricts the file system to reading beneath the secret's folder
// (Landlock), and the system calls to the run's own (seccomp). Every
// step is best effort: whatever the kernel or the host refuses is skipped
// silently, and the run's outcome is the same.
SandboxLayers EnterSandbox() noexcept;

// Keeps the pages holding `size` bytes at `data` out of core dumps and, where
// RLIMIT_MEMLOCK allows, out of swap. Best effort, silently.
void KeepOutOfDumpsAndSwap(const char* data, std::size_t size) noexcept;

}  // namespace handler
