#include "render/session_record.h"

#include <algorithm>

#include <fmt/format.h>

#include "protocol/vocabularies.h"
#include "protocol/walk.h"
#include "render/json_format.h"

namespace kesto {
namespace {


std::string Endpoint(const IpAddress& address, std::uint16_t port) {
  return address.version == 6 ? fmt::format("[{}]:{}", AddressText(address), port)
                              : fmt::format("{}:{}", AddressText(address), port);
}

// A message's name as the counts key it: unlisted ones by their head.
std::string NameOf(const MessageSummary& message) {
  if (message.listed) return std::string(message.name);
  if (message.data_type == 0) return fmt::format("unlisted command id {}", message.command_id);
  return fmt::format("unlisted data type {}", message.data_type);
}

std::string TaggedName(const MessageSummary& message) {
  if (!message.listed) return NameOf(message);
  return fmt::format("[{}] {}", message.tag, message.name);
}

// The entry of `key` in `map` through `cache` (map entries stay where they
// are): `make` gives the map's key the first time.
template <typename Map, typename Cache, typename Key, typename Make>
typename Map::mapped_type& Cached(Map& map, Cache& cache, const Key& key, Make make) {
  auto [it, added] = cache.try_emplace(key, nullptr);
  if (added) it->second = &map[make()];
  return *it->second;
}

// The parameter values of a command, as "Key=value" words after its name:
// what the sequence of a connection compares.
class CommandText : public FieldWalker<CommandText> {
 public:
  CommandText(const Reader& reader, std::string& out) : FieldWalker(&reader), out_(out) {}
  void Field(const FieldSite& site) {
    const Arg& arg = site.arg;
    if (site.part == Part::Head || arg.head != HeadField::None) return;
    const Reader& r = *reader();
    if (arg.type == FieldType::Reserved) return;
    out_ += ' ';
    out_.append(arg.key);
    out_ += '=';
    switch (arg.type) {
      case FieldType::I32:
        out_ += arg.vocabulary != nullptr ? ValueText(*arg.vocabulary, r.I32(site.at)) : std::to_string(r.I32(site.at));
        return;
      case FieldType::I16: out_ += std::to_string(r.I16(site.at)); return;
      case FieldType::F32: out_ += fmt::format("{}", r.F32(site.at)); return;
      case FieldType::F64: out_ += fmt::format("{}", r.F64(site.at)); return;
      case FieldType::Text16: {
        // Quoted and escaped as a JSON string: a text from the network
        // cannot drive the terminal or hide the words after it.
        TextBuffer text;
        AppendJsonUtf16(text, r.Bytes(site.at, arg.Bytes()));
        out_.append(text.data(), text.size());
        return;
      }
      case FieldType::Version3:
        out_ += fmt::format("{}.{}.{}", r.I32(site.at), r.I32(site.at + 4), r.I32(site.at + 8));
        return;
      case FieldType::RecordIndex:
      case FieldType::Reserved: return;
    }
  }

