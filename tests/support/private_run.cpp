// SPDX-License-Identifier: Apache-2.0
// A private /run holding the secret, in a mount namespace of its own.
#include "tests/support/private_run.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/kernel_ids.hpp"
#include "tests/support/write_all.hpp"

namespace test_support {
namespace {

// Reads errno, so call it straight after the failing call, before anything else can overwrite it.
std::string failed(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

// A user namespace in which this user is root, and a mount namespace in it.
std::optional<std::string> enterUserNamespace() {
  // Both ids are read before unshare: in the new namespace they would show as the overflow id
  // until the maps are written.
  const uid_t uid = KernelUid();
  const gid_t gid = KernelGid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return failed("unshare user namespace");
  // The order matters: without privilege, the kernel refuses a gid_map write until setgroups is
  // denied. Each map covers one id; for uid 1000, "0 1000 1" makes it 0 inside.
  if (!WriteFile("/proc/self/setgroups", "deny") ||
      !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return "cannot map the user namespace";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> EnterPrivateRun(const PrivateRunOptions& options) {
  if (unshare(CLONE_NEWNS) != 0) {
    // Root that is refused gets the error even with the fallback on. KernelUid() leaves errno as
    // unshare set it.
    if (!options.user_namespace_fallback || KernelUid() == 0) return failed("unshare");
    if (auto why = enterUserNamespace()) return why;
  }
  // Must precede the mounts below, which would otherwise propagate out through a shared /.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return failed("make / private");
  }
  if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) return failed("mount tmpfs on /run");
  // The source path is resolved after the tmpfs covers /run, so a zone file under the old /run is
  // not found.
  if (options.localtime &&
      mount(options.localtime->c_str(), "/etc/localtime", nullptr, MS_BIND, nullptr) != 0) {
    return failed("bind /etc/localtime");
  }
  if (options.secret_folder) {
    if (mkdir("/run/secrets", 0755) != 0) return failed("mkdir /run/secrets");
    const char* path = "/run/secrets/secret_api_key";
    // chmod sets the mode exactly, whatever the umask.
    if (options.secret &&
        (!WriteFile(path, *options.secret) || chmod(path, options.secret_mode) != 0)) {
      return failed("write secret");
    }
  }
  if (options.beside_secret_folder && !WriteFile("/run/outside", *options.beside_secret_folder)) {
    return failed("write /run/outside");
  }
  return std::nullopt;
}

}  // namespace test_support
