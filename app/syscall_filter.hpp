// SPDX-License-Identifier: Apache-2.0
// The seccomp filters of the reader and the judge.
#pragma once

#include <sys/types.h>

namespace handler {

// The seccomp filters of the two processes of a run. Each lets through only
// the system calls its process makes (checked together with the
// architecture, most with their arguments: no call that names a path, no
// executable memory, descriptors and processes only those of the run) and
// kills the whole process on any other. Each needs no_new_privs or
// CAP_SYS_ADMIN, and returns false, changing nothing, where the kernel refuses
// the filter, the architecture has no allow-list here, or the build has no
// sandbox (HANDLER_SANDBOX off): the run then goes on unconfined, with the
// same outcome.

// The reader's: standard input read, its memory and its private stack, its
// own stack-overflow handler, exit. It writes to no descriptor.
bool InstallReaderFilter() noexcept;

// The judge's: the reader `reader` reaped, standard output and error
// written, the clock, exit. It reads no descriptor.
bool InstallJudgeFilter(pid_t reader) noexcept;

}  // namespace handler
