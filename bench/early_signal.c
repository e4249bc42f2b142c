// SPDX-License-Identifier: Apache-2.0
/* How long after exec a signal still ends the handler before main ignores
 * it: early_signal HANDLER SIGNAL RUNS MAX_US starts the handler RUNS times
 * (posix_spawn returns once the child has executed it), sends SIGNAL after a
 * random wait of up to MAX_US microseconds, and prints, in 16 steps of that
 * span, how many sends ended the run by that signal. The handler's input is
 * an empty pipe, closed after the send; its output goes to /dev/null. */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kSteps = 16 };

/* The delays, the same in every run so that runs compare: xorshift64 from a
 * fixed start, as a fraction of 1. */
static double nextFraction(unsigned long long* state) {
  *state ^= *state << 13U;
  *state ^= *state >> 7U;
  *state ^= *state << 17U;
  return (double)(*state >> 11U) / (double)(1ULL << 53U);
}

static double microseconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec * 1e6 + (double)now.tv_nsec / 1e3;
}

/* One run, the signal sent `delay` microseconds after exec: whether it
 * ended the run; -1 where the handler could not be started. */
static int endedBy(char* handler, int signal, double delay) {
  int input[2];
  if (pipe(input) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, input[1]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {handler, NULL};
  char* envp[] = {NULL};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, handler, &actions, NULL, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  if (spawned != 0) {
    close(input[1]);
    return -1;
  }
  const double start = microseconds();
  while (microseconds() - start < delay) {
  }
  kill(pid, signal);
  close(input[1]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    (void)fprintf(stderr, "usage: early_signal HANDLER SIGNAL RUNS MAX_US\n");
    return 2;
  }
  const int signal = (int)strtol(argv[2], NULL, 10);
  const int runs = (int)strtol(argv[3], NULL, 10);
  const double span = strtod(argv[4], NULL);
  int ended[kSteps] = {0};
  int sent[kSteps] = {0};
  int total = 0;
  unsigned long long state = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < runs; ++i) {
    const double delay = span * nextFraction(&state);
    const int step = delay * kSteps / span < kSteps ? (int)(delay * kSteps / span) : kSteps - 1;
    const int outcome = endedBy(argv[1], signal, delay);
    if (outcome < 0) {
      (void)fprintf(stderr, "early_signal: cannot run %s\n", argv[1]);
      return 1;
    }
    sent[step] += 1;
    ended[step] += outcome;
    total += outcome;
  }
  printf("signal %d: %d of %d sends within %.0f us of exec ended the run\n", signal, total, runs,
         span);
  for (int step = 0; step < kSteps; ++step) {
    printf("  %4.0f-%4.0f us: %d of %d\n", step * span / kSteps, (step + 1) * span / kSteps,
           ended[step], sent[step]);
  }
  return 0;
}
