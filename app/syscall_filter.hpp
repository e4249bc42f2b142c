// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace handler {

// Installs a seccomp filter that lets through only the system calls a
// confined run makes (checked together with the architecture, some with
// their arguments: no call that names a path, no executable memory, resource
// limits only read and only of this process, signals only abort()'s to
// itself) and kills the whole process on any other. Needs no_new_privs or
// CAP_SYS_ADMIN. Returns false, changing nothing, where the kernel refuses the
// filter or the architecture has no allow-list here.
bool InstallSyscallFilter() noexcept;

}  // namespace handler
