#pragma once
// Progress dots on the console: one per frame dumped, and while the text goes
// to the log file one per network line, 41 to a console line, so that the
// user sees frames arriving.
#include <span>

#include "app/stream_output.h"
#include "capture/display_switches.h"
#include "capture/message_sink.h"

namespace kesto {

// The dots of the current console line: after the 41st the line ends.
class DotLine {
 public:
  explicit DotLine(StreamOutput& output) : output_(output) {}
  void Dot();
  // The next dot starts a new count (the log file was just opened).
  void Restart() { count_ = 0; }

 private:
  StreamOutput& output_;
  int count_ = 0;  // dots on the current console line
};

// Passes everything on to the text sink and adds a dot per network line
// while the text goes to the log file.
class ProgressDots : public MessageSink {
 public:
  ProgressDots(MessageSink& text, StreamOutput& output, const DisplaySwitches& switches)
      : text_(text), output_(output), switches_(switches), line_(output) {}

  void OnSegment(const MessageContext& context, const TcpSegment& segment) override;
  void OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) override {
    text_.OnMessage(context, message);
  }
  void OnEvent(const MessageContext& context, const StreamEvent& event) override { text_.OnEvent(context, event); }

  DotLine& line() { return line_; }

 private:
  MessageSink& text_;
  StreamOutput& output_;
  const DisplaySwitches& switches_;
  DotLine line_;
};

}  // namespace kesto
