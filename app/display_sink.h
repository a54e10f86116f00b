#pragma once
// The command line's view of the intake: every message is summarised and
// counted, then shown through the chosen sink (the text or the JSON lines)
// only when --only selects it,
// with the extra lines the options ask for (--frame-info, -x, --unknown=hex),
// until -c messages were shown.
#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "app/message_filter.h"
#include "render/run_statistics.h"
#include "conversation/conversation.h"
#include "render/text_sink.h"
#include "render/packet_decoder.h"
#include "render/output.h"

namespace kesto {

struct DisplayOptions {
  MessageFilter only;
  std::uint64_t count = 0;   // stop after this many shown messages (0: no limit)
  bool frame_info = false;   // a line with frames, connection and time before each message
  bool hex = false;          // every message's bytes as hex after its decode
  bool unknown_hex = false;  // the bytes of messages with an unlisted data type or command id
  bool print = true;         // false: decode and count, show nothing (-w without --print)
  bool report_unanswered = false;  // show the commands that never got an answer (JSON, --frame-info, --conversation)
  bool connections = false;        // show the connections' open, close and reset (JSON, --conversation)
  bool session_state = false;      // a line when a connection's units, mode or coordinate system change (--conversation)
};

// The conversation's reports of commands that never got their answer go to
// the statistics, and to the output: always in JSON, as a line of the text
// with --frame-info.
class DisplaySink : public MessageSink, public ConversationListener {
 public:
  // `shown` receives the conversation's reports as `text` shows them (the
  // TextSink or the JsonSink).
  DisplaySink(const PacketDecoder& decoder, MessageSink& text, ConversationListener& shown, Output& output,
              const DisplayOptions& options, RunStatistics* statistics)
      : decoder_(decoder), text_(text), reports_(shown), output_(output), options_(options), statistics_(statistics) {}

  void OnSegment(const MessageContext& context, const TcpSegment& segment) override;
  void OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) override;
  void OnEvent(const MessageContext& context, const StreamEvent& event) override;
  void OnUnanswered(const MessageContext& context, const UnansweredCommand& command) override;
  void OnSessionState(const MessageContext& context, std::uint64_t stream, const SessionState& state) override;
  void OnConnection(const MessageContext& context, const ConnectionEvent& event) override;

  // -c messages were shown: nothing more is shown or counted.
  bool done() const { return done_; }

  // --since/--until: only what happens from `start` to before `end`
  // (capture time, microseconds) is shown and counted. A message belongs to
  // the window by the frame that completed it, a stream event by the frame
  // that revealed it, a command's report by the command's time.
  void SetWindow(std::int64_t start, std::int64_t end) {
    window_start_ = start;
    window_end_ = end;
  }
  bool InWindow(std::int64_t time) const { return time >= window_start_ && time < window_end_; }
  bool InWindow(const FrameHeader& time) const { return InWindow(Microseconds(time)); }

 private:
  // A message in the window, with what it is.
  void OnSummarised(const MessageContext& context, std::span<const std::uint8_t> message,
                    const MessageSummary& summary);
  // --frame-info: the frames, stream and endpoints of a message, and the
  // time since the stream's previous message.
  void FrameInfoLine(const MessageContext& context, const std::optional<FrameHeader>& previous);
  // --unknown=hex: what an unlisted message is.
  void UnlistedLine(const MessageSummary& summary, std::size_t size);
  void Hex(std::span<const std::uint8_t> message);

  const PacketDecoder& decoder_;
  MessageSink& text_;  // shows what is selected: the TextSink or the JsonSink
  ConversationListener& reports_;
  Output& output_;
  const DisplayOptions& options_;
  RunStatistics* statistics_;
  std::int64_t window_start_ = INT64_MIN;
  std::int64_t window_end_ = INT64_MAX;
  std::uint64_t shown_ = 0;
  bool done_ = false;
  // With --only, a frame's network lines wait for the first message of that
  // frame that is shown.
  std::optional<MessageContext> pending_context_;
  TcpSegment pending_segment_;
  std::map<std::uint64_t, FrameHeader> last_message_;  // --frame-info: by stream, the time of its last message
};

}  // namespace kesto
