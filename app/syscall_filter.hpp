#pragma once

namespace handler {

// Installs a seccomp filter that lets through only the system calls a run
// makes (checked together with the architecture) and kills the whole process
// on any other. Needs no_new_privs or CAP_SYS_ADMIN. Returns false, changing
// nothing, where the kernel refuses the filter or the architecture has no
// allow-list here.
bool InstallSyscallFilter() noexcept;

}  // namespace handler
