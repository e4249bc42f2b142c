// SPDX-License-Identifier: Apache-2.0
// What the process does before it is confined, so that it needs no path afterwards.
#pragma once

namespace handler {

// Run first in main, before the reader is started: makes the
// process non-dumpable (no core dump, no ptrace by the same user), sets
// no_new_privs, closes every descriptor above standard error that the host
// left open, and loads the log's time zone (TZ, else /etc/localtime), so
// that nothing needs a path once the process is confined. Best effort:
// whatever the kernel refuses is skipped silently.
void PrepareToConfine() noexcept;

}  // namespace handler
