// SPDX-License-Identifier: Apache-2.0
// What a run's start-up costs before it reads its input: PrepareToConfine,
// LoadSecret and InstallJudgeFilter timed in fresh child processes (the filter is per
// process), with a secret in a private /run. Prints the median; then each
// filter's install alone, in fresh children too, which is what the kernel
// spends converting and compiling it.
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/sandbox.hpp"
#include "app/secret.hpp"
#include "app/syscall_filter.hpp"
#include "tests/support/private_run.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Timing {
  double seconds = 0;
  bool seccomp = false;
};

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
  std::vector<double> times;
  bool seccomp = false;
  for (int i = 0; i < runs; ++i) {
    int report[2];
    if (pipe(report) != 0) return 1;
    const pid_t pid = fork();
    if (pid == 0) {
      // Descriptors above standard error do not survive PrepareToConfine.
      if (dup2(report[1], STDOUT_FILENO) != STDOUT_FILENO) _exit(1);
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
    if (!got || timing.seconds < 0) return 1;
    times.push_back(timing.seconds);
    seccomp = timing.seccomp;
  }
  std::sort(times.begin(), times.end());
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
