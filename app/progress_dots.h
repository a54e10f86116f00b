#pragma once
// While the text goes to the log file, the console shows one dot per network
// line, 41 to a console line, so that the user sees frames arriving.
#include <span>

#include "app/analyzer_settings.h"
#include "app/stream_output.h"
#include "capture/message_sink.h"

namespace kesto {

// Passes everything on to the text sink and adds the dots.
class ProgressDots : public MessageSink {
 public:
  ProgressDots(MessageSink& text, StreamOutput& output, AnalyzerSettings& settings)
      : text_(text), output_(output), settings_(settings) {}

  void OnSegment(const MessageContext& context, const TcpSegment& segment) override;
  void OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) override {
    text_.OnMessage(context, message);
  }
  void OnEvent(const MessageContext& context, const StreamEvent& event) override { text_.OnEvent(context, event); }

 private:
  MessageSink& text_;
  StreamOutput& output_;
  AnalyzerSettings& settings_;
};

}  // namespace kesto
