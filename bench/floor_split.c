// SPDX-License-Identifier: Apache-2.0
/* The least a run cut in two as the handler is can cost: a reader forked
 * first, before any secret is read, keeps standard input and the write end of
 * a pipe, confines itself to a few calls, reads its input whole and sends a
 * 33-byte result; the parent reads the secret, confines itself, takes the
 * result, reaps the reader, writes a log line stamped in local time and the
 * verdict. The filters install as quickly as the handler's do. Static, no JSON, no checks beyond
 * the result's length. */
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Allows the `count` calls of `calls` and kills the process at any other.
 * The index register is loaded first: the kernel's constant-action analysis
 * then gives up at once instead of proving each call's action. */
static void confine(const int* calls, size_t count) {
  struct sock_filter filter[5 + 2 * 16 + 1] = {
      BPF_STMT(BPF_LDX | BPF_IMM, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
  };
  size_t length = 5;
  for (size_t i = 0; i < count && i < 16; ++i) {
    struct sock_filter test = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)calls[i], 0, 1);
    struct sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    filter[length++] = test;
    filter[length++] = allow;
  }
  struct sock_filter kill = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
  filter[length++] = kill;
  struct sock_fprog program = {(unsigned short)length, filter};
  (void)syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program);
}

static const int kReaderCalls[] = {__NR_read,         __NR_write,  __NR_brk,       __NR_mmap,
                                   __NR_mremap,       __NR_munmap, __NR_madvise,   __NR_poll,
                                   __NR_rt_sigreturn, __NR_exit,   __NR_exit_group};
static const int kJudgeCalls[] = {__NR_read,         __NR_write, __NR_close,     __NR_wait4,
                                  __NR_brk,          __NR_mmap,  __NR_munmap,    __NR_clock_gettime,
                                  __NR_rt_sigreturn, __NR_exit,  __NR_exit_group};

/* Reads `fd` to its end into a growing heap buffer; returns the length. */
static size_t readWhole(int fd) {
  size_t capacity = 65536;
  size_t size = 0;
  char* data = malloc(capacity);
  for (;;) {
    if (size == capacity) {
      capacity *= 2;
      char* grown = realloc(data, capacity);
      if (grown == NULL) break;
      data = grown;
    }
    if (data == NULL) return 0;
    ssize_t got = read(fd, data + size, capacity - size);
    if (got <= 0) break;
    size += (size_t)got;
  }
  free(data);
  return size;
}

int main(void) {
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  (void)prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  tzset();
  int result_pipe[2];
  if (pipe2(result_pipe, O_CLOEXEC) != 0) return 1;
  pid_t reader = fork();
  if (reader < 0) return 1;
  if (reader == 0) {
    (void)close(result_pipe[0]);
    (void)close(STDOUT_FILENO);
    (void)close(STDERR_FILENO);
    confine(kReaderCalls, sizeof kReaderCalls / sizeof kReaderCalls[0]);
    unsigned char result[33] = {'K'};
    result[1] = (unsigned char)readWhole(STDIN_FILENO);
    _exit(write(result_pipe[1], result, sizeof result) == (ssize_t)sizeof result ? 0 : 1);
  }
  (void)close(result_pipe[1]);
  (void)close(STDIN_FILENO);
  int secret = open("/run/secrets/secret_api_key", O_RDONLY);
  if (secret < 0) return 1;
  size_t secret_size = readWhole(secret);
  (void)close(secret);
  confine(kJudgeCalls, sizeof kJudgeCalls / sizeof kJudgeCalls[0]);
  unsigned char result[33];
  size_t got = 0;
  while (got < sizeof result) {
    ssize_t n = read(result_pipe[0], result + got, sizeof result - got);
    if (n <= 0) return 1;
    got += (size_t)n;
  }
  int status = 0;
  if (waitpid(reader, &status, 0) != reader || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      secret_size == 0) {
    return 1;
  }
  time_t now = time(NULL);
  struct tm local;
  (void)localtime_r(&now, &local);
  char line[96];
  size_t length =
      strftime(line, sizeof line, "%Y/%m/%d %H:%M:%S checking the \"X-Api-Key\" header\n", &local);
  static const char unlocked[] = "Unlocked the function!\n";
  if (write(STDERR_FILENO, line, length) < 0) return 1;
  return write(STDOUT_FILENO, unlocked, sizeof unlocked - 1) < 0;
}
