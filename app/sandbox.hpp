// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

namespace handler {

// Run first in main, before the reader is started: makes the
// process non-dumpable (no core dump, no ptrace by the same user), sets
// no_new_privs, closes every descriptor above standard error that the host
// left open, and loads the log's time zone (TZ, else /etc/localtime), so
// that nothing needs a path once the process is confined. Best effort:
// whatever the kernel refuses is skipped silently.
void PrepareToConfine() noexcept;

// Each restricts its process to the system calls of its part of the run
// (seccomp), unless built without the sandbox, and returns whether the filter
// is in place; where the kernel refuses it the run goes on unconfined, with
// the same outcome.
// The reader's, before it reads a byte.
bool ConfineReader() noexcept;
// The judge's, once the secret is digested: `reader` the reader's process.
bool ConfineJudge(pid_t reader) noexcept;

}  // namespace handler
