// SPDX-License-Identifier: Apache-2.0
// The filters as a HANDLER_SANDBOX_LOG build makes them: a call they forbid
// is let through, and the kernel logs it with its number.
#include <linux/audit.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "app/syscall_filter.hpp"

namespace {

// The child's exit status when this process can take no filter (qemu-user
// takes none).
constexpr int kNoFilter = 77;

// Starts a child that confines itself as the reader does and then asks
// getppid, which the reader's filter forbids; it exits 0 when the call ran
// and answered. Returns its pid and its status.
std::pair<pid_t, int> forbiddenCallInTheReader() {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !handler::InstallReaderFilter()) {
      _exit(kNoFilter);
    }
    _exit(syscall(SYS_getppid) == parent ? 0 : 2);
  }
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  return {pid, status};
}

TEST(SandboxLog, ForbiddenCallIsLetThrough) {
  const auto [pid, status] = forbiddenCallInTheReader();
  ASSERT_GT(pid, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoFilter) {
    GTEST_SKIP() << "no seccomp filter can be installed here";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << (WIFSIGNALED(status) ? " (killed)" : "");
}

// Whether the kernel logs calls let through by SECCOMP_RET_LOG.
bool kernelLogsLetThrough() {
  std::ifstream logged("/proc/sys/kernel/seccomp/actions_logged");
  std::string action;
  while (logged >> action) {
    if (action == "log") return true;
  }
  return false;
}

// The kernel's audit records as they are made, every one (its text log
// limits their rate): a socket of the audit log's read-only group, which
// takes CAP_AUDIT_READ. -1, with errno, where it cannot be had.
int auditRecords() {
  const int audit = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_AUDIT);
  if (audit < 0) return -1;
  sockaddr_nl group{};
  group.nl_family = AF_NETLINK;
  group.nl_groups = 1U << (AUDIT_NLGRP_READLOG - 1);
  if (bind(audit, reinterpret_cast<const sockaddr*>(&group), sizeof group) != 0) {
    const int error = errno;
    close(audit);
    errno = error;
    return -1;
  }
  return audit;
}

// Whether `audit` brings, within a few seconds, the seccomp record of
// `pid`'s call `nr` let through (SECCOMP_RET_LOG is 0x7ffc0000).
bool loggedIn(int audit, pid_t pid, long nr) {
  const std::string who = " pid=" + std::to_string(pid) + " ";
  const std::string call = " syscall=" + std::to_string(nr) + " ";
  alignas(nlmsghdr) char message[8192];
  pollfd ready{audit, POLLIN, 0};
  // Other processes' records may keep coming: a few seconds in all.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (auto now = std::chrono::steady_clock::now(); now < until;
       now = std::chrono::steady_clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    if (poll(&ready, 1, static_cast<int>(left.count()) + 1) != 1) break;
    const ssize_t got = recv(audit, message, sizeof message, 0);
    if (got < static_cast<ssize_t>(NLMSG_HDRLEN)) continue;
    const auto* header = reinterpret_cast<const nlmsghdr*>(message);
    if (header->nlmsg_type != AUDIT_SECCOMP) continue;
    const std::string text(static_cast<const char*>(NLMSG_DATA(header)),
                           static_cast<std::size_t>(got) - NLMSG_HDRLEN);
    if (text.find(who) != std::string::npos && text.find(call) != std::string::npos &&
        text.find("code=0x7ffc0000") != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(SandboxLog, ForbiddenCallIsLoggedWithItsNumber) {
  if (!kernelLogsLetThrough()) {
    GTEST_SKIP() << "the kernel logs no call let through (actions_logged lacks \"log\")";
  }
  const int audit = auditRecords();
  if (audit < 0) {
    GTEST_SKIP() << "the kernel's audit records cannot be read here (CAP_AUDIT_READ): "
                 << std::strerror(errno);
  }
  const auto [pid, status] = forbiddenCallInTheReader();
  if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == kNoFilter) {
    close(audit);
    GTEST_SKIP() << "no seccomp filter can be installed here";
  }
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(loggedIn(audit, pid, SYS_getppid))
      << "no audit record of getppid (" << SYS_getppid << ") let through";
  close(audit);
}

}  // namespace