 private:
  std::string& out_;
};

std::string TextOfCommand(const MessageShape& shape, const Reader& reader, const MessageSummary& summary) {
  std::string text = NameOf(summary);
  if (!shape.listed) return text;
  CommandText walker(reader, text);
  Walk(shape, walker);
  if (walker.ends_short()) text += " (ends short)";
  return text;
}

// What tells a command from another: its bytes as the layout reads them
// (the head, every value), with the reserved bytes and what follows a
// text's end left out (a client may send whatever its buffer held there).
class CommandKey : public FieldWalker<CommandKey> {
 public:
  CommandKey(const Reader& reader, std::string& key) : FieldWalker(&reader), key(key) { key.assign(reader.size(), '\0'); }
  void Field(const FieldSite& site) {
    const Arg& arg = site.arg;
    if (arg.type == FieldType::Reserved) return;
    std::span<const std::uint8_t> bytes = reader()->Bytes(site.at, arg.Bytes());
    if (arg.type == FieldType::Text16)
      for (std::size_t unit = 0; unit + 1 < bytes.size(); unit += 2)
        if (bytes[unit] == 0 && bytes[unit + 1] == 0) {
          bytes = bytes.first(unit);
          break;
        }
    std::copy(bytes.begin(), bytes.end(), key.begin() + static_cast<std::ptrdiff_t>(site.at));
  }
  std::string& key;
};

void KeyOfCommand(const MessageShape& shape, const Reader& reader, std::string& key) {
  CommandKey walker(reader, key);
  Walk(shape, walker);
}

// Finds the measurement status of a record in a rule's layout.
}  // namespace

std::uint32_t CommandKeyHash(std::string_view key) {
  // FNV-1a, folded to 31 bits.
  std::uint64_t h = 1469598103934665603ull;
  for (const char c : key) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return static_cast<std::uint32_t>((h ^ (h >> 31)) & 0x7FFF'FFFFu);
}

std::string SessionRecord::TextOf(const SequenceCommand& command, const Registry& registry) const {
  if ((command.key & kHashedKey) == 0 && command.key < keys()) {
    const std::string_view key = Key(command.key);
    const Reader reader(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
    const MessageShape shape = registry.Shape(reader, true);
    return TextOfCommand(shape, reader, SummarizeMessage(shape, reader));
  }
  const CommandRule* rule = registry.FindCommand(command.command_id);
  const std::string name =
      rule != nullptr ? std::string(rule->name) : fmt::format("unlisted command id {}", command.command_id);
  return name + " (parameters not kept)";
}

SessionRecorder::SessionRecorder(const Registry& registry, MessageSelection selection)
    : registry_(registry), selection_(std::move(selection)) {}

ConnectionRecord& SessionRecorder::ConnectionOf(const MessageContext& context) {
  const auto [it, added] = connection_index_.try_emplace(context.stream, record_.connections.size());
  if (added) {
    ConnectionRecord connection;
    connection.stream = context.stream;
    const std::string source = Endpoint(context.flow.source_address, context.flow.source_port);
    const std::string destination = Endpoint(context.flow.destination_address, context.flow.destination_port);
    connection.client = context.to_server ? source : destination;
    connection.server = context.to_server ? destination : source;
    record_.connections.push_back(std::move(connection));
  }
  return record_.connections[it->second];
}

std::uint32_t SessionRecorder::KeyId(std::string_view key) {
  if (const auto it = key_index_.find(key); it != key_index_.end()) return it->second;
  std::string& bytes = record_.key_bytes;
  // Reserved once: the index's views into it stay valid.
  if (bytes.capacity() < SessionRecord::kMaxKeyBytes) bytes.reserve(SessionRecord::kMaxKeyBytes);
  if (bytes.size() + key.size() > SessionRecord::kMaxKeyBytes) return SessionRecord::kHashedKey | CommandKeyHash(key);
  const auto id = static_cast<std::uint32_t>(record_.keys());
  const std::size_t begin = bytes.size();
  bytes.append(key);
  record_.key_ends.push_back(static_cast<std::uint32_t>(bytes.size()));
  key_index_.emplace(std::string_view(bytes).substr(begin), id);
  return id;
}

void SessionRecorder::Count(Occurrences& occurrences, const Place& place) {
  if (occurrences.count++ < SessionRecord::kMaxPlaces) occurrences.places.push_back(place);
}

void SessionRecorder::OnResult(const MessageContext& context, const MessageShape& shape, const Reader& reader,
                               const MessageSummary& summary, std::int64_t time) {
  ResultStream& stream = Cached(record_.results, result_of_rule_, RuleKey{shape.name.data(), nullptr, 0},
                                [&] { return std::string(shape.name); });
  if (stream.results++ == 0) stream.first = time;
  stream.last = time;
  // The records' statuses as the registry marks them (every record the
  // message holds whole), each record not AllOK counted where it came.
  if (shape.records != nullptr) stream.records += RecordsHeld(*shape.records, reader);
  stream.bad_records += summary.records_not_ok;
  for (const auto& [status, count] : summary.record_statuses) {
    Occurrences& occurrences = record_.record_statuses[{std::string(shape.name), ValueText(*summary.record_status, status)}];
    for (std::uint32_t k = 0; k < count; ++k) Count(occurrences, Place{time, context.frame_number, context.stream, {}});
  }
  points_.clear();
  measured_points_.Collect(shape, reader, points_);
  for (const MeasuredPoint& point : points_) {
    ++stream.points;
    const double n = static_cast<double>(stream.points);
    for (std::size_t axis = 0; axis < 3; ++axis) {
      AxisSums& sums = stream.axes[axis];
      const double delta = point[axis] - sums.mean;
      sums.mean += delta / n;
      sums.m2 += delta * (point[axis] - sums.mean);
    }
  }
}

void SessionRecorder::OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) {
  const std::int64_t time = Microseconds(context.time);
  const Exchange* exchange = context.exchange;
  if (!InWindow(time)) return;
  const Reader reader(message);
  // A listed message's shape without a copy; an unlisted one's worked out.
  MessageShape unlisted;
  const MessageShape* found = reader.Has(0, Framing::kHeadBytes) ? registry_.Find(reader, context.to_server) : nullptr;
  if (found == nullptr && reader.Has(0, Framing::kHeadBytes)) unlisted = registry_.Shape(reader, context.to_server);
  const MessageShape& shape = found != nullptr ? *found : unlisted;
  const MessageSummary summary =
      context.summary != nullptr ? *context.summary : SummarizeMessage(shape, reader);
  if (selection_ && !selection_(summary, context.to_server, exchange)) return;
  last_taken_frame_ = context.frame_number;
  ++record_.messages;
  const Place place{time, context.frame_number, context.stream, {}};
  if (summary.listed) {
    const RuleKey rule{summary.name.data(), summary.tag.data(), 0};
    ++Cached(record_.mix, mix_of_rule_, rule, [&] { return TaggedName(summary); })[context.to_server ? 0 : 1];
    if (summary.status) {
      const RuleKey status{rule.name, rule.tag, *summary.status};
      Count(Cached(record_.statuses, status_of_rule_, status,
                   [&] { return std::pair{TaggedName(summary), summary.StatusName()}; }),
            place);
    }
  } else {
    ++record_.mix[TaggedName(summary)][context.to_server ? 0 : 1];
    if (summary.status) Count(record_.statuses[{TaggedName(summary), summary.StatusName()}], place);
  }

  if (record_.timeline) {
    const bool failed = summary.failed();
    CountInTime(time, summary.role == Role::Command  ? SessionTimeline::kCommands
                      : summary.role == Role::Answer ? SessionTimeline::kAnswers
                                                     : SessionTimeline::kResults);
    if (failed) CountInTime(time, SessionTimeline::kFailures);
  }
  ConnectionRecord& connection = ConnectionOf(context);
  if (summary.listed && summary.data_type == 0 && summary.role == Role::Command) {
    if (commands_kept_ < SessionRecord::kMaxCommands) {
      ++commands_kept_;
      KeyOfCommand(shape, reader, key_);
      connection.commands.push_back(SequenceCommand{KeyId(key_), summary.command_id, context.frame_number});
    } else {
      ++record_.commands_not_kept;
    }
    return;
  }
  if (summary.listed && summary.data_type == 0 && summary.role == Role::Answer) {
    if (exchange == nullptr || !exchange->paired) return;
    KeepPoint(time, exchange->latency_us, summary.name);
    AddLatency(Cached(record_.latencies, latency_of_rule_, RuleKey{summary.name.data(), nullptr, 0},
                      [&] { return std::string(summary.name); }),
               exchange->latency_us);
    return;
  }
  if (summary.listed && summary.role == Role::Result && summary.data_type != 0 && !summary.status_change())
    OnResult(context, shape, reader, summary, time);
}

void SessionRecorder::AddLatency(LatencySeries& series, std::int64_t latency) {
  series.max = series.answered == 0 ? latency : std::max(series.max, latency);
  if (series.answered++ % record_.latency_stride != 0) return;
  series.sample.push_back(latency);
  if (++latencies_kept_ <= SessionRecord::kMaxLatencies) return;
  // Over the bound: every series keeps every other one it holds, and from
  // now on one in twice as many.
  latencies_kept_ = 0;
  for (auto& [name, each] : record_.latencies) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < each.sample.size(); i += 2) each.sample[out++] = each.sample[i];
    each.sample.resize(out);
    each.sample.shrink_to_fit();
    latencies_kept_ += out;
  }
  record_.latency_stride *= 2;
}

