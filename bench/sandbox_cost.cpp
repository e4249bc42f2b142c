// What entering the sandbox costs a run: EnterSandbox timed in fresh child
// processes (each layer is per process), with the secret's folder in place
// in a private /run, so that every layer is built. Prints the median.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/sandbox.hpp"
#include "tests/support/private_run.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Timing {
  double seconds = 0;
  handler::SandboxLayers layers;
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
  handler::SandboxLayers layers;
  for (int i = 0; i < runs; ++i) {
    int report[2];
    if (pipe(report) != 0) return 1;
    const pid_t pid = fork();
    if (pid == 0) {
      const Clock::time_point start = Clock::now();
      Timing timing;
      timing.layers = handler::EnterSandbox();
      timing.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      _exit(write(report[1], &timing, sizeof timing) == sizeof timing ? 0 : 1);
    }
    close(report[1]);
    Timing timing;
    const bool got = read(report[0], &timing, sizeof timing) == sizeof timing;
    close(report[0]);
    waitpid(pid, nullptr, 0);
    if (!got) return 1;
    times.push_back(timing.seconds);
    layers = timing.layers;
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "EnterSandbox, %d fresh processes: median %.1f us, 90th percentile %.1f us "
      "(Landlock %s, seccomp %s)\n",
      runs, times[times.size() / 2] * 1e6, times[times.size() * 9 / 10] * 1e6,
      layers.landlock ? "on" : "off", layers.seccomp ? "on" : "off");
  return 0;
}
