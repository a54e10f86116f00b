#pragma once
// The summary of --stats: what the capture held and what the conversation
// did, counted over every decoded message (shown or not).
#include <cstdint>
#include <array>
#include <deque>
#include <map>
#include <optional>
#include <string>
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
  // A command that never got its answer; `name` is the command's name.
  void OnUnanswered(const UnansweredCommand& command, std::string_view name);
  void SetDropped(std::uint64_t dropped) { dropped_ = dropped; }

  // The summary as lines of text, and as one JSON object (one line).
  std::string Text() const;
  std::string Json() const;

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
  std::uint64_t frames_ = 0;
  std::uint64_t watched_frames_ = 0;
  std::uint64_t cut_frames_ = 0;
  std::uint64_t truncated_ = 0;  // messages shorter than their layout
  std::uint64_t messages_ = 0;
  std::map<std::string, Counts> by_name_;  // "[C] Name" keys sort by tag, then name
  std::map<std::string, std::uint64_t> statuses_;       // statuses other than AllOK
  std::map<std::string, std::uint64_t> status_changes_;
  std::uint64_t framing_problems_ = 0;
  std::uint64_t overflows_ = 0;
  std::uint64_t gaps_ = 0;
  std::uint64_t bytes_lost_ = 0;
  std::uint64_t ended_inside_ = 0;
  std::optional<std::uint64_t> dropped_;
  struct Unanswered_ {
    UnansweredCommand command;
    std::string name;
  };
  std::string UnansweredText() const;
  std::vector<Unanswered_> SortedUnanswered() const;  // by the commands' frames
  std::map<std::string, Latency> answered_;  // by command name
  std::vector<Unanswered_> unanswered_;      // in the order they became known
  std::uint64_t unmatched_answers_ = 0;
  std::uint64_t guessed_ = 0;
};

}  // namespace kesto
