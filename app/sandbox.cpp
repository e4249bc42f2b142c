#include "app/sandbox.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "app/handle.hpp"
#include "app/syscall_filter.hpp"

#ifndef HANDLER_SANDBOX
#define HANDLER_SANDBOX 1
#endif

namespace handler {
namespace {

constexpr const char* kSecretFolder = "/run/secrets";
static_assert(std::string_view(kSecretPath).starts_with("/run/secrets/"),
              "the Landlock rule allows reading beneath the secret's folder");

constexpr std::uint64_t kReadFile = LANDLOCK_ACCESS_FS_READ_FILE;
constexpr std::uint64_t kReadDir = LANDLOCK_ACCESS_FS_READ_DIR;

// A ruleset that handles every file-system access right the kernel knows
// (what is handled and not allowed by a rule is denied): the newest set
// first, one right fewer for each older ABI (IOCTL_DEV from 5, TRUNCATE from
// 3, REFER from 2), which answers EINVAL to rights it does not know. -1
// where there is no Landlock (ENOSYS, EOPNOTSUPP).
int createRuleset() noexcept {
  for (unsigned rights = 16; rights >= 13; --rights) {
    const landlock_ruleset_attr attributes{(std::uint64_t{1} << rights) - 1};
    const long ruleset = syscall(__NR_landlock_create_ruleset, &attributes, sizeof attributes, 0);
    if (ruleset >= 0) return static_cast<int>(ruleset);
    if (errno != EINVAL) break;
  }
  return -1;
}

// Allows `access` on `path` and beneath it (a rule on a file may hold file
// rights only). False when the path cannot be opened (missing) or the kernel
// refuses the rule.
bool allowBeneath(int ruleset, const char* path, std::uint64_t access) noexcept {
  const int fd = open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  landlock_path_beneath_attr rule{access, fd};
  const bool added =
      syscall(__NR_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
  close(fd);
  return added;
}

// Reading beneath the secret's folder, nothing else.
bool restrictFileSystem() noexcept {
  const int ruleset = createRuleset();
  if (ruleset < 0) return false;
  // Beneath the folder, so that a secret missing now still reads "no such
  // file" and a directory in its place "is a directory". Without the folder
  // that cannot be had: no Landlock layer at all.
  bool restricted = allowBeneath(ruleset, kSecretFolder, kReadFile | kReadDir);
  if (restricted) {
    // The secret itself, should it be a link to a file elsewhere (as
    // mounted secrets often are). A directory there needs kReadDir too.
    struct stat link {};
    struct stat target {};
    if (lstat(kSecretPath, &link) == 0 && S_ISLNK(link.st_mode) &&
        stat(kSecretPath, &target) == 0) {
      allowBeneath(ruleset, kSecretPath,
                   S_ISDIR(target.st_mode) ? kReadFile | kReadDir : kReadFile);
    }
    restricted = syscall(__NR_landlock_restrict_self, ruleset, 0) == 0;
  }
  close(ruleset);
  return restricted;
}

}  // namespace

SandboxLayers EnterSandbox() noexcept {
  SandboxLayers layers;
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Landlock and an unprivileged seccomp filter both need it.
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  // The log's time zone, read now (TZ, else /etc/localtime): glibc keeps it,
  // so no zone file needs to be readable once the process is confined. Every
  // run logs, so this is no extra work.
  tzset();
  if (HANDLER_SANDBOX != 0) {  // a plain if: both branches stay compiled
    layers.landlock = restrictFileSystem();
    layers.seccomp = InstallSyscallFilter();
  }
  return layers;
}

void KeepOutOfDumpsAndSwap(const char* data, std::size_t size) noexcept {
  if (size == 0) return;
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(data) + size;
  const std::size_t length = (end - first + page - 1) & ~(page - 1);
  void* const start = reinterpret_cast<void*>(first);  // NOLINT(performance-no-int-to-ptr)
  madvise(start, length, MADV_DONTDUMP);
  // Over RLIMIT_MEMLOCK this fails with ENOMEM: the secret may then be swapped.
  mlock(start, length);
}

}  // namespace handler
