// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace test_support {

// Makes this process, and whatever it executes from now on, get `error`
// (ENOSYS as a kernel before 5.9 answers, EPERM as a container's seccomp
// profile older than the call does) from every close_range: a seccomp filter
// of the test's own, which stays across exec. Sets no_new_privs; false when
// the filter cannot be installed.
bool RefuseCloseRange(int error);

}  // namespace test_support
