#include "app/run_statistics.h"

#include <algorithm>

#include <fmt/format.h>

namespace kesto {
namespace {

std::int64_t Microseconds(const FrameHeader& time) { return time.seconds * 1000000 + time.microseconds; }

std::string MessageName(const MessageSummary& message) {
  if (message.listed) return std::string(message.name);
  if (message.data_type == 0) return fmt::format("unlisted command id {}", message.command_id);
  return fmt::format("unlisted data type {}", message.data_type);
}

// The nearest-rank percentile of sorted values: the smallest value that at
// least `percent` of all values are not above.
std::int64_t Percentile(const std::vector<std::int64_t>& sorted, int percent) {
  const std::size_t rank = (sorted.size() * static_cast<std::size_t>(percent) + 99) / 100;
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

std::string Milliseconds(std::int64_t us) { return fmt::format("{}.{:03d}", us / 1000, us % 1000); }

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string PortsText(const std::vector<std::uint16_t>& ports) {
  if (ports.empty()) return "on any port";
  std::string text = ports.size() == 1 ? "on port " : "on ports ";
  for (std::size_t i = 0; i < ports.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(ports[i]);
  return text;
}

}  // namespace

void RunStatistics::OnMessage(const MessageContext& context, const MessageSummary& message, bool truncated) {
  ++messages_;
  if (truncated) ++truncated_;
  const std::string name = MessageName(message);
  Counts& counts = by_name_[name];
  ++(context.to_server ? counts.to_server : counts.from_server);
  if (message.status && message.status_name != "AllOK") ++statuses_[message.status_name];
  if (!message.status_change.empty()) ++status_changes_[message.status_change];
  if (message.data_type != 0 || !message.listed) return;

  // Commands and answers pair up per connection and command id, in order.
  Connection connection;
  const FlowKey& flow = context.flow;
  if (context.to_server) {
    connection = {flow.source_address, flow.source_port, flow.destination_address, flow.destination_port};
  } else {
    connection = {flow.destination_address, flow.destination_port, flow.source_address, flow.source_port};
  }
  const auto key = std::make_pair(connection, message.command_id);
  if (message.command) {
    command_names_[message.command_id] = name;
    waiting_[key].push_back(Microseconds(context.time));
    return;
  }
  const auto waiting = waiting_.find(key);
  if (waiting == waiting_.end() || waiting->second.empty()) {
    ++unmatched_answers_;
    return;
  }
  answered_[name].microseconds.push_back(Microseconds(context.time) - waiting->second.front());
  waiting->second.pop_front();
}

void RunStatistics::OnEvent(const StreamEvent& event) {
  switch (event.kind) {
    case StreamEvent::Kind::FramingProblem: ++framing_problems_; break;
    case StreamEvent::Kind::Overflow: ++overflows_; break;
    case StreamEvent::Kind::Gap:
      ++gaps_;
      bytes_lost_ += event.missing;
      break;
    case StreamEvent::Kind::EndedInside: ++ended_inside_; break;
    case StreamEvent::Kind::CutByCapture: bytes_lost_ += event.expected - event.held; break;
    case StreamEvent::Kind::SegmentDropped: bytes_lost_ += event.held; break;
    case StreamEvent::Kind::ClosedInside: ++closed_inside_; break;
    case StreamEvent::Kind::IdleInside: ++idle_inside_; break;
    case StreamEvent::Kind::EvictedInside: ++evicted_inside_; break;
    case StreamEvent::Kind::Evictions: evictions_ = event.held; break;
  }
}

std::map<std::string, RunStatistics::Latency> RunStatistics::Latencies() const {
  std::map<std::string, Latency> latencies = answered_;
  for (auto& [name, latency] : latencies) std::sort(latency.microseconds.begin(), latency.microseconds.end());
  for (const auto& [key, times] : waiting_)
    if (!times.empty()) latencies[command_names_.at(key.second)].unanswered += times.size();
  return latencies;
}

std::string RunStatistics::Text() const {
  std::string text = fmt::format("{} frames, {} {}\n", frames_, watched_frames_, PortsText(ports_));
  text += fmt::format("{} messages\n", messages_);
  if (!by_name_.empty()) {
    text += "  to server  from server  message\n";
    for (const auto& [name, counts] : by_name_)
      text += fmt::format("  {:9}  {:11}  {}\n", counts.to_server, counts.from_server, name);
  }
  if (!statuses_.empty()) {
    text += "statuses other than AllOK:\n";
    for (const auto& [name, count] : statuses_) text += fmt::format("  {:9}  {}\n", count, name);
  }
  if (!status_changes_.empty()) {
    text += "status changes:\n";
    for (const auto& [name, count] : status_changes_) text += fmt::format("  {:9}  {}\n", count, name);
  }
  text += fmt::format(
      "stream problems: {} framing problems, {} buffer overflows, {} gaps ({} bytes lost), {} messages cut off by "
      "the end of the capture\n",
      framing_problems_, overflows_, gaps_, bytes_lost_, ended_inside_);
  if (closed_inside_ + idle_inside_ + evicted_inside_ > 0)
    text += fmt::format(
        "messages cut off by their connection leaving the flow table: {} closed, {} idle, {} evicted\n",
        closed_inside_, idle_inside_, evicted_inside_);
  if (evictions_ > 0) text += fmt::format("TCP directions evicted from the full flow table: {}\n", evictions_);
  if (truncated_ > 0) text += fmt::format("messages shorter than their layout: {}\n", truncated_);
  if (cut_frames_ > 0) text += fmt::format("frames cut short by the snapshot length: {}\n", cut_frames_);
  if (dropped_) text += fmt::format("frames dropped by the capture: {}\n", *dropped_);
  const auto latencies = Latencies();
  if (!latencies.empty()) {
    text += "latency from command to answer, ms:\n";
    text += "   answered        min     median        p99        max  unanswered  command\n";
    for (const auto& [name, latency] : latencies) {
      const auto& us = latency.microseconds;
      if (us.empty()) {
        text += fmt::format("  {:9}  {:>9}  {:>9}  {:>9}  {:>9}  {:10}  {}\n", 0, "-", "-", "-", "-",
                            latency.unanswered, name);
      } else {
        text += fmt::format("  {:9}  {:>9}  {:>9}  {:>9}  {:>9}  {:10}  {}\n", us.size(), Milliseconds(us.front()),
                            Milliseconds(Percentile(us, 50)), Milliseconds(Percentile(us, 99)),
                            Milliseconds(us.back()), latency.unanswered, name);
      }
    }
  }
  if (unmatched_answers_ > 0) text += fmt::format("answers without a command: {}\n", unmatched_answers_);
  return text;
}

std::string RunStatistics::Json() const {
  std::string json = fmt::format("{{\"frames\":{},\"watched_frames\":{},\"ports\":[", frames_, watched_frames_);
  for (std::size_t i = 0; i < ports_.size(); ++i) json += (i > 0 ? "," : "") + std::to_string(ports_[i]);
  json += fmt::format("],\"messages\":{},\"by_name\":{{", messages_);
  bool first = true;
  for (const auto& [name, counts] : by_name_) {
    json += fmt::format("{}{}:{{\"to_server\":{},\"from_server\":{}}}", first ? "" : ",", JsonString(name),
                        counts.to_server, counts.from_server);
    first = false;
  }
  auto counted = [&](const std::map<std::string, std::uint64_t>& map) {
    std::string object = "{";
    bool first_entry = true;
    for (const auto& [name, count] : map) {
      object += fmt::format("{}{}:{}", first_entry ? "" : ",", JsonString(name), count);
      first_entry = false;
    }
    return object + "}";
  };
  json += "},\"statuses_other_than_allok\":" + counted(statuses_);
  json += ",\"status_changes\":" + counted(status_changes_);
  json += fmt::format(
      ",\"framing_problems\":{},\"buffer_overflows\":{},\"gaps\":{},\"bytes_lost\":{},\"cut_off_by_end\":{}",
      framing_problems_, overflows_, gaps_, bytes_lost_, ended_inside_);
  json += fmt::format(",\"cut_off_by_close\":{},\"cut_off_by_idle\":{},\"cut_off_by_eviction\":{},\"evictions\":{}",
                      closed_inside_, idle_inside_, evicted_inside_, evictions_);
  json += fmt::format(",\"truncated\":{},\"cut_frames\":{}", truncated_, cut_frames_);
  json += dropped_ ? fmt::format(",\"dropped\":{}", *dropped_) : std::string(",\"dropped\":null");
  json += ",\"latency_us\":{";
  first = true;
  for (const auto& [name, latency] : Latencies()) {
    const auto& us = latency.microseconds;
    json += fmt::format("{}{}:{{\"answered\":{},", first ? "" : ",", JsonString(name), us.size());
    if (us.empty()) {
      json += "\"min\":null,\"median\":null,\"p99\":null,\"max\":null";
    } else {
      json += fmt::format("\"min\":{},\"median\":{},\"p99\":{},\"max\":{}", us.front(), Percentile(us, 50),
                          Percentile(us, 99), us.back());
    }
    json += fmt::format(",\"unanswered\":{}}}", latency.unanswered);
    first = false;
  }
  json += fmt::format("}},\"answers_without_command\":{}}}\n", unmatched_answers_);
  return json;
}

}  // namespace kesto
