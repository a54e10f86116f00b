#include "app/screen.h"

#include <cerrno>
#include <unistd.h>

#include "platform/console.h"

namespace kesto {

void Screen::Clear() {
  if (terminal_) output_.Console(kClearScreen);
}

void Screen::PrintError(std::string_view text) {
  output_.Flush();
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace kesto
