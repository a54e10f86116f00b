#include "app/run_statistics.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

namespace kesto {
namespace {

// Unlisted messages share one name per number, so they are counted together: by command id when
// the data type is 0, otherwise by data type.
std::string MessageName(const MessageSummary& message) {
  if (message.listed) return std::string(message.name);
  if (message.data_type == 0) return fmt::format("unlisted command id {}", message.command_id);
  return fmt::format("unlisted data type {}", message.data_type);
}

// The entry of `key`, made when it is not there yet.
template <typename Map>
typename Map::mapped_type& EntryOf(Map& map, std::string_view key) {
  // The maps used here compare with std::less<>, so a string_view is looked up as it is and a
  // string is built only for a new key.
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(std::string(key), typename Map::mapped_type{}).first;
  return it->second;
}

// The entry of a message's name: through `cache` for a listed message,
// whose name is its rule's (map entries stay where they are).
template <typename Map>
typename Map::mapped_type& NamedEntry(Map& map, std::unordered_map<const char*, typename Map::mapped_type*>& cache,
                                      const MessageSummary& message) {
  // An unlisted name is built anew for each call, so its address could not serve as a cache key.
  if (!message.listed) return EntryOf(map, MessageName(message));
  // The key is the address of the name's characters, not their text, so those characters must stay
  // in place as long as the cache is used. Equal names at two addresses get two cache entries that
  // point to the same map entry.
  auto [it, added] = cache.try_emplace(message.name.data(), nullptr);
  if (added) it->second = &EntryOf(map, message.name);
  return *it->second;
}

// The nearest-rank percentile of sorted values: the smallest value that at
// least `percent` of all values are not above.
std::int64_t Percentile(const std::vector<std::int64_t>& sorted, int percent) {
  // Adding 99 rounds the rank up: for 10 values, 50 percent gives (500 + 99) / 100 = 5 and 99
  // percent gives (990 + 99) / 100 = 10, the largest value.
  const std::size_t rank = (sorted.size() * static_cast<std::size_t>(percent) + 99) / 100;
  // Ranks count from 1 and indexes from 0. `sorted` must not be empty; both Text() and Json() test
  // for that before they call.
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

// Integer arithmetic with a padded remainder keeps three decimals: 12345 us gives 12.345 and 50 us
// gives 0.050.
std::string Milliseconds(std::int64_t us) { return fmt::format("{}.{:03d}", us / 1000, us % 1000); }

// "2023-11-14T22:13:20.000250Z"
std::string UtcTime(std::int64_t us) {
  const std::time_t seconds = static_cast<std::time_t>(us / 1000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // strftime has no field for microseconds, so the remainder is appended, padded to six digits.
  return fmt::format("{}.{:06d}Z", std::string_view(text, n), us % 1000000);
}

// Quotes and backslashes get a backslash, and bytes below 0x20 become a four-digit hex escape. The
// comparison is made on unsigned char, because a byte from 0x80 up may be negative as a plain char
// and would pass for a control character; such bytes are copied unchanged.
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

// An empty list means that no port restricts the capture; 80 and 443 give "on ports 80, 443".
std::string PortsText(const std::vector<std::uint16_t>& ports) {
  if (ports.empty()) return "on any port";
  std::string text = ports.size() == 1 ? "on port " : "on ports ";
  for (std::size_t i = 0; i < ports.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(ports[i]);
  return text;
}

}  // namespace

// Counts a message by name and direction whether or not it is listed, then files the latency if it
// is an answer that was paired with a command.
void RunStatistics::OnMessage(const MessageContext& context, const MessageSummary& message, bool truncated) {
  ++messages_;
  if (truncated) ++truncated_;
  Counts& counts = NamedEntry(by_name_, counts_of_rule_, message);
  ++(context.to_server ? counts.to_server : counts.from_server);
  if (message.status && message.status_name != "AllOK") ++EntryOf(statuses_, message.status_name);
  if (!message.status_change.empty()) ++EntryOf(status_changes_, message.status_change);
  // Only listed messages with data type 0 take part in the pairing below; the others are fully
  // counted by now.
  if (message.data_type != 0 || !message.listed) return;

  // The conversation layer has paired every answer with its command.
  if (message.role == Role::Command) return;
  // Whatever is not a command is treated as an answer from here on. Without a paired exchange it
  // has no latency to file.
  const Exchange* exchange = context.exchange;
  if (exchange == nullptr || !exchange->paired) {
    ++unmatched_answers_;
    return;
  }
  // The row is keyed by this message's name; OnUnanswered() adds to the same row only when it is
  // given an equal name.
  NamedEntry(answered_, latency_of_rule_, message).microseconds.push_back(exchange->latency_us);
  // A guessed pairing still contributes its latency above; this counter only tells how many of
  // them there are.
  if (exchange->guessed) ++guessed_;
}

void RunStatistics::OnUnanswered(const UnansweredCommand& command, std::string_view name) {
  // Overdue commands may still be answered; the others never will be.
  if (command.why == Unanswered::Overdue) return;
  ++EntryOf(answered_, name).unanswered;
  unanswered_.push_back(Unanswered_{command, std::string(name)});
  // Over twice the limit: the lowest frames are kept.
  if (unanswered_.size() > 2 * unanswered_limit_ && unanswered_limit_ > 0) {
    const auto by_frame = [](const Unanswered_& a, const Unanswered_& b) { return a.command.frame < b.command.frame; };
    std::nth_element(unanswered_.begin(), unanswered_.begin() + static_cast<std::ptrdiff_t>(unanswered_limit_ - 1),
                     unanswered_.end(), by_frame);
    unanswered_.resize(unanswered_limit_);
  }
}

// Besides counting, three kinds of event add to bytes_lost_, each with its own measure: the
// missing bytes of a gap, the part of a segment the capture did not keep, and the held bytes of a
// dropped segment.
void RunStatistics::OnEvent(const StreamEvent& event) {
  switch (event.kind) {
    case StreamEvent::Kind::FramingProblem: ++framing_problems_; break;
    case StreamEvent::Kind::Overflow: ++overflows_; break;
    case StreamEvent::Kind::Gap:
      ++gaps_;
      bytes_lost_ += event.missing;
      break;
    case StreamEvent::Kind::EndedInside: ++ended_inside_; break;
    // With 1460 bytes expected and 60 held, 1400 are lost.
    case StreamEvent::Kind::CutByCapture: bytes_lost_ += event.expected - event.held; break;
    case StreamEvent::Kind::SegmentDropped: bytes_lost_ += event.held; break;
    case StreamEvent::Kind::ClosedInside: ++closed_inside_; break;
    case StreamEvent::Kind::IdleInside: ++idle_inside_; break;
    case StreamEvent::Kind::EvictedInside: ++evicted_inside_; break;
    // Assigned, not added: the event's figure replaces the earlier one, so the last such event
    // decides.
    case StreamEvent::Kind::Evictions: evictions_ = event.held; break;
  }
}

void RunStatistics::OnConnection(const ConnectionEvent& event) {
  switch (event.kind) {
    case ConnectionEvent::Kind::Open:
      ++connections_.opened;
      // These connections are counted in `opened` as well, so the two figures must not be added
      // up.
      if (!event.syn_captured) ++connections_.syn_not_captured;
      break;
    case ConnectionEvent::Kind::Close: ++(event.by_client ? connections_.closed_by_client : connections_.closed_by_server); break;
    case ConnectionEvent::Kind::Reset: ++connections_.reset; break;
    case ConnectionEvent::Kind::OpenAtEnd: ++connections_.open_at_end; break;
  }
}

// Sorts a copy, which leaves the collected times untouched and lets the const renderers call this
// at any point of the run. The copy is made from a range because its map type has a different
// comparator.
std::map<std::string, RunStatistics::Latency> RunStatistics::Latencies() const {
  std::map<std::string, Latency> latencies(answered_.begin(), answered_.end());
  for (auto& [name, latency] : latencies) std::sort(latency.microseconds.begin(), latency.microseconds.end());
  return latencies;
}

std::vector<RunStatistics::Unanswered_> RunStatistics::SortedUnanswered() const {
  std::vector<Unanswered_> sorted = unanswered_;
  // The stable sort keeps commands of the same frame in the order they became known.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Unanswered_& a, const Unanswered_& b) { return a.command.frame < b.command.frame; });
  return sorted;
}

std::string RunStatistics::UnansweredText() const {
  if (unanswered_.empty()) return {};
  std::string text = "commands never answered:\n";
  for (const Unanswered_& u : SortedUnanswered())
    text += fmt::format("  {}  frame {}  stream {}  {}:{} > {}:{}  {}  ({})\n", UtcTime(u.command.time),
                        u.command.frame, u.command.stream, AddressText(u.command.flow.source_address),
                        u.command.flow.source_port, AddressText(u.command.flow.destination_address),
                        u.command.flow.destination_port, u.name, UnansweredName(u.command.why));
  return text;
}

// The general counts and the line of stream problems always appear; the other sections and lines
// are left out when they have nothing to report.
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
  if (connections_.reset > 0) text += fmt::format("connections reset: {}\n", connections_.reset);
  if (truncated_ > 0) text += fmt::format("messages shorter than their layout: {}\n", truncated_);
  if (cut_frames_ > 0) text += fmt::format("frames cut short by the snapshot length: {}\n", cut_frames_);
  // Tests whether a figure was set, not whether it is above zero: a known 0 is printed.
  if (dropped_) text += fmt::format("frames dropped by the capture: {}\n", *dropped_);
  const auto latencies = Latencies();
  if (!latencies.empty()) {
    text += "latency from command to answer, ms:\n";
    text += "   answered        min     median        p99        max  unanswered  command\n";
    for (const auto& [name, latency] : latencies) {
      const auto& us = latency.microseconds;
      // A command that was never answered has no times, so dashes stand in; front(), back() and
      // Percentile() all need at least one value.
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
  if (guessed_ > 0) text += fmt::format("pairings guessed among several waiting commands: {}\n", guessed_);
  text += UnansweredText();
  return text;
}

void RunStatistics::SetIntervals(std::int64_t origin, std::int64_t width, std::int64_t end) {
  interval_origin_ = origin;
  interval_width_ = width;
  interval_end_ = end;
}

RunStatistics* RunStatistics::IntervalAt(std::int64_t time) {
  // The objects made below never get a width themselves, so intervals do not nest.
  if (interval_width_ <= 0) return nullptr;
  // A frame stamped before the first one (a capture whose clock stepped
  // back) counts in the first interval: the intervals add up to the total.
  const std::int64_t number = time < interval_origin_ ? 0 : (time - interval_origin_) / interval_width_;
  // An interval includes its start but not its end: with origin 10 s and width 5 s, a frame at 15
  // s belongs to number 1. The lookup leaves a null pointer for a new number, which the next line
  // fills.
  std::unique_ptr<RunStatistics>& interval = intervals_[number];
  if (!interval) interval = std::make_unique<RunStatistics>(ports_);
  return interval.get();
}

std::int64_t RunStatistics::IntervalStart(std::int64_t number) const {
  return interval_origin_ + number * interval_width_;
}

// The last interval may be shorter: with origin 0, width 10 s and end 25 s, number 2 ends at 25 s
// instead of 30 s.
std::int64_t RunStatistics::IntervalEnd(std::int64_t number) const {
  return std::min(IntervalStart(number + 1), interval_end_);
}

// The intervals in order, each as (first number, last number, counts): a
// run of empty intervals is one, so that a quiet hour (or a frame with a
// wild time stamp) does not print thousands of empty blocks.
template <typename Each>
void RunStatistics::EachInterval(Each each) const {
  const RunStatistics empty(ports_);
  std::int64_t next = 0;
  for (const auto& [number, counts] : intervals_) {
    // With counts only in intervals 0 and 4, the calls are (0, 0), (1, 3) with the empty counts,
    // and (4, 4). Nothing is reported after the last interval that has an entry.
    if (number > next) each(next, number - 1, empty);
    each(number, number, *counts);
    next = number + 1;
  }
}

std::string RunStatistics::IntervalsText() const {
  if (intervals_.empty()) return {};
  std::string text;
  const auto seconds = [](std::int64_t us) { return fmt::format("{}.{:06d}", us / 1000000, us % 1000000); };
  EachInterval([&](std::int64_t first, std::int64_t last, const RunStatistics& counts) {
    const std::int64_t start = IntervalStart(first);
    const std::int64_t end = IntervalEnd(last);
    text += fmt::format("interval +{} s to +{} s ({} to {}):\n", seconds(start - interval_origin_),
                        seconds(end - interval_origin_), UtcTime(start), UtcTime(end));
    text += counts.Text();
    text += '\n';
  });
  // The closing heading leads over to the whole run's Text(), which is not added here; without
  // intervals the heading is left out too.
  return text + "total:\n";
}

std::string RunStatistics::IntervalsJson() const {
  std::string json;
  EachInterval([&](std::int64_t first, std::int64_t last, const RunStatistics& counts) {
    const std::int64_t start = IntervalStart(first);
    const std::int64_t end = IntervalEnd(last);
    json += fmt::format("{{\"interval_start\":{}.{:06d},\"interval_end\":{}.{:06d},", start / 1000000,
                        start % 1000000, end / 1000000, end % 1000000);
    // The opening brace was already written together with the two interval fields, so the one from
    // Json() is cut off. The newline that ends Json() puts each object on its own line.
    json += counts.Json().substr(1);
  });
  return json;
}

// Unlike Text(), this writes the same top-level keys each time, with zeros, null or empty
// containers where there is nothing to report. All times are put together from integers, so no
// digits are lost to floating point.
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
  auto counted = [&](const std::map<std::string, std::uint64_t, std::less<>>& map) {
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
  json += fmt::format(
      ",\"connections\":{{\"opened\":{},\"syn_not_captured\":{},\"closed_by_client\":{},\"closed_by_server\":{},"
      "\"reset\":{},\"open_at_end\":{}}}",
      connections_.opened, connections_.syn_not_captured, connections_.closed_by_client, connections_.closed_by_server,
      connections_.reset, connections_.open_at_end);
  json += fmt::format(",\"truncated\":{},\"cut_frames\":{}", truncated_, cut_frames_);
  // null says that no drop count was set, which differs from a count of 0.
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
  json += fmt::format("}},\"answers_without_command\":{},\"pairings_guessed\":{},\"unanswered\":[",
                      unmatched_answers_, guessed_);
  first = true;
  for (const Unanswered_& u : SortedUnanswered()) {
    // The reason goes in without JsonString(), so UnansweredName() must return text that needs no
    // escaping.
    json += fmt::format("{}{{\"ts\":{}.{:06d},\"frame\":{},\"stream\":{},\"command_id\":{},\"name\":{},\"reason\":\"{}\"}}",
                        first ? "" : ",", u.command.time / 1000000, u.command.time % 1000000, u.command.frame,
                        u.command.stream, u.command.command_id, JsonString(u.name), UnansweredName(u.command.why));
    first = false;
  }
  json += "]}\n";
  return json;
}

}  // namespace kesto