void SessionRecorder::CountInTime(std::int64_t time, SessionTimeline::Kind kind) {
  if (!record_.timeline) return;
  SessionTimeline& t = *record_.timeline;
  const std::int64_t second = std::max<std::int64_t>(0, (time - record_.first_frame) / 1'000'000);
  if (static_cast<std::uint64_t>(second) >= SessionTimeline::kMaxSeconds) {
    ++t.beyond;
    return;
  }
  if (t.per_second.size() <= static_cast<std::size_t>(second)) t.per_second.resize(static_cast<std::size_t>(second) + 1);
  ++t.per_second[static_cast<std::size_t>(second)][kind];
}

void SessionRecorder::KeepPoint(std::int64_t time, std::int64_t latency, std::string_view name) {
  if (!record_.timeline) return;
  SessionTimeline& t = *record_.timeline;
  if (t.points_seen++ % t.point_stride != 0) return;
  const auto [it, added] = point_names_.try_emplace(name.data(), static_cast<std::uint32_t>(t.names.size()));
  if (added) t.names.emplace_back(name);
  t.points.push_back({time - record_.first_frame, latency, it->second});
  if (t.points.size() <= SessionTimeline::kMaxPoints) return;
  // Over the bound: every other point goes, and one in twice as many is kept.
  std::size_t out = 0;
  for (std::size_t i = 0; i < t.points.size(); i += 2) t.points[out++] = t.points[i];
  t.points.resize(out);
  t.point_stride *= 2;
}

