#include "app/stream_output.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "platform/console.h"

namespace kesto {
namespace {
constexpr std::size_t kFlushAt = 1 << 16;
}

StreamOutput::~StreamOutput() {
  if (colours_ && have_colour_) console_.append(kColourReset);
  Flush();
}

void StreamOutput::SetColour(ConsoleColour colour) {
  if (!colours_) return;
  if (have_colour_ && colour == colour_) return;
  have_colour_ = true;
  colour_ = colour;
  ConsoleAppend(ColourEscape(colour));
}

void StreamOutput::ConsoleAppend(std::string_view text) {
  console_.append(text);
  if (console_.size() >= kFlushAt) Flush();
}

void StreamOutput::Text(std::string_view text) {
  if (log_ == nullptr) {
    ConsoleAppend(text);
    return;
  }
  for (char c : text) {
    if (c == '\n') log_buffer_.push_back('\r');
    log_buffer_.push_back(c);
  }
  if (log_buffer_.size() >= kFlushAt) Flush();
}

void StreamOutput::Console(std::string_view text) { ConsoleAppend(text); }

void StreamOutput::SetLog(std::FILE* log) {
  Flush();
  log_ = log;
  log_error_ = 0;
}

bool StreamOutput::Flush() {
  bool ok = true;
  std::size_t at = 0;
  while (at < console_.size() && console_error_ == 0) {
    const ssize_t n = ::write(console_fd_, console_.data() + at, console_.size() - at);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{console_fd_, POLLOUT, 0};
        (void)::poll(&ready, 1, -1);
        continue;
      }
      console_error_ = errno != 0 ? errno : -1;
      break;
    }
    at += static_cast<std::size_t>(n);
  }
  if (console_error_ != 0) ok = false;
  console_.clear();
  if (log_ != nullptr && !log_buffer_.empty()) {
    errno = 0;
    const bool written = std::fwrite(log_buffer_.data(), 1, log_buffer_.size(), log_) == log_buffer_.size() &&
                         std::fflush(log_) == 0;
    if (!written && log_error_ == 0) log_error_ = errno != 0 ? errno : -1;
  }
  log_buffer_.clear();
  return ok;
}

}  // namespace kesto
