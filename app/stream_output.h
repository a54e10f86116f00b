#pragma once
// The Output of the running program: the console (a file descriptor, with
// colours as ANSI escapes when wanted) and, while logging is on, the log file
// as the output sink. Text is buffered and written in large blocks.
#include <cstdio>
#include <memory>
#include <string_view>

#include "render/output.h"

namespace kesto {

class StreamOutput : public Output {
 public:
  StreamOutput(int console_fd, bool colours);
  ~StreamOutput() override;
  StreamOutput(const StreamOutput&) = delete;
  StreamOutput& operator=(const StreamOutput&) = delete;

  void SetColour(ConsoleColour colour) override;
  void Text(std::string_view text) override;
  void Console(std::string_view text) override;
  // While the sink is the console, messages are written straight into the
  // console block.
  TextBuffer* SinkBuffer() override { return log_ == nullptr && console_error_ == 0 ? &console_ : nullptr; }
  void SinkWritten() override;

  // Makes `log` (opened by the caller, or nullptr for the console) the output
  // sink. Line ends written to the log become CR LF.
  void SetLog(std::FILE* log);
  std::FILE* log() const { return log_; }
  // The errno of the first write to the current log file that failed, -1
  // when the cause is unknown, 0 while every write succeeded.
  int log_error() const { return log_error_; }
  bool colours() const { return colours_; }
  // The errno of the first console write that failed (-1: cause unknown), 0
  // while every write succeeded. After a failure nothing more is written.
  int console_error() const { return console_error_; }

  // Writes everything buffered; returns false when the console write failed.
  bool Flush();

 private:
  // A block of text waiting to be written; filled by memcpy and written
  // with one write() when full.
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::string_view view() const { return {data.get(), size}; }
  };
  void ConsoleAppend(std::string_view text);
  bool WriteConsole(std::string_view text);

  int console_fd_;
  bool colours_;
  bool have_colour_ = false;
  ConsoleColour colour_ = ConsoleColour::LightGreen;
  std::FILE* log_ = nullptr;
  int log_error_ = 0;
  int console_error_ = 0;
  // The console's block, also the sink buffer messages are written into.
  TextBuffer console_;
  Block log_buffer_;
};

}  // namespace kesto
