/*
 * Opens the file with open, which can refuse a symbolic link, then wraps the descriptor in a stdio
 * stream.
 */
#include "platform/output_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesto {

std::FILE* CreateOutputFile(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Kept because lstat may overwrite errno.
    const int cause = errno;
    struct stat info {};
    // O_NOFOLLOW refuses a symbolic link as the last name with ELOOP.
    if (cause == ELOOP && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      error = "Is a symbolic link, not followed";
    } else {
      error = std::strerror(cause);
    }
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    // A failed fdopen leaves the descriptor open, so it is closed here, after errno has been read.
    error = std::strerror(errno);
    ::close(fd);
  }
  return file;
}

}  // namespace kesto
