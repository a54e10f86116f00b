#pragma once
// The summary of --stats: what the capture held and what the conversation
// did, counted over every decoded message (shown or not).
#include <cstdint>
#include <array>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "capture/message_sink.h"
#include "conversation/conversation.h"
#include "render/message_summary.h"

namespace kesto {

class RunStatistics {
 public:
  explicit RunStatistics(std::vector<std::uint16_t> ports) : ports_(std::move(ports)) {}

  // Every frame read; `taken`: it was a TCP segment of a watched port.
  // `cut`: the capture kept fewer bytes than the frame had (snapshot length).
  void OnFrame(bool taken, bool cut = false) {
    ++frames_;
    if (taken) ++watched_frames_;
    if (taken && cut) ++cut_frames_;
  }
  // `truncated`: the message is shorter than the layout of its rule.
  void OnMessage(const MessageContext& context, const MessageSummary& message, bool truncated = false);
  void OnEvent(const StreamEvent& event);
  void OnConnection(const ConnectionEvent& event);
  // A command that never got its answer; `name` is the command's name.
  void OnUnanswered(const UnansweredCommand& command, std::string_view name);
  void SetDropped(std::uint64_t dropped) { dropped_ = dropped; }
  // Keeps only the `limit` first unanswered commands (by frame) in the list
  // (each is still counted): when no one reads the whole list, a capture of
  // millions of them costs no memory for it.
  void KeepUnanswered(std::size_t limit) { unanswered_limit_ = limit; }

  // The summary as lines of text, and as one JSON object (one line).
  std::string Text() const;
  std::string Json() const;

  // --stats-interval: the summary also per `width` microseconds of capture
  // time from `origin` on, the last interval ending at `end` at the latest.
  void SetIntervals(std::int64_t origin, std::int64_t width, std::int64_t end);
  // The summary of the interval that holds `time` (nullptr without
  // intervals): what is counted here is counted there too.
  RunStatistics* IntervalAt(std::int64_t time);
  RunStatistics* IntervalAt(const FrameHeader& time) { return IntervalAt(time.seconds * 1'000'000 + time.microseconds); }
  // Every interval from the first to the last one anything was counted in,
  // the empty ones too: a block of text each, led by its start and end, or
  // one JSON object each with "interval_start" and "interval_end".
  std::string IntervalsText() const;
  std::string IntervalsJson() const;

  struct Latency {
    std::vector<std::int64_t> microseconds;  // one per answered command, sorted by Text()/Json()
    std::uint64_t unanswered = 0;
  };

 private:
  struct Counts {
    std::uint64_t to_server = 0;
    std::uint64_t from_server = 0;
  };
  std::map<std::string, Latency> Latencies() const;

  std::vector<std::uint16_t> ports_;
  std::int64_t interval_origin_ = 0;
  std::int64_t interval_width_ = 0;  // 0: no intervals
  std::int64_t interval_end_ = 0;
  std::map<std::int64_t, std::unique_ptr<RunStatistics>> intervals_;  // by their number from the origin
  std::int64_t IntervalStart(std::int64_t number) const;
  std::int64_t IntervalEnd(std::int64_t number) const;
  template <typename Each>
  void EachInterval(Each each) const;
  std::uint64_t frames_ = 0;
  std::uint64_t watched_frames_ = 0;
  std::uint64_t cut_frames_ = 0;
  std::uint64_t truncated_ = 0;  // messages shorter than their layout
  std::uint64_t messages_ = 0;
  std::map<std::string, Counts, std::less<>> by_name_;  // "[C] Name" keys sort by tag, then name
  std::map<std::string, std::uint64_t, std::less<>> statuses_;  // statuses other than AllOK
  std::map<std::string, std::uint64_t, std::less<>> status_changes_;
  // The entries of listed messages by their rule's name (a pointer into the
  // registry): no string is built or compared per message.
  std::unordered_map<const char*, Counts*> counts_of_rule_;
  std::unordered_map<const char*, Latency*> latency_of_rule_;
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
  struct Unanswered_ {
    UnansweredCommand command;
    std::string name;
  };
  std::string UnansweredText() const;
  std::vector<Unanswered_> SortedUnanswered() const;  // by the commands' frames
  std::map<std::string, Latency, std::less<>> answered_;  // by command name
  std::vector<Unanswered_> unanswered_;      // in the order they became known
  std::size_t unanswered_limit_ = SIZE_MAX;
  std::uint64_t unmatched_answers_ = 0;
  std::uint64_t guessed_ = 0;
};

}  // namespace kesto
