// SPDX-License-Identifier: Apache-2.0
/* The reading limit: standard input read whole into reserved address space
 * that, before each read, is made present one step ahead at once
 * (MADV_POPULATE_WRITE), so that the kernel's copy lands on pages that exist
 * and are still in cache instead of faulting them in one at a time. A piped
 * standard input is first widened to 1 MiB. Then the secret file and one
 * line. Static, no JSON, no checks. Built with FLOOR_STEP, it populates
 * that many bytes at a time (to measure other steps). */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
#ifndef FLOOR_STEP
#define FLOOR_STEP (1 << 20)
#endif

static size_t read_whole(int fd) {
  size_t capacity = (size_t)64 << 20;
  char* data = mmap(NULL, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) return 0;
  size_t size = 0;
  size_t ready = 0; /* [0, ready) is present */
  for (;;) {
    if (size == ready) {
      if (ready == capacity) {
        data = mremap(data, capacity, capacity * 2, MREMAP_MAYMOVE);
        if (data == MAP_FAILED) return 0;
        capacity *= 2;
      }
      (void)madvise(data + ready, FLOOR_STEP, MADV_POPULATE_WRITE); /* else: faults */
      ready += FLOOR_STEP;
    }
    ssize_t got = read(fd, data + size, ready - size);
    if (got <= 0) return size;
    size += (size_t)got;
  }
}

int main(void) {
  (void)fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1 << 20);
  size_t input_size = read_whole(STDIN_FILENO);
  static char secret[4096];
  int fd = open("/run/secrets/secret_api_key", O_RDONLY);
  ssize_t secret_size = fd < 0 ? 0 : read(fd, secret, sizeof secret);
  if (fd >= 0) close(fd);
  static const char line[] = "Unlocked the function!\n";
  return write(STDOUT_FILENO, line, sizeof line - 1) < 0 || input_size == 0 || secret_size <= 0;
}
