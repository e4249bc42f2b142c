// SPDX-License-Identifier: Apache-2.0
/* The least any handler must spend: read standard input whole, read the
 * secret file whole, write one line. Static, no JSON, no checks. Built with
 * FLOOR_PIPE_SIZE, it first widens a piped standard input to that size. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

static size_t read_whole(int fd, char** data) {
  size_t size = 0;
  size_t capacity = 65536;
  *data = malloc(capacity);
  for (;;) {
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

int main(void) {
#ifdef FLOOR_PIPE_SIZE
  (void)fcntl(STDIN_FILENO, F_SETPIPE_SZ, FLOOR_PIPE_SIZE);
#endif
  char* input = NULL;
  char* secret = NULL;
  size_t input_size = read_whole(STDIN_FILENO, &input);
  int fd = open("/run/secrets/secret_api_key", O_RDONLY);
  size_t secret_size = fd < 0 ? 0 : read_whole(fd, &secret);
  if (fd >= 0) close(fd);
  static const char line[] = "Unlocked the function!\n";
  return write(STDOUT_FILENO, line, sizeof line - 1) < 0 || input_size + secret_size == 0;
}
