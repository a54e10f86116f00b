#pragma once
// JSON lines (NDJSON): one object per whole message and per stream event, in
// stream order, each with the capture time, the endpoints and the direction.
#include <cstdint>
#include <memory>
#include <string_view>

#include "capture/message_sink.h"
#include "conversation/conversation.h"
#include "render/flow_text.h"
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

// Where a message's line stands and what the conversation layer knows of
// it, copied out of its MessageContext: all its line needs besides its bytes
// and the text of its session state (so that the line can be written later,
// on another thread). Plain data.
struct JsonLinePlace {
  // (The numbers first and the flags last, so that it packs: one is copied
  // for every message a worker renders.)
  FrameHeader time;
  std::uint64_t frame_number = 0;  // the frame that completed it (0: none)
  std::uint64_t first_frame = 0;   // its first and last frames, when has_frames
  std::uint64_t last_frame = 0;
  // What the conversation layer knows of it, when has_exchange.
  std::uint64_t stream = 0;
  std::uint64_t request_frame = 0;
  std::int64_t latency_us = 0;
  std::uint64_t response_frame = 0;
  FlowKey flow;
  bool to_server = false;
  bool has_frames = false;
  bool has_exchange = false;  // the conversation layer saw it
  bool paired = false;
  bool guessed = false;
  bool unanswered = false;
};
JsonLinePlace PlaceOf(const MessageContext& context);

// The text of the last session state written as a JSON object.
struct SessionStateJson {
  std::shared_ptr<const SessionState> state;
  TextBuffer text;
  std::uint64_t serial = 0;  // counts the states written: the same serial, the same text
};
// The JSON object of the session state a result was measured in ("" when
// none is known); `cache` keeps the last one's text.
std::string_view SessionStateText(const MessageContext& context, SessionStateJson& cache);

// The members of a message's place and pairing: the frame that completed
// it, its first and last frames, and what the conversation layer knows of
// it (stream, request frame and latency, session state, response frame or
// that it never got one). `state` is its SessionStateText.
void AppendPlaceMembers(JsonMembers& members, const JsonLinePlace& place, std::string_view state);
void AppendConversationMembers(JsonMembers& members, const MessageContext& context);

// The start of every line: "{", the schema, the time (RFC 3339 and seconds),
// the endpoints and the direction. The date and time of the last second
// and the endpoint members of the last two flows are formatted once.
class JsonLineStart {
 public:
  void Append(TextBuffer& line, const FrameHeader& time, const FlowKey& flow, bool to_server);

 private:
  std::int64_t clock_second_ = -1;  // the second whose date and time clock_text_ holds
  char clock_text_[24] = {};
  std::size_t clock_size_ = 0;
  RecentFlowText flows_;  // the two directions of a conversation
};

// The whole line of a message, its line end included.
void AppendMessageLine(TextBuffer& line, JsonLineStart& start, const Registry& registry, const JsonLinePlace& place,
                       std::string_view state, std::span<const std::uint8_t> message);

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
  TextBuffer line_;  // reused for every line
  JsonLineStart start_;
  SessionStateJson state_json_;
};

}  // namespace kesto
