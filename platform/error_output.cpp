/*
 * Writes to standard error unbuffered and keeps a failure flag that, once set, is not cleared.
 */
#include "platform/error_output.h"

#include <cerrno>

#include <unistd.h>

namespace kesto {
namespace {
bool g_failed = false;
}  // namespace

bool WriteError(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      g_failed = true;
      return false;
    }
    // write may take only part of the text; the loop sends the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ErrorOutputFailed() { return g_failed; }

}  // namespace kesto
