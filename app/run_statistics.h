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
  void SetDropped(std::uint64_t dropped) { dropped_ = dropped; }

  // The summary as lines of text, and as one JSON object (one line).
  std::string Text() const;
  std::string Json() const;

  struct Latency {
    std::vector<std::int64_t> microseconds;  // one per answered command, sorted by Text()/Json()
    std::uint64_t unanswered = 0;
  };

 private:
  // One connection in both directions, the same key for either.
  struct Connection {
    IpAddress client_address;
    std::uint16_t client_port = 0;
    IpAddress server_address;
    std::uint16_t server_port = 0;
    auto operator<=>(const Connection&) const = default;
  };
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
  std::uint64_t ended_inside_ = 0;   // messages the end of the capture cut off
  std::uint64_t closed_inside_ = 0;  // ... a close of the connection
  std::uint64_t idle_inside_ = 0;    // ... the connection dropped as idle
  std::uint64_t evicted_inside_ = 0; // ... the connection evicted from the full flow table
  std::uint64_t evictions_ = 0;      // directions evicted from the full flow table
  std::optional<std::uint64_t> dropped_;
  // Commands waiting for their answer, per connection and command id, in order.
  std::map<std::pair<Connection, std::int32_t>, std::deque<std::int64_t>> waiting_;
  std::map<std::string, Latency> answered_;  // by command name
  std::map<std::int32_t, std::string> command_names_;
  std::uint64_t unmatched_answers_ = 0;
};

}  // namespace kesto
