// SPDX-License-Identifier: Apache-2.0
/* The floor of a confined run: the secret read first, then a seccomp filter
 * of a few calls, then standard input read whole, one log line and the
 * verdict. Static, no JSON. floor_split.c is the same cut in two processes
 * as the handler is. */
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// Runs in one process and in a fixed order: the secret is read, the filter installed, standard
// input read to its end, and the two lines written. The order matters because the filter allows
// neither open nor close. Only the two sizes reach the decision: if either is zero, the exit
// status is 1 and nothing is written.
#define ALLOW(nr) \
  BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (nr), 0, 1), BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)

static int confine(int reader) {
  // The call number is loaded once. Each ALLOW returns on a match or skips that return to reach
  // the next test, so a number that matches none falls through to the kill.
  struct sock_filter reading[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      ALLOW(__NR_read),
      ALLOW(__NR_mmap),
      ALLOW(__NR_mremap),
      ALLOW(__NR_munmap),
      ALLOW(__NR_brk),
      ALLOW(__NR_write),
      ALLOW(__NR_exit_group),
      ALLOW(__NR_wait4),
      ALLOW(__NR_clock_gettime),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
  };
  struct sock_filter judging[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      ALLOW(__NR_write),
      ALLOW(__NR_exit_group),
      ALLOW(__NR_wait4),
      ALLOW(__NR_clock_gettime),
      ALLOW(__NR_brk),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
  };
  struct sock_fprog program = {
      reader ? sizeof reading / sizeof reading[0] : sizeof judging / sizeof judging[0],
      reader ? reading : judging};
  (void)prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0);
}

static size_t read_whole(int fd, char** data) {
  size_t size = 0;
  size_t capacity = 65536;
  *data = malloc(capacity);
  for (;;) {
    // Keeps the room above zero: at exactly 65536 bytes, a read of no bytes would return 0 and
    // pass for the end of input.
    if (size == capacity) {
      capacity *= 2;
      *data = realloc(*data, capacity);
    }
    if (*data == NULL) return 0;
    ssize_t got = read(fd, *data + size, capacity - size);
    if (got <= 0) return size;
    size += (size_t)got;
  }
}

// A secret that cannot be opened or read counts as length 0, as an empty one does.
static size_t read_secret(char* secret, size_t room) {
  int fd = open("/run/secrets/secret_api_key", O_RDONLY);
  ssize_t got = fd < 0 ? 0 : read(fd, secret, room);
  if (fd >= 0) close(fd);
  return got > 0 ? (size_t)got : 0;
}

static int verdict(void) {
  static const char line[] = "2006/01/02 15:04:05 checking the \"X-Api-Key\" header\n";
  // The time is fetched but not printed; the line's stamp is fixed text.
  struct timespec now;
  (void)clock_gettime(CLOCK_REALTIME, &now);
  if (write(STDERR_FILENO, line, sizeof line - 1) < 0) return 1;
  static const char unlocked[] = "Unlocked the function!\n";
  return write(STDOUT_FILENO, unlocked, sizeof unlocked - 1) < 0;
}

int main(void) {
  static char secret[4096];
  char* input = NULL;
  // Must come before confine: an open after it would kill the process.
  size_t secret_size = read_secret(secret, sizeof secret);
  (void)confine(1);
  size_t input_size = read_whole(STDIN_FILENO, &input);
  if (input_size == 0 || secret_size == 0) return 1;
  return verdict();
}
