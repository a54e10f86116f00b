/*
 * Looks the user up, then changes supplementary groups, group and user id in that order, because
 * after setuid the process no longer has the right to change its groups.
 */
#include "platform/privileges.h"

#include <cerrno>
#include <cstring>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace kesto {

bool DropPrivileges(const std::string& user, std::string& error) {
  // getpwnam returns null both for an unknown user and for an error; only a cleared errno tells
  // them apart.
  errno = 0;
  const passwd* entry = ::getpwnam(user.c_str());
  if (entry == nullptr) {
    error = errno != 0 ? std::strerror(errno) : "no such user";
    return false;
  }
  const uid_t uid = entry->pw_uid;
  const gid_t gid = entry->pw_gid;
  if (::geteuid() != 0 && ::getuid() == uid && ::geteuid() == uid) return true;
  if (::initgroups(entry->pw_name, gid) != 0) {
    error = std::string("cannot take on its groups: ") + std::strerror(errno);
    return false;
  }
  if (::setgid(gid) != 0) {
    error = std::string("cannot take on its group: ") + std::strerror(errno);
    return false;
  }
  // Called as root, this sets the real, effective and saved ids.
  if (::setuid(uid) != 0) {
    error = std::string("cannot take on its user id: ") + std::strerror(errno);
    return false;
  }
  // For good: root cannot be taken back.
  if (uid != 0 && ::setuid(0) == 0) {
    error = "root could be taken back";
    return false;
  }
  return true;
}

}  // namespace kesto
