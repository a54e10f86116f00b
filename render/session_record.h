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
// 16 bytes (the number of its key, its command id and frame), at most
// kMaxCommands of them in all; the key of a command is its bytes as its
// layout reads them, kept once for each distinct command up to
// kMaxKeyBytes (its text is made from them when it is shown), and a
// command whose key is not kept then is compared by a hash of it; at most
// kMaxLatencies latencies are kept (then an even sample), a place (time and
// frame) for at most kMaxPlaces occurrences of each status, and only the
// running sums of the measured points.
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
  std::uint32_t key = 0;        // the number of its key (SessionRecord::Key), or a hash (kHashedKey set)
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

// The latencies of one command: every one, or (past kMaxLatencies in all)
// an even sample of them; the count and the greatest are exact.
struct LatencySeries {
  std::uint64_t answered = 0;
  std::int64_t max = 0;
  std::vector<std::int64_t> sample;  // microseconds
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

// The session over time, for the comparison page: messages per second of
// capture time from the file's first frame, by kind, and the latency of the
// answered commands (at most kMaxPoints of them, an even sample).
struct SessionTimeline {
  static constexpr std::size_t kMaxSeconds = 86'400;
  static constexpr std::size_t kMaxPoints = 5'000;
  enum Kind : std::uint8_t { kCommands, kAnswers, kResults, kFailures };  // failures: failed answers and results, unanswered commands
  std::vector<std::array<std::uint32_t, 4>> per_second;
  std::uint64_t beyond = 0;  // messages more than kMaxSeconds after the first frame
  struct Point {
    std::int64_t offset_us = 0;  // the answer's time after the first frame
    std::int64_t latency_us = 0;
    std::uint32_t name = 0;      // into names
  };
  std::vector<Point> points;
  std::vector<std::string> names;
  std::uint64_t points_seen = 0;
  std::uint64_t point_stride = 1;
};

struct SessionRecord {
  static constexpr std::size_t kMaxCommands = 500'000;
  static constexpr std::size_t kMaxKeyBytes = 2u << 20;
  static constexpr std::size_t kMaxLatencies = 500'000;
  static constexpr std::size_t kMaxPlaces = 10;
  static constexpr std::uint32_t kHashedKey = 0x8000'0000u;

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
  std::map<std::string, LatencySeries, std::less<>> latencies;  // by command name
  std::uint64_t latency_stride = 1;  // one latency in so many is kept
  std::vector<ConnectionRecord> connections;  // in the order first met
  // The keys of the distinct commands kept, one after the other, and where each ends.
  std::string key_bytes;
  std::vector<std::uint32_t> key_ends;
  std::size_t keys() const { return key_ends.size(); }
  std::string_view Key(std::uint32_t i) const {
    const std::uint32_t begin = i == 0 ? 0 : key_ends[i - 1];
    return std::string_view(key_bytes).substr(begin, key_ends[i] - begin);
  }
  std::uint64_t commands_not_kept = 0;        // past kMaxCommands
  std::map<std::string, ResultStream, std::less<>> results;  // by result name
  std::optional<SessionTimeline> timeline;  // when asked for (the comparison page)

  // The text of a command of a sequence: its name and parameter values.
  std::string TextOf(const SequenceCommand& command, const Registry& registry) const;
};

// The 31-bit hash a command is compared by once keys are no longer kept.
std::uint32_t CommandKeyHash(std::string_view key);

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
  // Keeps the session's timeline as well.
  void KeepTimeline() { record_.timeline.emplace(); }
  void OnFirstFrame(std::int64_t time) {
    record_.first_frame = time;
    record_.any_frame = true;
  }

  void OnSegment(const MessageContext&, const TcpSegment&) override {}
  void OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) override;
  void OnEvent(const MessageContext&, const StreamEvent&) override {}
  void OnUnanswered(const MessageContext& context, const UnansweredCommand& command) override;
  void OnSessionState(const MessageContext& context, std::uint64_t stream, const SessionState& state) override;

  // The end of the capture: what only the recording needed is given back.
  void Finish();
  const SessionRecord& record() const { return record_; }

 private:
  ConnectionRecord& ConnectionOf(const MessageContext& context);
  std::uint32_t KeyId(std::string_view key);
  bool InWindow(std::int64_t time) const { return time >= window_start_ && time < window_end_; }
  void OnResult(const MessageContext& context, const MessageShape& shape, const Reader& reader,
                const MessageSummary& summary, std::int64_t time);
  void Count(Occurrences& occurrences, const Place& place);
  void CountInTime(std::int64_t time, SessionTimeline::Kind kind);
  void KeepPoint(std::int64_t time, std::int64_t latency, std::string_view name);
  std::unordered_map<const char*, std::uint32_t> point_names_;

  const Registry& registry_;
  MessageSelection selection_;
  std::int64_t window_start_ = INT64_MIN;
  std::int64_t window_end_ = INT64_MAX;
  SessionRecord record_;
  std::unordered_map<std::uint64_t, std::size_t> connection_index_;  // by stream
  std::unordered_map<std::string_view, std::uint32_t> key_index_;  // into record_.key_bytes
  std::string key_;  // the key of the command at hand
  std::size_t commands_kept_ = 0;
  std::uint64_t last_taken_frame_ = 0;  // the frame of the last message taken
  // The entries of listed messages by their rule's name and tag (pointers
  // into the registry) and a value (a status): no name is built or
  // compared per message.
  struct RuleKey {
    const char* name = nullptr;
    const char* tag = nullptr;
    std::int64_t value = 0;
    bool operator==(const RuleKey&) const = default;
  };
  struct RuleKeyHash {
    std::size_t operator()(const RuleKey& k) const {
      return std::hash<const void*>()(k.name) * 31 + std::hash<const void*>()(k.tag) * 7 +
             std::hash<std::int64_t>()(k.value);
    }
  };
  std::unordered_map<RuleKey, std::array<std::uint64_t, 2>*, RuleKeyHash> mix_of_rule_;
  std::unordered_map<RuleKey, Occurrences*, RuleKeyHash> status_of_rule_;
  std::unordered_map<RuleKey, LatencySeries*, RuleKeyHash> latency_of_rule_;
  std::size_t latencies_kept_ = 0;
  void AddLatency(LatencySeries& series, std::int64_t latency);
  std::unordered_map<RuleKey, ResultStream*, RuleKeyHash> result_of_rule_;
  std::unordered_map<RuleKey, Occurrences*, RuleKeyHash> unanswered_of_rule_;
  MeasuredPoints measured_points_;
  std::vector<MeasuredPoint> points_;
};

}  // namespace kesto
