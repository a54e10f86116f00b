#pragma once
// Files the program writes (capture files, the log file): created, or an
// existing one replaced, without following a symbolic link, so that a run
// as root in a shared directory cannot be turned into overwriting another
// file.
#include <cstdio>
#include <string>

namespace kesto {

// Opens `path` for writing (O_NOFOLLOW | O_CREAT | O_TRUNC, mode 0644
// before the umask); on failure returns nullptr and sets `error` to the
// reason ("Is a symbolic link, not followed", "Permission denied", ...).
std::FILE* CreateOutputFile(const std::string& path, std::string& error);

}  // namespace kesto
