// SPDX-License-Identifier: Apache-2.0
// Start-up hardening: not dumpable, no_new_privs, inherited descriptors closed.
#include "app/sandbox.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>

#include "app/log.hpp"

namespace handler {
namespace {

// The descriptor a name in /proc/self/fd stands for; -1 for "." and "..".
int descriptorNamed(const char* name) noexcept {
  if (*name == '\0') return -1;
  int fd = 0;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9' || fd > (INT_MAX - 9) / 10) return -1;
    fd = fd * 10 + (*name - '0');
  }
  return fd;
}

// Closes every descriptor above standard error that /proc/self/fd lists,
// until a pass finds none; false where the list cannot be read, or is not
// the kernel's: a directory of another file system mounted over /proc, or
// over this process's fd folder, may list nothing that is open.
bool closeListed() noexcept {
  const int dir = static_cast<int>(
      syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir < 0) return false;
  struct statfs where {};
  if (fstatfs(dir, &where) != 0 || where.f_type != PROC_SUPER_MAGIC) {
    close(dir);
    return false;
  }
  alignas(dirent64) char entries[4096];
  for (bool closed = true; closed;) {
    closed = false;
    if (lseek(dir, 0, SEEK_SET) != 0) break;
    long got = 0;
    while ((got = syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0) {
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
        at += entry->d_reclen;
        const int fd = descriptorNamed(entry->d_name);
        // close frees the number whatever it returns, but for one not open.
        if (fd > STDERR_FILENO && fd != dir && (close(fd) == 0 || errno != EBADF)) closed = true;
      }
    }
    if (got < 0) {
      close(dir);
      return false;
    }
  }
  close(dir);
  return true;
}

// Whatever the host let this process inherit is nothing a fault in the
// parser should find open. close_range where the kernel has it (5.9 on) and
// a container's profile lets it through; else each descriptor /proc lists;
// else every number below the hard descriptor limit, above which nothing
// can be opened (one the host opened before lowering that limit stays open:
// the reader's filter kills any use of it).
void closeInherited() noexcept {
  if (close_range(STDERR_FILENO + 1, UINT_MAX, 0) == 0 || closeListed()) return;
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return;
  const rlim_t end = files.rlim_max < INT_MAX ? files.rlim_max : INT_MAX;
  for (rlim_t fd = STDERR_FILENO + 1; fd < end; ++fd) close(static_cast<int>(fd));
}

}  // namespace

void PrepareToConfine() noexcept {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // An unprivileged seccomp filter needs it.
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  closeInherited();
  LoadLogZone();
}

}  // namespace handler
