#pragma once
// JSON lines (NDJSON): one object per whole message and per stream event, in
// stream order, each with the capture time, the endpoints and the direction.
#include <cstdint>
#include <string_view>

#include "capture/message_sink.h"
#include "conversation/conversation.h"
#include "render/json_format.h"
#include "render/packet_decoder.h"
#include "render/output.h"
#include "render/text_format.h"

namespace kesto {

// The name of a stream event's "event" member.
std::string_view StreamEventName(StreamEvent::Kind kind);
std::string_view ConnectionEventName(ConnectionEvent::Kind kind);

// The "ts" member: the capture time as seconds since 1970 with microseconds.
void AppendTs(JsonMembers& members, const FrameHeader& time);

// The members of a message's place and pairing: the frame that completed
// it, its first and last frames, and what the conversation layer knows of
// it (stream, request frame and latency, session state, response frame or
// that it never got one).
void AppendConversationMembers(JsonMembers& members, const MessageContext& context);
// The members of a stream event after the line's place: its name and
// what the kind of event tells.
void AppendStreamEventMembers(JsonMembers& members, const StreamEvent& event);
// The members of a connection's event after the line's place: its name,
// frame, stream, and what the kind of event tells.
void AppendConnectionMembers(JsonMembers& members, const MessageContext& context, const ConnectionEvent& event);

class JsonSink : public MessageSink, public ConversationListener {
 public:
  JsonSink(const PacketDecoder& decoder, Output& output) : decoder_(decoder), output_(output) {}

  void OnSegment(const MessageContext&, const TcpSegment&) override {}
  void OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) override;
  void OnEvent(const MessageContext& context, const StreamEvent& event) override;
  void OnUnanswered(const MessageContext& context, const UnansweredCommand& command) override;
  void OnConnection(const MessageContext& context, const ConnectionEvent& event) override;

 private:
  // Starts a line with the members every object has.
  void Begin(const MessageContext& context);
  void End();

  const PacketDecoder& decoder_;
  Output& output_;
  TextBuffer line_;                 // reused for every line
  std::int64_t clock_second_ = -1;  // the second whose date and time clock_text_ holds
  char clock_text_[24] = {};
  std::size_t clock_size_ = 0;
  // The src, dst and direction members of the last two flows (the two
  // directions of a conversation), each formatted once.
  struct FlowText {
    FlowKey flow{};
    bool to_server = false;
    bool used = false;
    TextBuffer text;
  };
  const TextBuffer& FlowMembers(const MessageContext& context);
  FlowText flows_[2];
  std::size_t last_flow_ = 0;
};

}  // namespace kesto
