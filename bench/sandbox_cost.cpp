// SPDX-License-Identifier: Apache-2.0
// What a run's start-up costs before it reads its input: PrepareToConfine,
// LoadSecret and InstallJudgeFilter timed in fresh child processes (the filter is per
// process), with a secret in a private /run. Prints the median; then each
// filter's install alone, in fresh children too, which is what the kernel
// spends converting and compiling it.
//
// sandbox_cost RUNS --fallback HARD: the same where close_range is refused
// (ENOSYS) and there is no /proc, so that every number below the hard
// descriptor limit is closed, at a hard limit of 64 and of HARD; and what
// that costs a number, from the two medians.
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "app/sandbox.hpp"
#include "app/secret.hpp"
#include "app/syscall_filter.hpp"
#include "tests/support/old_kernel.hpp"
#include "tests/support/private_run.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Timing {
  double seconds = 0;
  bool seccomp = false;
};

// The sorted start-up times of `runs` fresh processes, and whether the
// filter took hold; with `hard`, each starts with close_range refused and
// that hard (and soft) descriptor limit. Nothing where a run failed.
struct Times {
  std::vector<double> times;
  bool seccomp = false;
};

std::optional<Times> timeRuns(int runs, rlim_t hard) {
  Times result;
  for (int i = 0; i < runs; ++i) {
    int report[2];
    if (pipe(report) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
      // Descriptors above standard error do not survive PrepareToConfine.
      if (dup2(report[1], STDOUT_FILENO) != STDOUT_FILENO) _exit(1);
      const rlimit files{hard, hard};
      if (hard > 0 &&
          (setrlimit(RLIMIT_NOFILE, &files) != 0 || !test_support::RefuseCloseRange(ENOSYS))) {
        _exit(1);
      }
      const Clock::time_point start = Clock::now();
      handler::PrepareToConfine();
      const auto [secret, unreadable] = handler::LoadSecret();
      Timing timing;
      timing.seccomp = handler::InstallJudgeFilter(getppid());
      // A secret that cannot be read shows as a negative time.
      timing.seconds =
          unreadable ? -1 : std::chrono::duration<double>(Clock::now() - start).count();
      _exit(write(STDOUT_FILENO, &timing, sizeof timing) == sizeof timing ? 0 : 1);
    }
    close(report[1]);
    Timing timing;
    const bool got = read(report[0], &timing, sizeof timing) == sizeof timing;
    close(report[0]);
    waitpid(pid, nullptr, 0);
    if (!got || timing.seconds < 0) return std::nullopt;
    result.times.push_back(timing.seconds);
    result.seccomp = timing.seccomp;
  }
  std::sort(result.times.begin(), result.times.end());
  return result;
}

double median(const Times& of) { return of.times[of.times.size() / 2]; }

// The median time `install` takes in a fresh child, of `runs`; negative
// where the filter was refused. The child reports through a page it shares
// with this process: the reader's filter lets it write to no descriptor.
template <typename Install>
double installTime(int runs, Install install) {
  void* page =
      mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return -1;
  auto* seconds = static_cast<volatile double*>(page);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    *seconds = -1;
    const pid_t pid = fork();
    if (pid == 0) {
      if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(1);
      const Clock::time_point start = Clock::now();
      if (install()) *seconds = std::chrono::duration<double>(Clock::now() - start).count();
      _exit(0);
    }
    waitpid(pid, nullptr, 0);
    const double taken = *seconds;
    if (taken < 0) break;
    times.push_back(taken);
  }
  munmap(page, sizeof(double));
  if (times.size() != static_cast<std::size_t>(runs)) return -1;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? static_cast<int>(std::strtol(argv[1], nullptr, 10)) : 2000;
  test_support::PrivateRunOptions options;
  options.secret = "k\n";
  if (auto why = test_support::EnterPrivateRun(options)) {
    static_cast<void>(
        std::fprintf(stderr, "sandbox_cost: a private /run needs root: %s\n", why->c_str()));
    return 1;
  }
  if (argc > 3 && std::string_view(argv[2]) == "--fallback") {
    const auto hard = static_cast<rlim_t>(std::strtoull(argv[3], nullptr, 10));
    if (umount2("/proc", MNT_DETACH) != 0) {
      static_cast<void>(
          std::fprintf(stderr, "sandbox_cost: unmount /proc: %s\n", std::strerror(errno)));
      return 1;
    }
    constexpr rlim_t kLow = 64;
    const std::optional<Times> low = timeRuns(runs, kLow);
    const std::optional<Times> high = timeRuns(runs, hard);
    if (!low || !high || hard <= kLow) {
      static_cast<void>(std::fprintf(
          stderr, "sandbox_cost: a run failed (a hard limit above 64 this user may set?)\n"));
      return 1;
    }
    std::printf(
        "close_range refused, no /proc, %d fresh processes: median %.1f us at a hard limit of "
        "%llu, %.1f us at %llu: %.1f ns a number\n",
        runs, median(*low) * 1e6, static_cast<unsigned long long>(kLow), median(*high) * 1e6,
        static_cast<unsigned long long>(hard),
        (median(*high) - median(*low)) * 1e9 / static_cast<double>(hard - kLow));
    return 0;
  }
  const std::optional<Times> plain = timeRuns(runs, 0);
  if (!plain) return 1;
  const std::vector<double>& times = plain->times;
  const bool seccomp = plain->seccomp;
  std::printf(
      "PrepareToConfine, LoadSecret and InstallJudgeFilter, %d fresh processes: median %.1f us, "
      "90th "
      "percentile %.1f us (seccomp %s)\n",
      runs, times[times.size() / 2] * 1e6, times[times.size() * 9 / 10] * 1e6,
      seccomp ? "on" : "off");
  // Interleaved, so that drift hits both alike.
  std::vector<double> reader;
  std::vector<double> judge;
  for (int round = 0; round < 5; ++round) {
    reader.push_back(installTime(runs / 5, [] { return handler::InstallReaderFilter(); }));
    judge.push_back(installTime(runs / 5, [] { return handler::InstallJudgeFilter(getppid()); }));
  }
  std::sort(reader.begin(), reader.end());
  std::sort(judge.begin(), judge.end());
  if (reader.front() < 0 || judge.front() < 0) {
    std::printf("InstallReaderFilter, InstallJudgeFilter: refused here\n");
  } else {
    std::printf(
        "InstallReaderFilter alone: median %.1f us; InstallJudgeFilter alone: median %.1f us "
        "(%d fresh processes each, 5 rounds)\n",
        reader[2] * 1e6, judge[2] * 1e6, runs / 5 * 5);
  }
  return 0;
}