void SessionRecorder::Finish() {
  key_index_ = {};
  key_ = {};
  record_.key_bytes.shrink_to_fit();
}

void SessionRecorder::OnUnanswered(const MessageContext&, const UnansweredCommand& command) {
  // Overdue commands may still be answered; the others never will be.
  if (command.why == Unanswered::Overdue || !InWindow(command.time)) return;
  const CommandRule* rule = registry_.FindCommand(command.command_id);
  if (rule == nullptr) return;  // unlisted commands have no sequence either
  if (selection_) {
    // The command as the selection saw it: all it asks of a command is in
    // its rule (name, tag, direction, data type, id) and its fate.
    const MessageShape shape = registry_.ShapeOf(*rule, Role::Command);
    MessageSummary summary;
    summary.listed = true;
    summary.role = Role::Command;
    summary.command = true;
    summary.name = shape.name;
    summary.tag = shape.tag;
    summary.command_id = command.command_id;
    Exchange fate;
    fate.role = Role::Command;
    fate.command_id = command.command_id;
    fate.unanswered = true;
    if (!selection_(summary, true, &fate)) return;
  }
  CountInTime(command.time, SessionTimeline::kFailures);
  Count(Cached(record_.unanswered, unanswered_of_rule_, RuleKey{rule->name.data(), nullptr, 0},
               [&] { return std::string(rule->name); }),
        Place{command.time, command.frame, command.stream, UnansweredName(command.why)});
}

void SessionRecorder::OnSessionState(const MessageContext& context, std::uint64_t stream, const SessionState& state) {
  // The state in force at the end of the window: later changes do not count.
  if (Microseconds(context.time) >= window_end_) return;
  // With a selection, only the answers it takes change the state compared
  // (the conversation tells of a change right after the answer that made it).
  if (selection_ && (context.frame_number == 0 || context.frame_number != last_taken_frame_)) return;
  const auto it = connection_index_.find(stream);
  ConnectionRecord& connection = it != connection_index_.end() ? record_.connections[it->second] : ConnectionOf(context);
  connection.state = std::make_shared<const SessionState>(state);
}

}  // namespace kesto
