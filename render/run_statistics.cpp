/*
 * Tallies frames, messages, stream events and connections while a capture is read, then renders
 * the totals as text or as one JSON object. The On... methods update shared counters and maps;
 * EachTally spreads one update over the server, the client connection and the open interval it
 * belongs to. When SetIntervals has given a positive width, OnMessage advances the interval clock
 * before it counts, and finished intervals go out through the write callback at once.
 * FinishIntervals then closes the last interval. Text and Json change nothing: they sort copies of
 * the stored samples, so either can be called repeatedly.
 */
#include "render/run_statistics.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "render/percentile.h"

namespace kesto {
namespace {

// A message outside the registry is named by its numbers: data type 0 means a command and shows
// the command id, any other data type shows itself. Unlisted messages with the same number
// therefore share one map entry.
std::string MessageName(const MessageSummary& message) {
  if (message.listed) return std::string(message.name);
  if (message.data_type == 0) return fmt::format("unlisted command id {}", message.command_id);
  return fmt::format("unlisted data type {}", message.data_type);
}

// The entry of `key`, made when it is not there yet.
template <typename Map>
typename Map::mapped_type& EntryOf(Map& map, std::string_view key) {
  // The lookup uses the string_view itself, so a std::string is built just for a new key. This
  // needs a map whose comparator accepts string_view, such as std::less<>.
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(std::string(key), typename Map::mapped_type{}).first;
  return it->second;
}

// The entry of a message's name: through `cache` for a listed message,
// whose name is its rule's (map entries stay where they are).
template <typename Map>
typename Map::mapped_type& NamedEntry(Map& map, std::unordered_map<const char*, typename Map::mapped_type*>& cache,
                                      const MessageSummary& message) {
  // The name of an unlisted message is a temporary string whose address means nothing later, so it
  // bypasses the cache and is looked up by its characters.
  if (!message.listed) return EntryOf(map, MessageName(message));
  // The cache key is the address of the name, not its characters. Two rules with equal names at
  // different addresses get two cache slots, but EntryOf leads both to the same map entry.
  auto [it, added] = cache.try_emplace(message.name.data(), nullptr);
  if (added) it->second = &EntryOf(map, message.name);
  return *it->second;
}

// The entry of a vocabulary's value: through `cache`, whose key is the
// value, to the entry of its name.
template <typename Map, typename Cache>
typename Map::mapped_type& ValueEntry(Map& map, Cache& cache, const Vocabulary* vocabulary, std::int32_t value) {
  // The vocabulary is part of the key because the same number can have different names in
  // different vocabularies. ValueText runs once per pair; pairs that yield the same text share one
  // entry.
  auto [it, added] = cache.try_emplace({vocabulary, value}, nullptr);
  if (added) it->second = &EntryOf(map, ValueText(*vocabulary, value));
  return *it->second;
}

// 1234567 us gives "1234.567" and 5 us gives "0.005". The value must not be negative, since the
// remainder would carry its own sign.
std::string Milliseconds(std::int64_t us) { return fmt::format("{}.{:03d}", us / 1000, us % 1000); }

// "2023-11-14T22:13:20.000250Z"
std::string UtcTime(std::int64_t us) {
  // Whole seconds go through the calendar conversion and the microseconds are appended afterwards,
  // because std::tm has no field for fractions. gmtime_r keeps the result independent of the local
  // time zone.
  const std::time_t seconds = static_cast<std::time_t>(us / 1000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return fmt::format("{}.{:06d}Z", std::string_view(text, n), us % 1000000);
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative,
      // compare below 0x20 and be escaped. With the cast it is copied unchanged.
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Ports 700 and 701 give "on ports 700, 701". An empty list stands for no port filter in the
// wording.
std::string PortsText(const std::vector<std::uint16_t>& ports) {
  if (ports.empty()) return "on any port";
  std::string text = ports.size() == 1 ? "on port " : "on ports ";
  for (std::size_t i = 0; i < ports.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(ports[i]);
  return text;
}


// "192.168.1.5:700", "[2001:db8::5]:700".
std::string EndpointText(const IpAddress& address, std::uint16_t port) {
  // IPv6 addresses contain colons themselves, so brackets keep the port apart from the address.
  if (address.version == 6) return fmt::format("[{}]:{}", AddressText(address), port);
  return fmt::format("{}:{}", AddressText(address), port);
}

std::string FlowText(const FlowKey& flow) {
  return EndpointText(flow.source_address, flow.source_port) + " > " +
         EndpointText(flow.destination_address, flow.destination_port);
}

// Seconds as a bare JSON number: 1500000 us gives 1.500000. Integer arithmetic keeps the last
// microsecond, which a double printed with default precision could lose.
std::string JsonTime(std::int64_t us) { return fmt::format("{}.{:06d}", us / 1000000, us % 1000000); }

// The median, 99th percentile and greatest of `us`, sorted in place: text
// columns of milliseconds ("-" when there is none), or JSON members.
std::string LatencyColumns(std::vector<std::int64_t>& us) {
  // The dashes take the same widths as the numbers below, so a row without answers stays in line
  // with the table.
  if (us.empty()) return fmt::format("{:>9}  {:>9}  {:>9}", "-", "-", "-");
  std::sort(us.begin(), us.end());
  return fmt::format("{:>9}  {:>9}  {:>9}", Milliseconds(NearestRankPercentile(us, 50)),
                     Milliseconds(NearestRankPercentile(us, 99)), Milliseconds(us.back()));
}
// The JSON counterpart of LatencyColumns, in whole microseconds. The members have no braces around
// them, so callers can place them inside their own object; without samples the keys stay and hold
// null.
std::string LatencyMembers(std::vector<std::int64_t>& us) {
  if (us.empty()) return "\"latency_median_us\":null,\"latency_p99_us\":null,\"latency_max_us\":null";
  std::sort(us.begin(), us.end());
  return fmt::format("\"latency_median_us\":{},\"latency_p99_us\":{},\"latency_max_us\":{}",
                     NearestRankPercentile(us, 50), NearestRankPercentile(us, 99), us.back());
}

// The object starts as a lone brace, so a size above 1 means that a member is already there and a
// comma is due.
std::string Counted(const std::map<std::string, std::uint64_t, std::less<>>& map) {
  std::string object = "{";
  for (const auto& [name, count] : map)
    object += fmt::format("{}{}:{}", object.size() > 1 ? "," : "", JsonString(name), count);
  return object + "}";
}

}  // namespace

// Calls `each` on the server's tally, then on the connection's when those are kept, then on the
// interval's when intervals run. `client_to_server` is a callable, not a flow, so that the flow is
// built just when the cache misses.
template <typename Flow, typename Each>
void RunStatistics::EachTally(std::uint64_t stream, const IpAddress& address, std::uint16_t port, Flow client_to_server,
                              Each each) {
  // Streams that are equal modulo kTallyCache share a slot and push each other out. That costs a
  // new map lookup and no counts, because the tallies live in the maps and the slot holds
  // pointers. Those pointers need maps that leave their entries in place when others are added.
  TallyCache& cached = tally_cache_[stream % kTallyCache];
  if (cached.stream != stream || cached.server_end.port != port || !(cached.server_end.address == address)) {
    const FlowKey flow = client_to_server();
    cached.stream = stream;
    cached.server_end = Endpoint{address, port};
    cached.server = &servers_[Endpoint{flow.destination_address, flow.destination_port}];
    // The slot may still point at the connection of the stream it held before; without this reset,
    // that connection would be charged when per-connection tallies are off.
    cached.connection = nullptr;
    // Read on a cache miss alone, so the setting has to be in place before the first message.
    if (per_connection_) {
      auto [it, added] = by_connection_.try_emplace(stream);
      // The end points are stored when the stream is first seen and stay as they were even if a
      // later lookup for that stream names another server end.
      if (added) {
        it->second.client = Endpoint{flow.source_address, flow.source_port};
        it->second.server = Endpoint{flow.destination_address, flow.destination_port};
      }
      cached.connection = &it->second;
    }
  }
  each(*cached.server);
  if (cached.connection != nullptr) each(cached.connection->tally);
  // The update goes to whichever interval is open now. OnMessage has advanced it by then;
  // OnUnanswered does not, so an unanswered command counts in the interval where its fate is
  // reported, not where it was sent.
  if (interval_width_ > 0) {
    interval_counted_ = true;
    each(interval_tally_);
  }
}

// Cut frames are a subset of the watched ones: a frame that was cut but not taken raises the frame
// total alone.
void RunStatistics::OnFrame(bool taken, bool cut) {
  ++frames_;
  if (taken) ++watched_frames_;
  if (taken && cut) ++cut_frames_;
}

// Counts one message everywhere it shows up: by name, by status, by record status, in the tallies
// and, for an answer, in the latencies. It returns early twice at the end, so whatever must hold
// for every message has to stand before those returns.
void RunStatistics::OnMessage(const MessageContext& context, const MessageSummary& message, bool truncated) {
  // Messages come in capture order (also when output is held back for the
  // answers): the intervals before this one's are complete.
  Advance(Microseconds(context.time));
  ++messages_;
  if (truncated) ++truncated_;
  Counts& counts = NamedEntry(by_name_, counts_of_rule_, message);
  ++(context.to_server ? counts.to_server : counts.from_server);
  const bool failed = message.failed();
  // Both the vocabulary and the status are dereferenced here, so failed() must be true just when
  // the two are present.
  if (failed) ++ValueEntry(statuses_, status_of_value_, message.status_vocabulary, *message.status);
  if (message.status_change())
    ++ValueEntry(status_changes_, status_change_of_value_, message.event_vocabulary, *message.event);
  records_ += message.records;
  if (message.records_not_ok > 0) {
    bad_records_ += message.records_not_ok;
    // The map entry is made inside this branch, so a message with no bad records does not appear
    // in the breakdown by message.
    auto& by_message = record_statuses_by_message_[message.name];
    for (const auto& [value, count] : message.record_statuses) {
      const std::string name = ValueText(*message.record_status, value);
      RecordStatus& status = EntryOf(record_statuses_, name);
      // A count of 0 marks an entry that was just made, so the place of first sight has to be
      // recorded before the count is raised.
      if (status.count == 0)
        status.first = Seen{Microseconds(context.time), context.frame_number, context.stream};
      status.count += count;
      EntryOf(by_message, name) += count;
    }
  }

  // The conversation layer has paired every answer with its command.
  const Exchange* exchange = context.exchange;
  // An unlisted message is not treated as an answer, whatever its role says.
  const bool answer = message.data_type == 0 && message.listed && message.role == Role::Answer;
  const bool paired = answer && exchange != nullptr && exchange->paired;
  // A timeout of 0 or less turns lateness off, and an answer that takes exactly the timeout is
  // still in time.
  const bool late = paired && answer_timeout_ > 0 && exchange->latency_us > answer_timeout_;
  const auto client_to_server = [&context] { return context.to_server ? context.flow : Reversed(context.flow); };
  // The server is the destination of a message to it and the source of one from it, so both
  // directions of a stream find the same tally.
  const IpAddress& server_address = context.to_server ? context.flow.destination_address : context.flow.source_address;
  const std::uint16_t server_port = context.to_server ? context.flow.destination_port : context.flow.source_port;
  EachTally(context.stream, server_address, server_port, client_to_server, [&](Tally& tally) {
    ++tally.messages;
    if (failed) ++tally.failed;
    tally.bad_records += message.records_not_ok;
    // Every sample is kept, as percentiles need the whole set: a latency is stored in up to three
    // tallies and once more in `answered_`, so memory grows with the number of answers.
    if (paired) tally.latencies.push_back(exchange->latency_us);
    if (late) ++tally.overdue;
  });
  if (!answer) return;
  if (!paired) {
    ++unmatched_answers_;
    return;
  }
  // The key is the answer's own name. OnUnanswered uses the name it is handed, so answered and
  // unanswered commands meet in one row when the two names are equal.
  Latency& latency = NamedEntry(answered_, latency_of_rule_, message);
  latency.microseconds.push_back(exchange->latency_us);
  if (exchange->guessed) ++guessed_;
  if (!late) return;
  ++latency.overdue;
  // The count goes on after the list is full. With kListed at 100, the 101st late answer raises
  // the count to 101 and is not stored.
  if (overdue_count_++ < kListed)
    overdue_.push_back(Overdue{Seen{Microseconds(context.time), context.frame_number, context.stream},
                               exchange->request_frame, context.flow, message.name, exchange->latency_us});
}

// Records a command whose wait is over without an answer. An overdue one is skipped here because a
// late answer is counted by OnMessage; counting it now as well would enter it twice.
void RunStatistics::OnUnanswered(const UnansweredCommand& command, std::string_view name) {
  // Overdue commands may still be answered; the others never will be.
  if (command.why == Unanswered::Overdue) return;
  ++EntryOf(answered_, name).unanswered;
  // The flow of a command already runs from client to server, so its destination is the server and
  // nothing needs reversing.
  EachTally(command.stream, command.flow.destination_address, command.flow.destination_port,
            [&command] { return command.flow; }, [](Tally& tally) { ++tally.unanswered; });
  // Raised before the entry is made, since the new value is stored in it as its running number.
  ++unanswered_count_;
  // The first commands by frame are kept in full, the rest only counted:
  // two million commands never answered cost a hundred entries.
  unanswered_.push_back(Unanswered_{command, std::string(name), unanswered_count_});
  // Trimming waits until the list has doubled, which spreads the cost of nth_element over kListed
  // insertions. With kListed at 100, the 200th entry cuts the list back to the 100 smallest, in no
  // particular order. A dropped entry cannot belong to the final list, as 100 smaller ones are
  // held.
  if (unanswered_.size() >= 2 * kListed) {
    std::nth_element(unanswered_.begin(), unanswered_.begin() + kListed, unanswered_.end());
    unanswered_.resize(kListed);
  }
}

// Three kinds feed `bytes_lost_`: the missing bytes of a gap, the part of a message the capture
// cut off, and the whole of a dropped segment.
void RunStatistics::OnEvent(const StreamEvent& event) {
  switch (event.kind) {
    case StreamEvent::Kind::FramingProblem: ++framing_problems_; break;
    case StreamEvent::Kind::Overflow: ++overflows_; break;
    case StreamEvent::Kind::Gap:
      ++gaps_;
      bytes_lost_ += event.missing;
      break;
    case StreamEvent::Kind::EndedInside: ++ended_inside_; break;
    // Just the part that is absent counts: 1000 bytes expected and 400 held add 600.
    case StreamEvent::Kind::CutByCapture: bytes_lost_ += event.expected - event.held; break;
    case StreamEvent::Kind::SegmentDropped: bytes_lost_ += event.held; break;
    case StreamEvent::Kind::ClosedInside: ++closed_inside_; break;
    case StreamEvent::Kind::IdleInside: ++idle_inside_; break;
    case StreamEvent::Kind::EvictedInside: ++evicted_inside_; break;
    // Assigned, not added: the event has to carry a running total, and the last one reported
    // stands.
    case StreamEvent::Kind::Evictions: evictions_ = event.held; break;
  }
}

void RunStatistics::OnConnection(const ConnectionEvent& event) {
  switch (event.kind) {
    case ConnectionEvent::Kind::Open:
      ++connections_.opened;
      // A connection without a captured SYN is also in `opened`, so the two numbers must not be
      // added up.
      if (!event.syn_captured) ++connections_.syn_not_captured;
      break;
    case ConnectionEvent::Kind::Close: ++(event.by_client ? connections_.closed_by_client : connections_.closed_by_server); break;
    case ConnectionEvent::Kind::Reset: ++connections_.reset; break;
    case ConnectionEvent::Kind::OpenAtEnd: ++connections_.open_at_end; break;
  }
}

// Between trims the stored list is unsorted and can hold nearly twice kListed entries, so readers
// go through this sorted and shortened copy. The stored list stays untouched for further commands.
std::vector<RunStatistics::Unanswered_> RunStatistics::SortedUnanswered() const {
  std::vector<Unanswered_> sorted = unanswered_;
  std::sort(sorted.begin(), sorted.end());
  if (sorted.size() > kListed) sorted.resize(kListed);
  return sorted;
}

std::string RunStatistics::UnansweredText() const {
  // An empty result lets Text append the section without a test of its own.
  if (unanswered_count_ == 0) return {};
  std::string text = "commands never answered:\n";
  for (const Unanswered_& u : SortedUnanswered())
    text += fmt::format("  {}  frame {}  stream {}  {}  {}  ({})\n", UtcTime(u.command.time), u.command.frame,
                        u.command.stream, FlowText(u.command.flow), u.name, UnansweredName(u.command.why));
  // The comparison also guards the subtraction, which would wrap below zero for an unsigned count.
  if (unanswered_count_ > kListed)
    text += fmt::format("  and {} more, not listed\n", unanswered_count_ - kListed);
  return text;
}

// The timeout is split by integer division: 2500000 us gives 2 whole seconds and 2500 % 1000 =
// 500, printed as "2.500 s".
std::string RunStatistics::OverdueText() const {
  if (overdue_count_ == 0) return {};
  std::string text = fmt::format("answers later than the answer timeout of {}.{:03d} s: {}\n", answer_timeout_ / 1000000,
                                 answer_timeout_ / 1000 % 1000, overdue_count_);
  for (const Overdue& o : overdue_)
    text += fmt::format("  {}  frame {}  stream {}  {}  {}  after {} ms (command in frame {})\n",
                        UtcTime(o.answer.time), o.answer.frame, o.answer.stream, FlowText(o.flow), o.name,
                        Milliseconds(o.latency), o.command_frame);
  if (overdue_count_ > kListed) text += fmt::format("  and {} more, not listed\n", overdue_count_ - kListed);
  return text;
}

// Bad records are set against the records of all counted messages, first by status and then by
// message and status.
std::string RunStatistics::RecordStatusText() const {
  if (bad_records_ == 0) return {};
  std::string text = fmt::format("record statuses other than AllOK: {} of {} records\n", bad_records_, records_);
  for (const auto& [name, status] : record_statuses_)
    text += fmt::format("  {:9}  {}  (first in frame {}, {})\n", status.count, name, status.first.frame,
                        UtcTime(status.first.time));
  text += "  by message:\n";
  for (const auto& [message, statuses] : record_statuses_by_message_)
    for (const auto& [name, count] : statuses) text += fmt::format("  {:9}  {}  {}\n", count, message, name);
  return text;
}

// The servers, when there is more than one, and the client connections
// when asked for: the latency and the problems of each.
std::string RunStatistics::TallyText() const {
  std::string text;
  // Takes the tally by value because LatencyColumns sorts its argument; this method is const and
  // must leave the stored samples alone.
  const auto row = [](Tally tally) {
    return fmt::format("  {:9}  {:9}  {}  {:10}  {:9}  {:9}  {:11}", tally.messages, tally.latencies.size(),
                       LatencyColumns(tally.latencies), tally.unanswered, tally.overdue, tally.failed,
                       tally.bad_records);
  };
  // The column widths here match the format string in `row`; change the two together.
  const std::string_view columns =
      "   messages   answered  median ms     p99 ms     max ms  unanswered       late     failed  bad records";
  // A single server's row would merely repeat the totals. The JSON lists it regardless.
  if (servers_.size() > 1) {
    text += fmt::format("per server:\n{}  server\n", columns);
    for (const auto& [server, tally] : servers_)
      text += row(tally) + "  " + EndpointText(server.address, server.port) + "\n";
  }
  if (per_connection_ && !by_connection_.empty()) {
    text += fmt::format("per client connection:\n{}  stream  client > server\n", columns);
    for (const auto& [stream, connection] : by_connection_)
      text += fmt::format("{}  {:6}  {} > {}\n", row(connection.tally), stream,
                          EndpointText(connection.client.address, connection.client.port),
                          EndpointText(connection.server.address, connection.server.port));
  }
  return text;
}

// Starts with a comma because Json inserts the result in the middle of its object. Both arrays are
// written even when empty, so `by_connection` is [] when connections are not tallied.
std::string RunStatistics::TallyJson() const {
  const auto members = [](Tally tally) {
    return fmt::format(
        "\"messages\":{},\"answered\":{},{},\"unanswered\":{},\"answers_overdue\":{},\"failed\":{},\"bad_records\":{}",
        tally.messages, tally.latencies.size(), LatencyMembers(tally.latencies), tally.unanswered, tally.overdue,
        tally.failed, tally.bad_records);
  };
  std::string json = ",\"by_server\":[";
  bool first = true;
  for (const auto& [server, tally] : servers_) {
    json += fmt::format("{}{{\"server\":{},{}}}", first ? "" : ",",
                        JsonString(EndpointText(server.address, server.port)), members(tally));
    first = false;
  }
  json += "],\"by_connection\":[";
  first = true;
  for (const auto& [stream, connection] : by_connection_) {
    json += fmt::format("{}{{\"stream\":{},\"client\":{},\"server\":{},{}}}", first ? "" : ",", stream,
                        JsonString(EndpointText(connection.client.address, connection.client.port)),
                        JsonString(EndpointText(connection.server.address, connection.server.port)),
                        members(connection.tally));
    first = false;
  }
  return json + "]";
}

// Sections with nothing to report are mostly left out, while the frame, message and stream problem
// lines appear even with zeros.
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
  text += RecordStatusText();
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
  // Tests whether the number is known, not whether it is above zero: a known 0 is printed.
  if (dropped_) text += fmt::format("frames dropped by the capture: {}\n", *dropped_);
  if (!answered_.empty()) {
    text += "latency from command to answer, ms:\n";
    text += "   answered        min     median        p99        max  unanswered  command\n";
    for (const auto& [name, entry] : answered_) {
      // Sorted as a copy, since the method is const. After the sort the front is the minimum and
      // the back the maximum.
      std::vector<std::int64_t> us = entry.microseconds;
      std::sort(us.begin(), us.end());
      // An entry has no samples when OnUnanswered made it and no paired answer followed; front()
      // and back() need at least one element.
      if (us.empty()) {
        text += fmt::format("  {:9}  {:>9}  {:>9}  {:>9}  {:>9}  {:10}  {}\n", 0, "-", "-", "-", "-",
                            entry.unanswered, name);
      } else {
        text += fmt::format("  {:9}  {:>9}  {:>9}  {:>9}  {:>9}  {:10}  {}\n", us.size(), Milliseconds(us.front()),
                            Milliseconds(NearestRankPercentile(us, 50)), Milliseconds(NearestRankPercentile(us, 99)),
                            Milliseconds(us.back()), entry.unanswered, name);
      }
    }
  }
  if (unmatched_answers_ > 0) text += fmt::format("answers without a command: {}\n", unmatched_answers_);
  if (guessed_ > 0) text += fmt::format("pairings guessed among several waiting commands: {}\n", guessed_);
  if (fates_unwritten_ > 0)
    text += fmt::format("commands written before their answer or its absence was known: {}\n", fates_unwritten_);
  text += TallyText();
  text += OverdueText();
  text += UnansweredText();
  return text;
}

// Turns interval rows on when `width` is above 0; a width of 0 or less leaves them off. Call it
// before the first message, because messages counted earlier are in no interval. `write` is called
// directly from Advance and FinishIntervals, so it and whatever it refers to must last until then.
void RunStatistics::SetIntervals(std::int64_t origin, std::int64_t width, std::int64_t end, bool json,
                                 std::function<void(const std::string&)> write) {
  interval_origin_ = origin;
  interval_width_ = width;
  interval_end_ = end;
  interval_json_ = json;
  write_interval_ = std::move(write);
  interval_ = 0;
}

// One row: the intervals `first` to `last` (a run of quiet ones is one row).
std::string RunStatistics::IntervalRow(std::int64_t first, std::int64_t last, const Tally& counted) {
  Tally tally = counted;
  const std::int64_t start = interval_origin_ + first * interval_width_;
  // The end is clipped to the end of the range. With origin 0, a width of 10 s and an end of 25 s,
  // interval 2 runs from 20 to 25. A quiet run from 3 to 5 of a longer range runs from 30 to 60.
  const std::int64_t end = std::min(interval_origin_ + (last + 1) * interval_width_, interval_end_);
  // JSON rows carry absolute times, text rows the seconds since the origin, which the header names
  // once.
  if (interval_json_)
    return fmt::format(
        "{{\"interval_start\":{},\"interval_end\":{},\"messages\":{},\"failed\":{},\"bad_records\":{},"
        "\"unanswered\":{},\"answers_overdue\":{},{}}}\n",
        JsonTime(start), JsonTime(end), tally.messages, tally.failed, tally.bad_records, tally.unanswered,
        tally.overdue, LatencyMembers(tally.latencies));
  std::string text;
  // The header goes out in front of the first text row; the flag it sets is why this method is not
  // const.
  if (!interval_header_) {
    interval_header_ = true;
    text = fmt::format(
        "per interval of {} s from {}:\n"
        "      start s        end s   messages     failed  bad records  unanswered       late  median ms     p99 ms"
        "     max ms\n",
        JsonTime(interval_width_), UtcTime(interval_origin_));
  }
  return text + fmt::format("  {:>11}  {:>11}  {:9}  {:9}  {:11}  {:10}  {:9}  {}\n", JsonTime(start - interval_origin_),
                            JsonTime(end - interval_origin_), tally.messages, tally.failed, tally.bad_records,
                            tally.unanswered, tally.overdue, LatencyColumns(tally.latencies));
}

// Writes the open interval's row and the quiet ones up to interval `up_to`.
void RunStatistics::CloseInterval(std::int64_t up_to) {
  // With interval 3 open and `up_to` 7, this writes a row for 3, one joint row for 4 to 6, and
  // leaves 7 open with an empty tally. With `up_to` 4 there is no quiet row.
  write_interval_(IntervalRow(interval_, interval_, interval_tally_));
  if (up_to > interval_ + 1) write_interval_(IntervalRow(interval_ + 1, up_to - 1, Tally{}));
  interval_tally_ = Tally{};
  interval_counted_ = false;
  interval_ = up_to;
}

void RunStatistics::Advance(std::int64_t time) {
  // Returning here also keeps a zero width away from the division below.
  if (interval_width_ <= 0) return;
  // A frame stamped before the open interval (a capture whose clock
  // stepped back) counts in it: the intervals add up to the total.
  if (time < interval_origin_ || time >= interval_end_) return;
  // With origin 100 s and a width of 10 s, a message at 137 s falls in interval 37 / 10 = 3. A
  // number at or below the open one closes nothing, so the intervals move forward alone.
  const std::int64_t number = (time - interval_origin_) / interval_width_;
  if (number > interval_) CloseInterval(number);
}

// Closes the interval still open; call it after the last message and the last unanswered command.
void RunStatistics::FinishIntervals() {
  if (interval_width_ <= 0) return;
  // An open interval that counted nothing is skipped, unless it is the first: a run without
  // messages still yields one row. Quiet time after the last counted interval gets no row.
  if (interval_counted_ || interval_ == 0) CloseInterval(interval_ + 1);
  // Must follow CloseInterval, which still needs the width for the row's times. Afterwards
  // EachTally and Advance treat intervals as off, and a second call returns at once.
  interval_width_ = 0;
  if (!interval_json_) write_interval_("total:\n");
}

// Builds one object on a single line that ends in a line feed. Unlike Text it keeps its keys when
// there is nothing to report, with 0, null or an empty container as the value. `first` is reset
// before each list that uses it, to place the commas.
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
  json += "},\"statuses_other_than_allok\":" + Counted(statuses_);
  json += fmt::format(",\"records\":{},\"records_not_allok\":{},\"record_statuses_other_than_allok\":{{", records_,
                      bad_records_);
  first = true;
  for (const auto& [name, status] : record_statuses_) {
    json += fmt::format("{}{}:{{\"count\":{},\"first_ts\":{},\"first_frame\":{},\"first_stream\":{}}}",
                        first ? "" : ",", JsonString(name), status.count, JsonTime(status.first.time),
                        status.first.frame, status.first.stream);
    first = false;
  }
  json += "},\"record_statuses_by_message\":{";
  first = true;
  for (const auto& [message, statuses] : record_statuses_by_message_) {
    json += fmt::format("{}{}:{}", first ? "" : ",", JsonString(message), Counted(statuses));
    first = false;
  }
  json += "},\"status_changes\":" + Counted(status_changes_);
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
  // null says that the number of dropped frames is unknown, which a reader can tell from a known
  // 0.
  json += dropped_ ? fmt::format(",\"dropped\":{}", *dropped_) : std::string(",\"dropped\":null");
  json += ",\"latency_us\":{";
  first = true;
  for (const auto& [name, entry] : answered_) {
    std::vector<std::int64_t> us = entry.microseconds;
    std::sort(us.begin(), us.end());
    json += fmt::format("{}{}:{{\"answered\":{},", first ? "" : ",", JsonString(name), us.size());
    if (us.empty()) {
      json += "\"min\":null,\"median\":null,\"p99\":null,\"max\":null";
    } else {
      json += fmt::format("\"min\":{},\"median\":{},\"p99\":{},\"max\":{}", us.front(), NearestRankPercentile(us, 50),
                          NearestRankPercentile(us, 99), us.back());
    }
    json += fmt::format(",\"unanswered\":{},\"overdue\":{}}}", entry.unanswered, entry.overdue);
    first = false;
  }
  json += fmt::format("}},\"answers_without_command\":{},\"pairings_guessed\":{},\"fates_not_written\":{}",
                      unmatched_answers_, guessed_, fates_unwritten_);
  json += TallyJson();
  json += fmt::format(",\"answer_timeout_us\":{},\"answers_overdue_count\":{},\"answers_overdue\":[", answer_timeout_,
                      overdue_count_);
  first = true;
  for (const Overdue& o : overdue_) {
    json += fmt::format(
        "{}{{\"ts\":{},\"frame\":{},\"stream\":{},\"connection\":{},\"name\":{},\"latency_us\":{},"
        "\"request_frame\":{}}}",
        first ? "" : ",", JsonTime(o.answer.time), o.answer.frame, o.answer.stream, JsonString(FlowText(o.flow)),
        JsonString(o.name), o.latency, o.command_frame);
    first = false;
  }
  // `overdue_` gains an entry just when the count is raised, so the difference cannot fall below
  // zero.
  json += fmt::format("],\"answers_overdue_not_listed\":{},\"unanswered_count\":{},\"unanswered\":[",
                      overdue_count_ - overdue_.size(), unanswered_count_);
  first = true;
  // Kept in a variable because its size is needed again for the closing member: 250 commands with
  // 100 listed give 150 not listed. The size of `unanswered_` would not do, as it can exceed
  // kListed.
  const std::vector<Unanswered_> listed = SortedUnanswered();
  for (const Unanswered_& u : listed) {
    json += fmt::format(
        "{}{{\"ts\":{},\"frame\":{},\"stream\":{},\"command_id\":{},\"name\":{},\"reason\":\"{}\","
        "\"connection\":{}}}",
        first ? "" : ",", JsonTime(u.command.time), u.command.frame, u.command.stream, u.command.command_id,
        JsonString(u.name), UnansweredName(u.command.why), JsonString(FlowText(u.command.flow)));
    first = false;
  }
  json += fmt::format("],\"unanswered_not_listed\":{}}}\n", unanswered_count_ - listed.size());
  return json;
}

}  // namespace kesto
