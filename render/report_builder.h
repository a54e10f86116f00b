#pragma once
// The HTML report (--report=FILE): one self-contained page that shows a
// session at a glance. The builder sits between the conversation and the
// outputs, keeps what the page draws (every message up to a budget, then an
// even share of the capture's ordinary messages, of its status changes and
// of its problems), and
// passes every message, event and unanswered command on unchanged.
#include <cstdint>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <unordered_map>
#include <unordered_set>

#include "capture/message_sink.h"
#include "conversation/conversation.h"
#include "render/json_format.h"
#include "render/measured_points.h"
#include "protocol/registry.h"
#include "render/text_format.h"

namespace kesto {

// The span of the capture and the window of --since/--until (INT64_MIN and
// INT64_MAX when not given), capture times in microseconds.
struct ReportSpan {
  std::int64_t first_frame = 0;
  std::int64_t last_frame = 0;
  std::int64_t window_start = INT64_MIN;
  std::int64_t window_end = INT64_MAX;
};

// What a kept message is (its `kind`) and what went wrong with it (the bits
// of its `flags`): the page's code takes these from a script the builder
// writes before it, so both sides name them alike.
inline constexpr std::string_view kReportKinds[] = {"command", "answer", "result", "status change", "unlisted"};
struct ReportFlag {
  std::string_view name;  // the page's constant
  std::uint8_t bit;
};
inline constexpr ReportFlag kReportFlags[] = {
    {"FAILED", 1},     // a status other than AllOK
    {"UNANSWERED", 2},
    {"TRUNCATED", 4},  // shorter than its layout
    {"GUESSED", 8},    // paired among several waiting commands
    {"EXTREME", 16},   // a new longest wait of its command
    {"LATE", 32},      // an answer that came after its command was overdue
};

struct ReportLimits {
  // Messages kept with their fields, each sample at most so many and their
  // JSON at most so many bytes: the page stays under 20 MB whatever the
  // capture holds.
  std::size_t detailed_messages = 15'000;  // ordinary messages kept, spread over the capture
  std::size_t detailed_bytes = 6'000'000;
  std::size_t problems = 10'000;           // failed, truncated, unlisted, guessed, new longest waits
  std::size_t problem_bytes = 4'000'000;
  std::size_t status_changes = 5'000;
  std::size_t status_change_bytes = 1'000'000;
  std::size_t events = 10'000;             // stream events, resets and unanswered commands drawn one by one
  std::size_t connection_marks = 10'000;   // connections' openings and ends drawn
  std::size_t points = 60'000;             // measured points drawn in 3D
  std::size_t far_points = 20'000;         // and far or failed ones besides
  std::size_t fields_bytes = 1'024;        // a kept message of at most this many bytes keeps its fields
  std::size_t unanswered = 10'000;         // the summary's list of unanswered commands: the first so many
  std::size_t empty_lanes = 20;            // connections without a message drawn as lanes of their own
  std::size_t unlisted_names = 1'000;      // names of distinct unlisted ids and types
  std::size_t page_bytes = 19'000'000;     // the data of the page at most (the page's code adds 0.2 MB)
};

class ReportBuilder : public MessageSink, public ConversationListener {
 public:
  ReportBuilder(const Registry& registry, MessageSink& next, ConversationListener* listener,
                ReportLimits limits = {});

  void OnSegment(const MessageContext& context, const TcpSegment& segment) override;
  void OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) override;
  void OnEvent(const MessageContext& context, const StreamEvent& event) override;
  void OnConnection(const MessageContext& context, const ConnectionEvent& event) override;
  void OnUnanswered(const MessageContext& context, const UnansweredCommand& command) override;
  void OnSessionState(const MessageContext& context, std::uint64_t stream, const SessionState& state) override {
    if (listener_ != nullptr) listener_->OnSessionState(context, stream, state);
  }

  // Only what lies in the window is drawn and counted, as --stats counts it;
  // the stream is followed through every frame all the same.
  void SetWindow(std::int64_t start, std::int64_t end) {
    window_start_ = start;
    window_end_ = end;
  }

  // The whole page; `statistics_json` is the --stats summary of the same
  // run (its tables and counts are shown as they are). Its kept messages are
  // rendered on `threads` threads; the page is the same for any number.
  std::string Page(std::string_view statistics_json, std::string_view source, const ReportSpan& span,
                   int threads = 1) const;
  // The same page written to `file`, piece by piece; false when a write failed.
  bool Write(std::FILE* file, std::string_view statistics_json, std::string_view source, const ReportSpan& span,
             int threads = 1) const;

