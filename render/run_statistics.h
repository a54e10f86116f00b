#pragma once
// The summary of --stats: what the capture held and what the conversation
// did, counted over every decoded message (shown or not): the messages by
// name, the statuses other than AllOK (of the messages and of their
// records), the stream's problems, the connections, the latency from
// command to answer, the late answers and the commands never answered;
// per server and per client connection; and with --stats-interval one row
// per interval of capture time, written as each interval closes.
//
// Memory stays bounded whatever the capture: the lists of commands never
// answered and of late answers keep their first entries in full and count
// the rest, and an interval's counts go once its row is written.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "capture/message_sink.h"
#include "conversation/conversation.h"
#include "render/message_summary.h"

namespace kesto {

class RunStatistics {
 public:
  // The most entries each list (commands never answered, late answers) shows in full.
  static constexpr std::size_t kListed = 100;

  explicit RunStatistics(std::vector<std::uint16_t> ports) : ports_(std::move(ports)) {}

  // An answer that came later than this after its command is late (0: none is).
  void SetAnswerTimeout(std::int64_t microseconds) { answer_timeout_ = microseconds; }
  // Also a table per client connection.
  void SetPerConnection(bool on) { per_connection_ = on; }

  // Every frame read; `taken`: it was a TCP segment of a watched port.
  // `cut`: the capture kept fewer bytes than the frame had.
  void OnFrame(bool taken, bool cut = false);
  // `truncated`: the message is shorter than the layout of its rule.
  void OnMessage(const MessageContext& context, const MessageSummary& message, bool truncated = false);
  void OnEvent(const StreamEvent& event);
  void OnConnection(const ConnectionEvent& event);
  // A command that never got its answer; `name` is the command's name.
  void OnUnanswered(const UnansweredCommand& command, std::string_view name);
  void SetDropped(std::uint64_t dropped) { dropped_ = dropped; }
  // Commands the conversation passed on before their fate was known.
  void SetFatesUnwritten(std::uint64_t count) { fates_unwritten_ = count; }

  // --stats-interval: one row per `width` microseconds of capture time from
  // `origin` on, the last interval ending at `end` at the latest, each
  // handed to `write` (text lines, or one JSON object a line) once a message
  // of a later interval has come (or the clock has passed its end).
  void SetIntervals(std::int64_t origin, std::int64_t width, std::int64_t end, bool json,
                    std::function<void(const std::string&)> write);
  // Nothing before `time` is still to come (a message, or a quiet live
  // capture): the rows of the intervals that ended by then are written.
  void Advance(std::int64_t time);
  // The end of the run: the row of the last interval is written.
  void FinishIntervals();

  // The summary as lines of text, and as one JSON object (one line).
  std::string Text() const;
  std::string Json() const;

 private:
  // A server's or a client connection's endpoint.
  struct Endpoint {
    IpAddress address;
    std::uint16_t port = 0;
    auto operator<=>(const Endpoint&) const = default;
  };
  // What went wrong, and how long answers took, in one part of the capture:
  // one server, one client connection, one interval.
  struct Tally {
    std::uint64_t messages = 0;
    std::uint64_t failed = 0;       // messages whose own status is not AllOK
    std::uint64_t bad_records = 0;  // records whose status is not AllOK
    std::uint64_t unanswered = 0;
    std::uint64_t overdue = 0;      // answers later than the answer timeout
    std::vector<std::int64_t> latencies;
  };
  struct Latency {
    std::vector<std::int64_t> microseconds;  // one per answered command
    std::uint64_t unanswered = 0;
    std::uint64_t overdue = 0;
  };
  struct Counts {
    std::uint64_t to_server = 0;
    std::uint64_t from_server = 0;
  };
  // Where something first happened.
  struct Seen {
    std::int64_t time = 0;
    std::uint64_t frame = 0;
    std::uint64_t stream = 0;
  };
  struct RecordStatus {
    std::uint64_t count = 0;
    Seen first;
  };
  struct Unanswered_ {
    UnansweredCommand command;
    std::string name;
    std::uint64_t order = 0;  // when it became known: the first of one frame stay first
    bool operator<(const Unanswered_& other) const {
      return command.frame != other.command.frame ? command.frame < other.command.frame : order < other.order;
    }
  };
  struct Overdue {
    Seen answer;
    std::uint64_t command_frame = 0;
    FlowKey flow;  // the answer's direction
    std::string_view name;
    std::int64_t latency = 0;
  };
  struct Connection {
    Endpoint client;
    Endpoint server;
    Tally tally;
  };

  // The tallies a message or a command of connection `stream` counts in.
  // `server` is the connection's server end; `client_to_server` is asked
  // for only when the connection is not met yet.
  template <typename Flow, typename Each>
  void EachTally(std::uint64_t stream, const IpAddress& address, std::uint16_t port, Flow client_to_server, Each each);
  std::vector<Unanswered_> SortedUnanswered() const;  // the listed ones, by the commands' frames
  std::string UnansweredText() const;
  std::string OverdueText() const;
  std::string RecordStatusText() const;
  std::string TallyText() const;
  std::string TallyJson() const;
  std::string IntervalRow(std::int64_t first, std::int64_t last, const Tally& tally);
  void CloseInterval(std::int64_t up_to);

