#pragma once
// The text rendering of the intake's output: the network lines of each frame,
// every message decoded by the PacketDecoder, and the stream's problem lines,
// all through one Output.
#include <cstdint>
#include <string>
#include <string_view>

#include "capture/display_switches.h"
#include "capture/message_sink.h"
#include "conversation/conversation.h"
#include "render/flow_text.h"
#include "render/packet_decoder.h"
#include "render/output.h"

namespace kesto {

// The console line of a stream event, as the text output prints it.
std::string StreamEventLine(const StreamEvent& event);
// The console line of a connection event: `context` is the event's.
std::string ConnectionEventLine(const MessageContext& context, const ConnectionEvent& event);

// How the network lines show the capture time, as tcpdump's -t options do.
enum class TimeFormat : std::uint8_t {
  Clock,     // local time of day "HH:MM:SS.uuuuuu" (the default)
  None,      // -t: no time
  Epoch,     // -tt: seconds since 1970 "1700000000.000750"
  Delta,     // -ttt: since the previous network line "00:00:00.000250"
  Date,      // -tttt: local date and time "2023-11-14 22:13:20.000750"
  SinceFirst,// -ttttt: since the first frame "00:00:01.250000"
};

class TextSink : public MessageSink, public ConversationListener {
 public:
  TextSink(const PacketDecoder& decoder, const DisplaySwitches& switches, Output& output)
      : decoder_(decoder), switches_(switches), output_(output) {}

  void OnSegment(const MessageContext& context, const TcpSegment& segment) override;
  void OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) override;
  void OnEvent(const MessageContext& context, const StreamEvent& event) override;
  void OnUnanswered(const MessageContext& context, const UnansweredCommand& command) override;
  void OnSessionState(const MessageContext& context, std::uint64_t stream, const SessionState& state) override;
  void OnConnection(const MessageContext& context, const ConnectionEvent& event) override;

  void SetTimeFormat(TimeFormat format) { time_format_ = format; }
  // SinceFirst: the time of the first frame read (with or without payload).
  void SetFirstFrameTime(const FrameHeader& time) {
    if (time_format_ != TimeFormat::SinceFirst || have_previous_) return;
    previous_ = time;
    have_previous_ = true;
  }
  // The time as a network line shows it, followed by a blank when not empty.
  void AppendTime(TextBuffer& out, const FrameHeader& time);

 private:
  const PacketDecoder& decoder_;
  const DisplaySwitches& switches_;
  Output& output_;
  std::int64_t clock_second_ = 0;  // the capture second whose local time clock_text_ holds
  std::string clock_text_;
  TimeFormat time_format_ = TimeFormat::Clock;
  bool have_previous_ = false;
  FrameHeader previous_;  // Delta: the time of the previous network line; SinceFirst: the first frame
  RecentFlowText addresses_;  // the second network line of the last two flows
};

}  // namespace kesto
