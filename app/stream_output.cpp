#include "app/stream_output.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "platform/console.h"

namespace kesto {
namespace {
// Text is written in blocks of this size: few system calls, and a block
// small enough to stay in the cache while it is filled.
constexpr std::size_t kBlockSize = 1 << 18;
}  // namespace

StreamOutput::StreamOutput(int console_fd, bool colours) : console_fd_(console_fd), colours_(colours) {
  // A block and the text of a large message on top: a message written in
  // place fills the block past its size before it is written.
  console_.reserve(kBlockSize + kTextBufferInline);
}

StreamOutput::~StreamOutput() {
  if (colours_ && have_colour_) ConsoleAppend(kColourReset);
  Flush();
}

void StreamOutput::SetColour(ConsoleColour colour) {
  if (!colours_) return;
  if (have_colour_ && colour == colour_) return;
  have_colour_ = true;
  colour_ = colour;
  ConsoleAppend(ColourEscape(colour));
}

bool StreamOutput::WriteConsole(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && console_error_ == 0) {
    const ssize_t n = ::write(console_fd_, text.data() + at, text.size() - at);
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
  return console_error_ == 0;
}

void StreamOutput::ConsoleAppend(std::string_view text) {
  if (console_.size() + text.size() > kBlockSize) {
    WriteConsole(std::string_view(console_.data(), console_.size()));
    console_.clear();
    if (text.size() >= kBlockSize) {  // too large to be worth a copy
      WriteConsole(text);
      return;
    }
  }
  Append(console_, text);
}

void StreamOutput::SinkWritten() {
  if (console_.size() < kBlockSize) return;
  WriteConsole(std::string_view(console_.data(), console_.size()));
  console_.clear();
}

void StreamOutput::Text(std::string_view text) {
  if (log_ == nullptr) {
    ConsoleAppend(text);
    return;
  }
  // Every line end becomes CR LF: at most twice the text's size.
  if (log_buffer_.size + 2 * text.size() > kBlockSize) Flush();
  if (2 * text.size() > kBlockSize) {
    // A text larger than a block (no message is): in pieces.
    const std::size_t half = text.size() / 2;
    Text(text.substr(0, half));
    Text(text.substr(half));
    return;
  }
  char* to = log_buffer_.data.get() + log_buffer_.size;
  while (!text.empty()) {
    const void* line_end = std::memchr(text.data(), '\n', text.size());
    const std::size_t n =
        line_end == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(line_end) - text.data());
    std::memcpy(to, text.data(), n);
    to += n;
    if (line_end == nullptr) break;
    *to++ = '\r';
    *to++ = '\n';
    text.remove_prefix(n + 1);
  }
  log_buffer_.size = static_cast<std::size_t>(to - log_buffer_.data.get());
}

void StreamOutput::Console(std::string_view text) { ConsoleAppend(text); }

void StreamOutput::SetLog(std::FILE* log) {
  Flush();
  log_ = log;
  log_error_ = 0;
  if (log != nullptr && !log_buffer_.data) log_buffer_.data = std::make_unique<char[]>(kBlockSize);
}

bool StreamOutput::Flush() {
  const bool ok = WriteConsole(std::string_view(console_.data(), console_.size()));
  console_.clear();
  if (log_ != nullptr && log_buffer_.size > 0) {
    errno = 0;
    const bool written = std::fwrite(log_buffer_.data.get(), 1, log_buffer_.size, log_) == log_buffer_.size &&
                         std::fflush(log_) == 0;
    if (!written && log_error_ == 0) log_error_ = errno != 0 ? errno : -1;
  }
  log_buffer_.size = 0;
  return ok;
}

}  // namespace kesto
