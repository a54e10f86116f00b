#pragma once
// Giving up root privileges once the capture source and the output file are
// open (-Z USER), as tcpdump does.
#include <string>

namespace kesto {

// Takes on `user`'s supplementary groups, group and user id for good
// (initgroups, setgid, setuid). A process that already runs as `user`
// without root has nothing to give up. False with `error` on failure: an
// unknown user, or a change the system refuses.
bool DropPrivileges(const std::string& user, std::string& error);

}  // namespace kesto
