#pragma once
// The text rendering of the intake's output: the network lines of each frame,
// every message decoded by the PacketDecoder, and the stream's problem lines,
// all through one Output.
#include <cstdint>
#include <string>
#include <string_view>

#include "capture/analyzer_settings.h"
#include "capture/message_sink.h"
#include "protocol/decoder_core.h"
#include "protocol/output.h"

namespace kesto {

// The console line of a stream event, as the text output prints it.
std::string StreamEventLine(const StreamEvent& event);

class TextSink : public MessageSink {
 public:
  TextSink(const PacketDecoder& decoder, AnalyzerSettings& settings, Output& output)
      : decoder_(decoder), settings_(settings), output_(output) {}

  void OnSegment(const MessageContext& context, const TcpSegment& segment) override;
  void OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) override;
  void OnEvent(const MessageContext& context, const StreamEvent& event) override;

 private:
  const PacketDecoder& decoder_;
  AnalyzerSettings& settings_;
  Output& output_;
  std::int64_t clock_second_ = 0;  // the capture second whose local time clock_text_ holds
  std::string clock_text_;
};

}  // namespace kesto