  std::vector<std::uint16_t> ports_;
  std::int64_t answer_timeout_ = 0;
  bool per_connection_ = false;

  std::uint64_t frames_ = 0;
  std::uint64_t watched_frames_ = 0;
  std::uint64_t cut_frames_ = 0;
  std::uint64_t truncated_ = 0;  // messages shorter than their layout
  std::uint64_t messages_ = 0;
  std::map<std::string, Counts, std::less<>> by_name_;  // "[C] Name" keys sort by tag, then name
  std::map<std::string, std::uint64_t, std::less<>> statuses_;  // statuses other than AllOK
  std::map<std::string, std::uint64_t, std::less<>> status_changes_;
  // The entries of those by vocabulary and value: a name is made once for
  // each value met, not for each message (values of one name share its entry).
  struct ValueKey {
    const Vocabulary* vocabulary = nullptr;
    std::int32_t value = 0;
    bool operator==(const ValueKey&) const = default;
  };
  struct ValueKeyHash {
    std::size_t operator()(const ValueKey& key) const {
      return std::hash<const void*>()(key.vocabulary) ^ (static_cast<std::size_t>(static_cast<std::uint32_t>(key.value)) * 0x9E3779B97F4A7C15ull);
    }
  };
  std::unordered_map<ValueKey, std::uint64_t*, ValueKeyHash> status_of_value_;
  std::unordered_map<ValueKey, std::uint64_t*, ValueKeyHash> status_change_of_value_;
  // The entries of listed messages by their rule's name (a pointer into the
  // registry): no string is built or compared per message.
  std::unordered_map<const char*, Counts*> counts_of_rule_;
  std::unordered_map<const char*, Latency*> latency_of_rule_;
  // The records' statuses other than AllOK: by vocabulary and value, and per
  // message name (a rule's name: registry text).
  std::uint64_t records_ = 0;
  std::uint64_t bad_records_ = 0;
  std::map<std::string, RecordStatus, std::less<>> record_statuses_;
  std::map<std::string_view, std::map<std::string, std::uint64_t, std::less<>>> record_statuses_by_message_;
  std::uint64_t framing_problems_ = 0;
  std::uint64_t overflows_ = 0;
  std::uint64_t gaps_ = 0;
  std::uint64_t bytes_lost_ = 0;
  std::uint64_t ended_inside_ = 0;   // messages the end of the capture cut off
  std::uint64_t closed_inside_ = 0;  // ... a close of the connection
  std::uint64_t idle_inside_ = 0;    // ... the connection dropped as idle
  std::uint64_t evicted_inside_ = 0; // ... the connection evicted from the full flow table
  std::uint64_t evictions_ = 0;      // directions evicted from the full flow table
  std::optional<std::uint64_t> dropped_;
  struct Connections {
    std::uint64_t opened = 0;
    std::uint64_t syn_not_captured = 0;
    std::uint64_t closed_by_client = 0;  // first FINs of each side
    std::uint64_t closed_by_server = 0;
    std::uint64_t reset = 0;
    std::uint64_t open_at_end = 0;
  } connections_;
  std::map<std::string, Latency, std::less<>> answered_;  // by command name
  std::uint64_t unanswered_count_ = 0;
  std::vector<Unanswered_> unanswered_;  // at most 2 * kListed, cut to the first kListed by frame
  std::uint64_t overdue_count_ = 0;
  std::vector<Overdue> overdue_;  // the first kListed
  std::uint64_t unmatched_answers_ = 0;
  std::uint64_t guessed_ = 0;
  std::uint64_t fates_unwritten_ = 0;

  std::map<Endpoint, Tally> servers_;
  std::map<std::uint64_t, Connection> by_connection_;  // by stream, with SetPerConnection
  // The tallies of the connections met last, by stream (a connection has one
  // server): the entries of both maps stay where they are, and a message
  // costs no look-up by endpoint.
  struct TallyCache {
    std::uint64_t stream = UINT64_MAX;
    Endpoint server_end;  // checked: a message of no known connection is of stream 0
    Tally* server = nullptr;
    Connection* connection = nullptr;  // with SetPerConnection
  };
  static constexpr std::size_t kTallyCache = 64;
  std::array<TallyCache, kTallyCache> tally_cache_{};

  // --stats-interval: the open interval's number from the origin and its counts.
  std::int64_t interval_origin_ = 0;
  std::int64_t interval_width_ = 0;  // 0: no intervals
  std::int64_t interval_end_ = 0;
  bool interval_json_ = false;
  std::function<void(const std::string&)> write_interval_;
  std::int64_t interval_ = 0;
  bool interval_counted_ = false;  // something was counted in the open interval
  bool interval_header_ = false;   // the text's header line was written
  Tally interval_tally_;
};

}  // namespace kesto
