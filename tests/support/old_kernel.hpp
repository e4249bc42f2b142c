// SPDX-License-Identifier: Apache-2.0
// A kernel that refuses a system call, played by a seccomp filter of the test's own.
#pragma once

namespace test_support {

// Makes this process, and whatever it executes from now on, get `error` from
// every system call `nr`, as an older kernel or a container's seccomp
// profile answers one it does not know: a seccomp filter of the test's own,
// which stays across exec. Sets no_new_privs; false when the filter cannot
// be installed.
bool RefuseCall(long nr, int error);

// close_range refused so: ENOSYS as a kernel before 5.9 answers, EPERM as a
// container profile older than the call does.
bool RefuseCloseRange(int error);

}  // namespace test_support
