#pragma once
// What one session was, kept for comparing it with another (--compare): a
// reader behind the conversation layer that keeps, for the messages of the
// window that the selection takes, the counts per message and direction,
// the statuses of answers and results and of their records, the latency of
// every answered command, the unanswered commands, the command sequence of
// every client connection with its parameter values, the session state in
// force at the end of each connection, and per kind of result its rate,
// records and measured points. Nothing is decoded here that the registry's
// walk does not describe; what differs is worked out by render/compare.h.
//
// Memory is bounded whatever the capture holds: a command of a sequence is
// 16 bytes (the id of its text, its command id and frame), at most
// kMaxCommands of them in all; the texts are kept once each up to
// kMaxTextBytes, and a command whose text is not kept then is compared by
// a hash of it; a place (time and frame) is kept for at most kMaxPlaces
// occurrences of each status, and only the running sums of the measured
// points are kept.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "capture/message_sink.h"
#include "conversation/conversation.h"
#include "render/measured_points.h"
#include "render/message_summary.h"
#include "protocol/registry.h"

namespace kesto {

// Where something was in its own capture.
struct Place {
  std::int64_t time = 0;  // capture time, microseconds
  std::uint64_t frame = 0;
  std::uint64_t stream = 0;
  std::string_view note;  // an unanswered command's reason
};

// How often something was met, and the first places it was met at.
struct Occurrences {
  std::uint64_t count = 0;
  std::vector<Place> places;  // the first kMaxPlaces
};

// One command of a connection's sequence.
struct SequenceCommand {
  std::uint32_t text = 0;       // an index into SessionRecord::texts, or a hash (kHashedText set)
  std::int32_t command_id = 0;
  std::uint64_t frame = 0;
};

struct ConnectionRecord {
  std::uint64_t stream = 0;
  std::string client;  // "192.168.1.20:51000"
  std::string server;
  std::vector<SequenceCommand> commands;
  std::shared_ptr<const SessionState> state;  // in force at the end of the window (null: nothing known)
};

// The running sums of one coordinate of the measured points (Welford).
struct AxisSums {
  double mean = 0;
  double m2 = 0;
};

// One kind of result (by name): how many, over what time, their records.
struct ResultStream {
  std::uint64_t results = 0;
  std::int64_t first = 0;  // the first and last result's capture time
  std::int64_t last = 0;
  std::uint64_t records = 0;      // the top-level records of all results
  std::uint64_t bad_records = 0;  // records whose measurement status is not AllOK
  std::uint64_t points = 0;       // measured points (a result's own and its records')
  std::array<AxisSums, 3> axes{};
};

struct SessionRecord {
  static constexpr std::size_t kMaxCommands = 1'000'000;
  static constexpr std::size_t kMaxTextBytes = 8u << 20;
  static constexpr std::size_t kMaxPlaces = 10;
  static constexpr std::uint32_t kHashedText = 0x8000'0000u;

  std::int64_t first_frame = 0;  // the capture time of the file's first frame
  bool any_frame = false;
  std::uint64_t messages = 0;
  // "[C] GetUnits" and the like (unlisted messages by their data type and
  // command id), with the counts to the server and from it.
  std::map<std::string, std::array<std::uint64_t, 2>, std::less<>> mix;
  // By message ("[A] SetUnits") and status name; records by result and status.
  std::map<std::pair<std::string, std::string>, Occurrences> statuses;
  std::map<std::pair<std::string, std::string>, Occurrences> record_statuses;
  std::map<std::string, Occurrences, std::less<>> unanswered;  // by command name
  std::map<std::string, std::vector<std::int64_t>, std::less<>> latencies;  // microseconds, by command name
  std::vector<ConnectionRecord> connections;  // in the order first met
  std::vector<std::string> texts;             // the command texts kept
  std::uint64_t commands_not_kept = 0;        // past kMaxCommands
  std::map<std::string, ResultStream, std::less<>> results;  // by result name

  // The text of a command of a sequence: its name and parameter values.
  std::string TextOf(const SequenceCommand& command, const Registry& registry) const;
};

// The 31-bit hash a command's text is compared by once texts are no longer kept.
std::uint32_t CommandTextHash(std::string_view text);

// Which messages count (--only): the summary, the direction and the pairing.
using MessageSelection = std::function<bool(const MessageSummary&, bool to_server, const Exchange*)>;

class SessionRecorder : public MessageSink, public ConversationListener {
 public:
  // Only what lies in [window_start, window_end) and what `selection` takes
  // (null: everything) is kept.
  SessionRecorder(const Registry& registry, MessageSelection selection = nullptr);

  void SetWindow(std::int64_t start, std::int64_t end) {
    window_start_ = start;
    window_end_ = end;
  }
  void OnFirstFrame(std::int64_t time) {
    record_.first_frame = time;
    record_.any_frame = true;
  }

  void OnSegment(const MessageContext&, const TcpSegment&) override {}
  void OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) override;
  void OnEvent(const MessageContext&, const StreamEvent&) override {}
  void OnUnanswered(const MessageContext& context, const UnansweredCommand& command) override;
  void OnSessionState(const MessageContext& context, std::uint64_t stream, const SessionState& state) override;

  const SessionRecord& record() const { return record_; }

 private:
  ConnectionRecord& ConnectionOf(const MessageContext& context);
  std::uint32_t TextId(const std::string& text);
  bool InWindow(std::int64_t time) const { return time >= window_start_ && time < window_end_; }
  // The top-level record block of a result and where a measurement status
  // stands in each record (npos: none), worked out once per rule.
  struct RecordPlan {
    const RecordBlock* block = nullptr;
    std::size_t status_offset = SIZE_MAX;
  };
  const RecordPlan& PlanOf(const MessageShape& shape);
  void OnResult(const MessageContext& context, const MessageShape& shape, const Reader& reader, std::int64_t time);
  void Count(Occurrences& occurrences, const Place& place);

  const Registry& registry_;
  MessageSelection selection_;
  std::int64_t window_start_ = INT64_MIN;
  std::int64_t window_end_ = INT64_MAX;
  SessionRecord record_;
  std::unordered_map<std::uint64_t, std::size_t> connection_index_;  // by stream
  std::unordered_map<std::string, std::uint32_t> text_index_;
  std::size_t text_bytes_ = 0;
  std::size_t commands_kept_ = 0;
  std::uint64_t last_taken_frame_ = 0;  // the frame of the last message taken
  // The commands taken that wait for their answer, by frame: an unanswered
  // one counts only when it was taken (in the window and the selection).
  struct WaitingTaken {
    std::int32_t command_id = 0;
    std::string name;
  };
  std::unordered_multimap<std::uint64_t, WaitingTaken> waiting_;
  std::unordered_map<const ResultRule*, RecordPlan> plans_;
  MeasuredPoints measured_points_;
  std::vector<MeasuredPoint> points_;
};

}  // namespace kesto