 private:
  struct Record {
    std::int64_t time = 0;  // microseconds since 1970
    std::uint32_t lane = 0;
    std::uint32_t name = 0;  // index into names_
    std::uint8_t kind = 0;   // 0 command, 1 answer, 2 result, 3 status change, 4 unlisted
    std::uint8_t flags = 0;
    std::uint8_t sample = 0;  // which of the samples keeps it
    std::int64_t latency_us = -1;
    // What its JSON object is made of, rendered only for the messages still
    // kept when the page is written: the bytes (none when over the size
    // that keeps fields) and its place in the conversation.
    bool has_fields = false;
    std::vector<std::uint8_t> bytes;
    FrameHeader at;
    std::uint64_t frame = 0;
    std::uint64_t first_frame = 0, last_frame = 0;  // 0: no frames known
    bool to_server = false;
    std::uint64_t stream = 0;
    std::optional<Exchange> exchange;
  };
  struct Lane {
    std::string client;  // "192.168.1.5:50000"
    std::string server;
    std::int64_t stream = -1;  // the connection's index, as Wireshark's tcp.stream
    std::uint64_t messages = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
  };
  struct Marked {
    std::int64_t time = 0;
    std::uint32_t lane = 0;
    std::string what;  // "gap", "unanswered", "reset", ...
    std::string fields;
  };
  // A measured point: the values Val1, Val2, Val3 of a result or of one of
  // its records, in the session's units.
  struct Point {
    std::int64_t time = 0;
    std::uint32_t lane = 0;
    double x = 0, y = 0, z = 0;
    bool failed = false;
    bool far = false;      // far from the points before it: always kept
    std::int64_t frame = 0;  // the frame of its message
    std::int32_t record_status = 0;  // its record's measurement status (0: AllOK or none)
  };
  void KeepPoint(const Point& point);
  void Mark(const MessageContext& context, std::uint64_t stream, std::string_view what, const TextBuffer& fields);
  struct CommandLatency {
    std::vector<std::int64_t> microseconds;
    std::int64_t max = -1;
  };
  static constexpr std::uint8_t kFailed = kReportFlags[0].bit, kUnansweredFlag = kReportFlags[1].bit,
                                 kTruncated = kReportFlags[2].bit, kGuessed = kReportFlags[3].bit,
                                 kExtreme = kReportFlags[4].bit, kLate = kReportFlags[5].bit;
  // A connection that has opened and carried no message yet has no lane:
  // a flood of connections that never talk is one line of the page. Its
  // opening is drawn once it talks.
  struct Opening {
    FrameHeader time;
    std::uint64_t frame = 0;
    bool syn_captured = false;
    bool to_server = false;
    bool known = false;     // opened and not yet drawn
    bool silenced = false;  // counted among the silent connections
  };
  // Connections that opened and never carried a message (the span of their
  // openings), and how those that ended did.
  struct Silent {
    std::uint64_t connections = 0, closed = 0, reset = 0, open_at_end = 0;
    std::int64_t first = 0, last = 0;
  };
  bool HasLane(std::uint64_t stream) const { return stream == last_stream_ || lane_index_.contains(stream); }
  void OpenLane(const MessageContext& context);
  void MarkConnection(const MessageContext& context, const ConnectionEvent& event);
  void Silence(const MessageContext& context, const ConnectionEvent& event);

