// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace handler {

// Run first in main, before the secret or any input is read: makes the
// process non-dumpable (no core dump, no ptrace by the same user), sets
// no_new_privs, closes every descriptor above standard error that the host
// left open, and loads the log's time zone (TZ, else /etc/localtime), so
// that nothing needs a path once the process is confined. Best effort:
// whatever the kernel refuses is skipped silently.
void PrepareToConfine() noexcept;

// Run once the secret is digested, before any input is read: restricts the
// process to the system calls of the run (seccomp), unless built without
// the sandbox. Returns whether the filter is in place; where the kernel
// refuses it the run goes on unconfined, with the same outcome.
bool Confine() noexcept;

}  // namespace handler
