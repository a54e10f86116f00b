#include "platform/pipe_size.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesto {

int EnlargeDefaultPipe(int fd, int bytes) {
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return 0;
  const int size = fcntl(fd, F_GETPIPE_SZ);
  if (size <= 0) return 0;
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0 || size != 16 * page || bytes <= size) return size;
  // Beyond /proc/sys/fs/pipe-max-size (1 MiB unless raised) an unprivileged
  // process is refused: it keeps the pipe it has.
  const int enlarged = fcntl(fd, F_SETPIPE_SZ, bytes);
  return enlarged > 0 ? enlarged : size;
}

}  // namespace kesto
