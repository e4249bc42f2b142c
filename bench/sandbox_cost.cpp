// SPDX-License-Identifier: Apache-2.0
// What a run's start-up costs before it reads its input: PrepareToConfine,
// LoadSecret and InstallJudgeFilter timed in fresh child processes (the filter is per
// process), with a secret in a private /run. Prints the median.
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
  return 0;
}
