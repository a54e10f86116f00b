/*
 * Wraps poll so that a stop signal seen before or after it makes the result false.
 */
#include "platform/wait.h"

#include <cerrno>

#include <poll.h>

#include "platform/stop_signals.h"

namespace kesto {

bool WaitReadable(int fd, int timeout_ms, bool after_stop) {
  if (!after_stop && StopSignal() != 0) return false;
  struct pollfd entry = {fd, POLLIN, 0};
  int rc;
  do {
    // With no descriptor, zero entries make poll a plain sleep.
    rc = poll(&entry, fd >= 0 ? 1 : 0, timeout_ms);
  } while (after_stop && rc < 0 && errno == EINTR);
  return rc > 0 && (after_stop || StopSignal() == 0);
}

}  // namespace kesto
