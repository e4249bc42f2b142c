// SPDX-License-Identifier: Apache-2.0
// The real user and group ids as the kernel holds them. A package build may
// run the tests under an LD_PRELOAD fakeroot, whose getuid() and getgid()
// answer 0 for a user without any privilege: what needs root asks the
// kernel, so that such a run skips those rows instead of failing them.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace test_support {

inline uid_t KernelUid() { return static_cast<uid_t>(syscall(SYS_getuid)); }
inline gid_t KernelGid() { return static_cast<gid_t>(syscall(SYS_getgid)); }

}  // namespace test_support
