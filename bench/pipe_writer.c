/* The reference for output into a pipe: writes a file's bytes, held in
 * memory beforehand, to standard output in blocks of the size the program
 * writes, with standard output enlarged as the program enlarges a pipe. So
 * `kesto-pipe-writer TEXT | cat` is the least time the pipe itself takes
 * to move the text the program writes into it. The seconds the writing
 * took (from the first write to the last, the file's reading left out)
 * are printed on standard error.
 *
 *   kesto-pipe-writer FILE [BLOCK_BYTES] [PIPE_BYTES]
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE [BLOCK_BYTES] [PIPE_BYTES]\n", argv[0]);
    return 2;
  }
  const size_t block = argc > 2 ? strtoul(argv[2], NULL, 10) : 1u << 18;
  const int pipe_bytes = argc > 3 ? atoi(argv[3]) : 1 << 20;
  const int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || block == 0) {
    perror(argv[1]);
    return 1;
  }
  char* data = malloc((size_t)st.st_size + 1);
  size_t size = 0;
  while (data != NULL && size < (size_t)st.st_size) {
    const ssize_t n = read(fd, data + size, (size_t)st.st_size - size);
    if (n <= 0) break;
    size += (size_t)n;
  }
  close(fd);
  if (data == NULL || size != (size_t)st.st_size) {
    perror(argv[1]);
    return 1;
  }
  struct stat out;
  if (pipe_bytes > 0 && fstat(1, &out) == 0 && S_ISFIFO(out.st_mode)) (void)fcntl(1, F_SETPIPE_SZ, pipe_bytes);
  const double start = Now();
  for (size_t at = 0; at < size;) {
    const size_t want = size - at < block ? size - at : block;
    const ssize_t n = write(1, data + at, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      perror("write");
      return 1;
    }
    at += (size_t)n;
  }
  fprintf(stderr, "%.6f\n", Now() - start);
  free(data);
  return 0;
}
