// SPDX-License-Identifier: Apache-2.0
#include "app/sandbox.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <climits>
#include <ctime>

#include "app/syscall_filter.hpp"

#ifndef HANDLER_SANDBOX
#define HANDLER_SANDBOX 1
#endif

namespace handler {

void PrepareToConfine() noexcept {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // An unprivileged seccomp filter needs it.
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  // Whatever the host let this process inherit is nothing a fault in the
  // parser should find open. Kernels before 5.9 refuse: left as it is.
  close_range(STDERR_FILENO + 1, UINT_MAX, 0);
  // glibc keeps the zone it reads here; the log's localtime_r reuses it, so
  // no zone file is opened once the process is confined. Every run logs, so
  // this is no extra work.
  tzset();
}

// A plain if: both branches stay compiled.
bool ConfineReader() noexcept {
  if (HANDLER_SANDBOX == 0) return false;
  return InstallReaderFilter();
}

bool ConfineJudge(pid_t reader) noexcept {
  if (HANDLER_SANDBOX == 0) return false;
  return InstallJudgeFilter(reader);
}

}  // namespace handler