  std::uint32_t LaneOf(std::uint64_t stream, const MessageContext& context);
  std::uint32_t NameOf(std::string_view name);
  std::uint32_t NameOf(const MessageShape& shape);
  bool InWindow(std::int64_t time) const { return time >= window_start_ && time < window_end_; }
  void AppendEnds(JsonMembers& members, const MessageContext& context, const Lane& lane) const;
  // The members of a JSON line that say where a message or event was.
  void AppendPlace(JsonMembers& members, const MessageContext& context, const Lane& lane) const;
  // Messages are kept in three samples, each spread evenly over the whole
  // capture: one in `stride` of those seen; when a sample is over its
  // budget, every other one it holds goes and its stride doubles.
  enum SampleKind : std::uint8_t { kOrdinary, kStatusChanges, kProblems };
  struct Sample {
    std::size_t budget = 0;
    std::size_t byte_budget = 0;  // of the JSON of those kept, held when the page is written
    std::uint64_t seen = 0;
    std::uint64_t kept = 0;
    std::uint64_t stride = 1;  // a power of two
    bool Takes() const { return (seen & (stride - 1)) == 0; }
  };
  void Keep(Record&& record, SampleKind kind);
  // The page, in parts: the kept messages rendered (and thinned to their
  // byte budgets), then each member group of the data, then the template.
  // Only the lanes of what is kept go on the page (`lanes`, in their
  // order), each at its new index (`lane_at`, UINT32_MAX: not on the page).
  struct Rendered {
    const std::vector<std::string>* fields = nullptr;  // of every record
    std::vector<bool> dropped;
    Sample samples[3];
    std::size_t marks = 0;  // the first so many of marks_
    std::uint64_t problem_marks = 0, connection_marks = 0;
    std::vector<const Point*> points;
    std::uint64_t point_stride = 1, far_kept = 0;
    std::vector<std::uint32_t> lanes;
    std::vector<std::uint32_t> lane_at;
  };
  std::vector<std::string> RenderFields(int threads) const;
  Rendered Thin(const std::vector<std::string>& fields, int halvings) const;
  void AppendSummary(JsonMembers& members, std::string_view source, const ReportSpan& span) const;
  void AppendThinning(JsonMembers& members, const Rendered& kept) const;
  void AppendLanes(JsonMembers& members, const Rendered& kept) const;
  void AppendLatency(JsonMembers& members) const;
  void AppendMeasurements(JsonMembers& members, const Rendered& kept) const;
  // The data of the page: text of its own, and the kept messages' fields
  // where they stand (megabytes, not copied again).
  struct PageData {
    TextBuffer text;
    struct Piece {
      std::size_t begin = 0, end = 0;   // in `text`,
      const std::string* field = nullptr;  // or this
    };
    std::vector<Piece> pieces;
    std::size_t size() const;
    void Field(const std::string& field);
    void Close();
    template <typename Out>
    void Each(Out&& out) const;

   private:
    std::size_t mark_ = 0;  // the text from here is not in a piece yet
    std::size_t fields_ = 0;
  };
  void AppendKept(PageData& data, const Rendered& kept) const;
  // The data of the page, written, and the page's text before and after it.
  void Data(PageData& data, const std::vector<std::string>& fields, std::string_view statistics_json,
            std::string_view source, const ReportSpan& span) const;
  static std::string Script();
  static std::pair<std::string, std::string> Around();
  std::string FieldsOf(const Record& record) const;
  void Touch(std::int64_t time);

  const Registry& registry_;
  MessageSink& next_;
  ConversationListener* listener_;
  ReportLimits limits_;
  // Lanes by connection (the stream index), the last one looked up first.
  std::unordered_map<std::uint64_t, std::uint32_t> lane_index_;
  std::uint64_t last_stream_ = UINT64_MAX;
  std::uint32_t last_lane_ = 0;
  std::vector<Lane> lanes_;
  // Names of listed messages by their rule's name (a pointer into the
  // registry), without building a string per message.
  std::unordered_map<const char*, std::uint32_t> rule_names_;
  MeasuredPoints measured_points_;
  std::vector<std::string> names_;
  std::map<std::string, std::uint32_t, std::less<>> name_index_;
  std::vector<Record> records_;
  Sample samples_[3];
  std::uint64_t messages_ = 0;
  std::uint64_t kinds_[5][2] = {};  // by kind: to the server, from it
  std::vector<Marked> marks_;
  std::uint64_t marks_seen_ = 0;
  std::map<std::uint32_t, CommandLatency> latencies_;  // by name index
  std::map<std::int64_t, std::uint32_t> results_per_second_;
  std::vector<Point> points_;
  std::uint64_t points_seen_ = 0;
  std::uint64_t point_stride_ = 1;  // a power of two
  std::uint64_t far_points_ = 0;
  // The running mean and spread of the points (Welford), to tell one far
  // from the others.
  double mean_[3] = {}, m2_[3] = {};
  std::string units_;  // the session's context of the last result with one
  std::shared_ptr<const SessionState> units_state_;  // held: its address names it
  std::vector<Opening> openings_;  // by stream, until the connection talks or ends
  Silent silent_;
  std::uint64_t empty_lanes_ = 0;
  // Commands that waited the answer timeout, by frame, until answered or given up.
  std::unordered_set<std::uint64_t> overdue_;
  std::uint64_t late_answers_ = 0;
  std::uint64_t unanswered_ = 0;
  std::uint64_t problem_marks_ = 0;  // marks of problems kept
  std::uint64_t unlisted_names_ = 0;
  std::uint64_t connection_marks_ = 0, connection_marks_seen_ = 0;  // commands that never got an answer, counted as --stats counts them
  std::int64_t window_start_ = INT64_MIN;
  std::int64_t window_end_ = INT64_MAX;
  bool any_time_ = false;
  std::int64_t first_time_ = 0;
  std::int64_t last_time_ = 0;
};

}  // namespace kesto
