/*
 * Gathers what a capture held while its messages and events pass through to the next sink, then
 * writes it as one page with its styles, scripts and data inside. The callbacks count what lies in
 * the time window and keep records, marks and points within budgets. When the page is written, the
 * kept messages are rendered to JSON, thinned until they fit, laid out in columns and put between
 * the two halves of a template. The callbacks change shared lanes, names and samples without a
 * lock, so they must run one at a time, before Page or Write.
 */
#include "render/report_builder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "capture/frame_parser.h"
#include "platform/clock.h"
#include "platform/stop_signals.h"
#include "render/json_format.h"
#include "render/json_sink.h"
#include "render/message_summary.h"
#include "render/page_template.h"
#include "render/percentile.h"
#include "protocol/reader.h"
#include "protocol/vocabularies.h"

namespace kesto {
namespace {

// The page and its libraries, embedded when the program is built.
#include "kesto_report_page.inc"
#include "kesto_report_common_js.inc"
#include "kesto_report_overview_js.inc"
#include "kesto_report_timeline_js.inc"
#include "kesto_report_charts_js.inc"
#include "kesto_report_points_js.inc"
#include "kesto_report_tables_js.inc"
#include "kesto_report_main_js.inc"
#include "kesto_report_style.inc"
#include "kesto_report_uplot_js.inc"
#include "kesto_report_uplot_css.inc"
#include "kesto_report_uplot_licence.inc"

// One integer holds the whole time, so times compare and subtract exactly: 2 seconds and 5
// microseconds give 2000005.
std::int64_t Micros(const FrameHeader& time) { return time.seconds * 1000000 + time.microseconds; }

// An IPv6 address has colons of its own; the brackets keep them apart from the one before the
// port.
std::string Endpoint(const IpAddress& address, std::uint16_t port) {
  return address.version == 6 ? fmt::format("[{}]:{}", AddressText(address), port)
                              : fmt::format("{}:{}", AddressText(address), port);
}

// Appends standard base64 with padding and leaves what the buffer already holds as it is.
void AppendBase64(TextBuffer& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Megabytes of points: the text is written in place, not appended a quad at a time.
  const std::size_t at = out.size();
  // Four digits for each group of three bytes, a started group counting as a whole one: 4 bytes
  // give (4 + 2) / 3 * 4 = 8 digits. The code below writes exactly this many through a raw
  // pointer, so the size and the loop have to change together.
  out.resize(at + (bytes.size() + 2) / 3 * 4);
  char* to = out.data() + at;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, taken out as four groups of six from the top down; the first needs
    // no mask because nothing lies above it.
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    *to++ = kDigits[n >> 18];
    *to++ = kDigits[(n >> 12) & 63];
    *to++ = kDigits[(n >> 6) & 63];
    *to++ = kDigits[n & 63];
  }
  // One or two bytes are left over, and the missing ones count as zero bits. One byte gives two
  // digits and two '=' signs, two bytes give three digits and one sign: the single byte 77 becomes
  // "TQ==".
  if (i < bytes.size()) {
    const std::uint32_t n = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    *to++ = kDigits[n >> 18];
    *to++ = kDigits[(n >> 12) & 63];
    *to++ = i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    *to++ = '=';
  }
}

// The --stats summary with its list of unanswered commands cut to the
// first `limit`: a capture of millions of them
// would make a page no browser opens. The summary is the program's own
// JSON: strings are skipped whole, and only the top-level "unanswered"
// array is cut.
std::string BoundedStatistics(std::string_view json, std::size_t limit) {
  std::uint64_t total = 0;
  // Counts the braces and brackets open around the current character, so the members of the
  // outermost object are at depth 1.
  int depth = 0;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') {
      const std::size_t start = i;
      // A backslash takes the next character with it, so an escaped quote does not end the string.
      // The loop stops on the closing quote, from which the outer loop goes on.
      for (++i; i < json.size() && json[i] != '"'; ++i)
        if (json[i] == '\\') ++i;
      constexpr std::string_view kKey = "\"unanswered\":[";
      // The comparison starts at the opening quote and runs through the bracket, so a string value
      // or a member that is not an array does not match. The depth keeps out a member of the same
      // name in a nested object.
      if (depth != 1 || json.substr(start, kKey.size()) != kKey) continue;
      // The elements of the array: objects, counted at its own depth.
      std::size_t at = start + kKey.size();
      // Where the first element left out begins; npos means that all of them fit.
      std::size_t cut = std::string_view::npos;
      int inner = 0;
      bool any = false;
      for (; at < json.size(); ++at) {
        const char d = json[at];
        if (d == '"') {
          for (++at; at < json.size() && json[at] != '"'; ++at)
            if (json[at] == '\\') ++at;
        } else if (d == '{' || d == '[') {
          if (inner == 0) {
            // With a limit of 2 and three elements, total is 2 when the third opens, so cut is set
            // to its first character. Later elements raise total past the limit and leave cut
            // where it is.
            if (total == limit) cut = at;
            ++total;
          }
          ++inner;
          any = true;
        } else if (d == '}') {
          --inner;
        } else if (d == ']') {
          // At inner depth 0 this bracket closes the array itself. The position stays on it, so
          // the tail appended below starts with the bracket and the JSON stays well formed.
          if (inner == 0) break;
          --inner;
        }
      }
      if (!any || cut == std::string_view::npos) return std::string(json);
      // Cut before the comma that precedes the first element left out.
      std::string bounded(json.substr(0, cut - 1));
      bounded.append(json.substr(at));
      return bounded;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
  }
  return std::string(json);
}


}  // namespace

// Each kind of sample has two budgets: one of messages, which Keep holds to while the capture is
// read, and one of bytes, which Thin applies once the length of the rendered JSON is known. The
// listener may be null.
ReportBuilder::ReportBuilder(const Registry& registry, MessageSink& next, ConversationListener* listener,
                             ReportLimits limits)
    : registry_(registry), next_(next), listener_(listener), limits_(limits) {
  samples_[kOrdinary].budget = limits_.detailed_messages;
  samples_[kOrdinary].byte_budget = limits_.detailed_bytes;
  samples_[kStatusChanges].budget = limits_.status_changes;
  samples_[kStatusChanges].byte_budget = limits_.status_change_bytes;
  samples_[kProblems].budget = limits_.problems;
  samples_[kProblems].byte_budget = limits_.problem_bytes;
}

// Finds the lane of a stream or makes it from the context. The context is read only when the lane
// is new, so a caller that knows the lane exists may pass one without addresses, as OpenLane does
// through MarkConnection.
std::uint32_t ReportBuilder::LaneOf(std::uint64_t stream, const MessageContext& context) {
  // Runs of messages on one stream are common enough to spare them the lookup.
  if (stream == last_stream_) return last_lane_;
  // The index is the size before the push below, which is the place the new lane takes. Lanes are
  // not removed or reordered, so the indices in records, marks and points stay valid.
  const auto [it, added] = lane_index_.try_emplace(stream, static_cast<std::uint32_t>(lanes_.size()));
  if (added) {
    Lane lane;
    const std::string source = Endpoint(context.flow.source_address, context.flow.source_port);
    const std::string destination = Endpoint(context.flow.destination_address, context.flow.destination_port);
    // The client is the source of a message to the server and the destination of one from it, so a
    // lane has the same ends whichever side is seen first.
    lane.client = context.to_server ? source : destination;
    lane.server = context.to_server ? destination : source;
    lane.stream = static_cast<std::int64_t>(stream);
    lane.first = Micros(context.time);
    lanes_.push_back(std::move(lane));
  }
  last_stream_ = stream;
  last_lane_ = it->second;
  return it->second;
}

// A name's index is its position in names_, and the records carry that index instead of the text.
// Entries are only appended, so an index given out once stays right until the page is written.
std::uint32_t ReportBuilder::NameOf(std::string_view name) {
  if (const auto it = name_index_.find(name); it != name_index_.end()) return it->second;
  const auto index = static_cast<std::uint32_t>(names_.size());
  names_.emplace_back(name);
  name_index_.emplace(std::string(name), index);
  return index;
}

std::uint32_t ReportBuilder::NameOf(const MessageShape& shape) {
  // A data type of 0 means the message is known by its command id, otherwise by its type. With a
  // limit of 2, the third new name is replaced by the shared one, while the first two are still
  // found under their own: a name already indexed does not raise the count.
  if (!shape.listed) {
    std::string name = shape.data_type == 0 ? fmt::format("unlisted command id {}", shape.command_id)
                                            : fmt::format("unlisted data type {}", shape.data_type);
    // A capture of garbage may hold millions of ids: past so many, one name
    // stands for the rest.
    if (!name_index_.contains(name) && ++unlisted_names_ > limits_.unlisted_names)
      name = fmt::format("unlisted (one of more than {} ids and types)", limits_.unlisted_names);
    return NameOf(name);
  }
  // The key is the address of the name's text, so repeated messages of a listed shape skip the
  // search by text. This relies on the listed names staying where they are in memory.
  const auto [it, added] = rule_names_.try_emplace(shape.name.data(), 0);
  if (added) it->second = NameOf(shape.name);
  return it->second;
}

// When and between which ends: the members every JSON line has.
void ReportBuilder::AppendEnds(JsonMembers& members, const MessageContext& context, const Lane& lane) const {
  // The ends come from the lane, not from the context's flow, so a context put together again from
  // a record needs no addresses.
  AppendTs(members, context.time);
  AppendJsonString(members.Key("src"), context.to_server ? lane.client : lane.server);
  AppendJsonString(members.Key("dst"), context.to_server ? lane.server : lane.client);
}

// Where a message or an event was: the members the JSON lines give it.
void ReportBuilder::AppendPlace(JsonMembers& members, const MessageContext& context, const Lane& lane) const {
  AppendEnds(members, context, lane);
  AppendJsonString(members.Key("direction"), context.to_server ? "to-server" : "from-server");
  AppendConversationMembers(members, context);
}

// Widens the span of the capture. Both ends are compared each time because times need not arrive
// in order, and the first one sets both, so no initial value can leak into the span.
void ReportBuilder::Touch(std::int64_t time) {
  if (!any_time_) first_time_ = last_time_ = time;
  any_time_ = true;
  first_time_ = std::min(first_time_, time);
  last_time_ = std::max(last_time_, time);
}

void ReportBuilder::OnSegment(const MessageContext& context, const TcpSegment& segment) {
  next_.OnSegment(context, segment);
}

// Adds a record to its sample and thins that sample when it outgrows its budget. Memory stays
// bounded for a capture of any length, and the records kept are spread over all of it, not just
// its start.
void ReportBuilder::Keep(Record&& record, SampleKind kind) {
  Sample& sample = samples_[kind];
  if (!sample.Takes()) {
    // Counted even when it is not taken, so that the page can tell how many messages the sample
    // stands for.
    ++sample.seen;
    return;
  }
  ++sample.seen;
  record.sample = kind;
  records_.push_back(std::move(record));
  // One over budget: every other record of this kind goes. With a budget of 4, the fifth leaves
  // numbers 0, 2 and 4, which makes kept (5 + 1) / 2 = 3, and the doubled stride makes the sample
  // take half as often from here on.
  if (++sample.kept <= sample.budget) return;
  std::size_t out = 0;
  std::uint64_t of_kind = 0;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    // Only records of this kind are counted and dropped; those of the other kinds move down with
    // their order unchanged.
    if (records_[i].sample == kind && of_kind++ % 2 != 0) continue;
    // Never a move onto itself: that would empty the record's bytes.
    if (out != i) records_[out] = std::move(records_[i]);
    ++out;
  }
  records_.resize(out);
  sample.kept = (of_kind + 1) / 2;
  sample.stride *= 2;
}

// Counts a message, classifies it, keeps a record and its measured points if there is room, and
// passes it on with its summary attached.
void ReportBuilder::OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) {
  const std::int64_t time = Micros(context.time);
  // Outside the window a message leaves no trace in the report, but the next sink still gets it,
  // just without a summary from here.
  if (!InWindow(time)) return next_.OnMessage(context, message);
  Touch(time);
  ++messages_;
  // This has to come before LaneOf: that call makes the lane, after which HasLane would no longer
  // show that the opening is still to be drawn.
  if (!HasLane(context.stream)) OpenLane(context);
  const std::uint32_t lane = LaneOf(context.stream, context);
  Lane& l = lanes_[lane];
  ++l.messages;
  l.last = time;
  const Exchange* exchange = context.exchange;

  // The shape serves the summary, which the display and --stats take on
  // (they need not work it out again), and the points of a result. A
  // listed message's shape is read where the registry keeps it.
  const Reader reader(message);
  MessageShape unlisted;
  // The head must be complete before the registry reads it. A message too short for it is left
  // with the empty shape that `unlisted` starts as.
  const MessageShape* found = reader.Has(0, Framing::kHeadBytes) ? registry_.Find(reader, context.to_server) : nullptr;
  if (found == nullptr && reader.Has(0, Framing::kHeadBytes)) unlisted = registry_.Shape(reader, context.to_server);
  const MessageShape& shape = found != nullptr ? *found : unlisted;
  const MessageSummary summary = SummarizeMessage(shape, reader);
  const std::uint32_t name = NameOf(shape);
  const bool status_change = summary.status_change();
  // Status changes are left out, so results per second and the points count only listed results
  // that carry data.
  const bool measured = shape.listed && shape.role == Role::Result && shape.data_type != 0 && !status_change;
  // The number is an index into kReportKinds and kinds_, so their order has to match. The first
  // test that holds wins: a status change is kind 3 whatever its role, and anything not listed is
  // kind 4.
  const std::uint8_t kind = !shape.listed                 ? 4
                            : status_change               ? 3
                            : shape.role == Role::Command ? 0
                            : shape.role == Role::Answer  ? 1
                                                          : 2;
  std::uint8_t flags = 0;
  if (summary.failed()) flags |= kFailed;
  if (summary.ends_short) flags |= kTruncated;
  ++kinds_[kind][context.to_server ? 0 : 1];
  if (measured) {
    // Messages mostly fall in the newest second, which is the last key of the ordered map, so the
    // usual case needs no search. A message from another second goes through the lookup, which
    // finds or creates its entry.
    if (results_per_second_.empty() || results_per_second_.rbegin()->first != context.time.seconds)
      ++results_per_second_[context.time.seconds];
    else
      ++results_per_second_.rbegin()->second;
  }
  // Stays -1 for a message that is not paired with a request; 0 is a real latency.
  std::int64_t latency_us = -1;
  if (exchange != nullptr && exchange->paired) {
    latency_us = exchange->latency_us;
    if (exchange->guessed) flags |= kGuessed;
    // The command was reported as overdue earlier and is answered after all. Erasing it counts the
    // answer as late once, however often the same request frame comes up again.
    if (!overdue_.empty() && overdue_.erase(exchange->request_frame) != 0) {
      flags |= kLate;
      ++late_answers_;
    }
    // A new longest wait of its command is always kept.
    CommandLatency& latency = latencies_[name];
    // Every latency is kept, even when the message itself is thinned away, since the median and
    // the percentiles need them all. An entry thus has at least one value, which AppendLatency
    // relies on when it reads the first and last.
    latency.microseconds.push_back(exchange->latency_us);
    // With waits of 5, 3 and 9 microseconds, 9 raises the maximum and is flagged, while 3 does
    // not. The flag puts the message in the sample of problems below.
    if (exchange->latency_us > latency.max) {
      latency.max = exchange->latency_us;
      flags |= kExtreme;
    }
  }
  // A flag outweighs the kind: a status change that failed goes to the problems, though its record
  // still says kind 3.
  const SampleKind sample = (flags & (kFailed | kTruncated | kGuessed | kExtreme | kLate)) != 0 || kind == 4
                                 ? kProblems
                             : kind == 3 ? kStatusChanges
                                         : kOrdinary;
  // Most messages are only counted: a record is made for those the sample
  // takes, and only those are rendered.
  if (samples_[sample].Takes()) {
    Record record;
    record.time = time;
    record.lane = lane;
    record.name = name;
    record.kind = kind;
    record.flags = flags;
    record.latency_us = latency_us;
    // The bytes are copied because rendering waits until the page is written, long after this
    // call. A larger message keeps its place on the timeline but has no fields, and FieldsOf gives
    // null for it.
    if (message.size() <= limits_.fields_bytes) {
      record.has_fields = true;
      record.bytes.assign(message.begin(), message.end());
      record.at = context.time;
      record.frame = context.frame_number;
      // Only the first and last frame are kept, which gives each record a fixed size; a message in
      // one frame has the same number twice.
      if (!context.frames.empty()) {
        record.first_frame = context.frames.front();
        record.last_frame = context.frames.back();
      }
      record.to_server = context.to_server;
      record.stream = context.stream;
      if (exchange != nullptr) record.exchange = *exchange;
    }
    Keep(std::move(record), sample);
  } else {
    // Keep is not called here, so the message has to be counted as seen in its place.
    ++samples_[sample].seen;
  }
  const bool failed = (flags & kFailed) != 0;
  // One Point serves all records of the message: time, lane, frame and failure are set once, and
  // the callback overwrites the rest for each record before KeepPoint copies it.
  if (measured) {
    Point point;
    point.time = time;
    point.lane = lane;
    point.failed = failed;
    point.frame = static_cast<std::int64_t>(context.frame_number);
    measured_points_.ForEach(shape, reader, [&](const MeasuredPoint& p, std::int32_t record_status) {
      point.x = p[0];
      point.y = p[1];
      point.z = p[2];
      point.record_status = record_status;
      KeepPoint(point);
    });
    // The units are those of the last measured result that came with state values. Comparing the
    // pointer first avoids building the text again for each message under the same state.
    if (exchange != nullptr && exchange->state != nullptr && !exchange->state->values.empty() &&
        exchange->state != units_state_) {
      units_state_ = exchange->state;
      units_.clear();
      // Pairs are joined as "key text, key text"; the separator depends on the text being empty,
      // hence the clear above.
      for (const auto& [key, text] : exchange->state->values) units_ += (units_.empty() ? "" : ", ") + std::string(key) + " " + text;
    }
  }
  // The caller's context is const, so a copy carries the summary. It points to a local of this
  // call, and a sink that wants it later has to copy it.
  MessageContext passed = context;
  passed.summary = &summary;
  next_.OnMessage(passed, message);
}

// Builds the JSON object of a kept message from what its record stored. RenderFields calls it from
// several threads at once, so it must go on reading the builder without changing anything.
std::string ReportBuilder::FieldsOf(const Record& record) const {
  if (!record.has_fields) return "null";
  MessageContext context;
  context.time = record.at;
  context.frame_number = record.frame;
  // The context refers to this array without owning it, so it has to live until the members are
  // appended. A first frame of 0 means the message came without frames.
  const std::uint64_t frames[2] = {record.first_frame, record.last_frame};
  if (record.first_frame != 0) context.frames = frames;
  context.to_server = record.to_server;
  context.stream = record.stream;
  if (record.exchange) context.exchange = &*record.exchange;
  TextBuffer out;
  out.push_back('{');
  JsonMembers members(out);
  AppendPlace(members, context, lanes_[record.lane]);
  AppendMessageJson(members, registry_, record.bytes, record.to_server);
  out.push_back('}');
  return std::string(out.data(), out.size());
}

// Keeps a point if it stands out or falls on the stride, and updates the running mean and spread
// of each axis.
void ReportBuilder::KeepPoint(const Point& seen) {
  // Dropped before it is counted: a single NaN or infinity would spoil the running mean for all
  // points after it.
  if (!std::isfinite(seen.x) || !std::isfinite(seen.y) || !std::isfinite(seen.z)) return;
  const double values[3] = {seen.x, seen.y, seen.z};
  ++points_seen_;
  // Far: more than six standard deviations from the mean of the points
  // before it on some axis.
  // Tens of millions of points pass here: one division a point.
  bool far = false;
  // The first eight points are too few to judge by, so none of them counts as far.
  if (points_seen_ > 8) {
    const auto before = static_cast<double>(points_seen_ - 1);
    for (int i = 0; i < 3; ++i) {
      // The small margin is for an axis that has not varied: its spread is 0, and rounding alone
      // would otherwise make a point far.
      const double d = std::abs(values[i] - mean_[i]) - 1e-9;
      // |d| > 6 sd + a hair, with neither a square root nor a division.
      far |= d > 0 && d * d * before > 36 * m2_[i];
    }
  }
  const double share = 1.0 / static_cast<double>(points_seen_);
  for (int i = 0; i < 3; ++i) {
    // Updates the mean and the sum of squared deviations in one pass; the last line needs the
    // difference from the old mean times that from the new one. It runs after the test above, so a
    // point is not measured against a spread it has widened itself.
    const double delta = values[i] - mean_[i];
    mean_[i] += delta * share;
    m2_[i] += delta * (values[i] - mean_[i]);
  }
  if (far || seen.failed || seen.record_status != 0) {
    // Points that stand out skip the stride and have a limit of their own. Past it they are still
    // counted, so the page can say how many there were.
    ++far_points_;
    if (far_points_ <= limits_.far_points) {
      points_.push_back(seen);
      points_.back().far = far;
    }
    return;
  }
  // The mask stands in for a remainder, which works only while the stride is a power of two;
  // doubling keeps it one. With a stride of 4, the points numbered 1, 5 and 9 get past this line.
  if (((points_seen_ - 1) & (point_stride_ - 1)) != 0) return;
  points_.push_back(seen);
  // The second term is the number of outstanding points stored, so the limit applies to the
  // ordinary ones alone.
  if (points_.size() - std::min<std::size_t>(far_points_, limits_.far_points) <= limits_.points) return;
  std::size_t out = 0;
  std::uint64_t ordinary = 0;
  // Outstanding points stay and every second ordinary one goes. The order of the tests matters:
  // ordinary is raised only for a point that is none of the others.
  for (std::size_t i = 0; i < points_.size(); ++i)
    if (points_[i].far || points_[i].failed || points_[i].record_status != 0 || ordinary++ % 2 == 0)
      points_[out++] = points_[i];
  points_.resize(out);
  point_stride_ *= 2;
}

void ReportBuilder::Mark(const MessageContext& context, std::uint64_t stream, std::string_view what,
                         const TextBuffer& fields) {
  // An event with 0 seconds has no time of its own. It is drawn at the latest time seen and leaves
  // the span of the capture alone.
  const std::int64_t time = context.time.seconds != 0 ? Micros(context.time) : last_time_;
  if (context.time.seconds != 0) Touch(time);
  marks_.push_back(Marked{time, LaneOf(stream, context), std::string(what), std::string(fields.data(), fields.size())});
}

void ReportBuilder::OnEvent(const MessageContext& context, const StreamEvent& event) {
  // An event without a time passes the window test, as there is nothing to hold against the
  // window.
  if (!InWindow(Micros(context.time)) && context.time.seconds != 0) return next_.OnEvent(context, event);
  // Counted before the budget is looked at, so that the page can set the marks it shows against
  // all there were. Evictions are counted as well, though no mark is made of them.
  ++marks_seen_;
  if (problem_marks_ < limits_.events && event.kind != StreamEvent::Kind::Evictions) {
    ++problem_marks_;
    // The lane is made first so that the connection's opening is drawn before the event, and so
    // that the lookup below finds it.
    if (!HasLane(context.stream)) OpenLane(context);
    TextBuffer out;
    out.push_back('{');
    JsonMembers members(out);
    AppendStreamEventMembers(members, event);
    AppendPlace(members, context, lanes_[LaneOf(context.stream, context)]);
    out.push_back('}');
    Mark(context, context.stream, StreamEventName(event.kind), out);
  }
  next_.OnEvent(context, event);
}

// The lane of a connection that talks (or is shown) for the first time, with
// its opening drawn as it would have been when it came.
void ReportBuilder::OpenLane(const MessageContext& context) {
  LaneOf(context.stream, context);
  // No opening was stored, or it has been used already: the lane is there, with no beginning to
  // draw.
  if (context.stream >= openings_.size() || !openings_[context.stream].known) return;
  Opening& opening = openings_[context.stream];
  // OnConnection counted it as silent when it opened. It has a lane now, so it leaves that count.
  --silent_.connections;
  // The opening's own time and frame are used, so the mark sits where the connection began and not
  // at the message that brought it up. There is no flow in here, which is enough because the lane
  // was made at the top.
  MessageContext at;
  at.time = opening.time;
  at.frame_number = opening.frame;
  at.stream = context.stream;
  at.to_server = opening.to_server;
  ConnectionEvent open;
  open.syn_captured = opening.syn_captured;
  // Clearing this keeps the opening from being drawn or taken off the silent count a second time.
  opening.known = false;
  ++connection_marks_seen_;
  if (connection_marks_ >= limits_.connection_marks) return;
  ++connection_marks_;
  MarkConnection(at, open);
}

// A connection event drawn on its lane, as its JSON event.
void ReportBuilder::MarkConnection(const MessageContext& context, const ConnectionEvent& event) {
  TextBuffer out;
  out.push_back('{');
  JsonMembers members(out);
  AppendConnectionMembers(members, context, event);
  AppendEnds(members, context, lanes_[LaneOf(context.stream, context)]);
  out.push_back('}');
  Mark(context, context.stream, ConnectionEventName(event.kind), out);
}

// A connection that ended (or was open at the end) without a message: how.
void ReportBuilder::Silence(const MessageContext& context, const ConnectionEvent& event) {
  // Stream numbers are used as indices directly, so the vector grows to the highest one seen.
  if (context.stream >= openings_.size()) openings_.resize(context.stream + 1);
  Opening& opening = openings_[context.stream];
  // A close leaves the opening known, so a message or reset after it can still bring the
  // connection onto a lane with its beginning. The other ends forget it.
  if (event.kind != ConnectionEvent::Kind::Close) opening.known = false;
  // A connection may end in more than one event, such as a close and then a reset. Only the first
  // is counted.
  if (opening.silenced) return;
  opening.silenced = true;
  if (event.kind == ConnectionEvent::Kind::Close) ++silent_.closed;
  if (event.kind == ConnectionEvent::Kind::Reset) ++silent_.reset;
  if (event.kind == ConnectionEvent::Kind::OpenAtEnd) ++silent_.open_at_end;
}

void ReportBuilder::OnConnection(const MessageContext& context, const ConnectionEvent& event) {
  if (InWindow(Micros(context.time))) {
    // Every reset in the window counts as a mark seen, whether it gets a lane or not.
    if (event.kind == ConnectionEvent::Kind::Reset) ++marks_seen_;
    const bool open = event.kind == ConnectionEvent::Kind::Open;
    if (!HasLane(context.stream)) {
      if (open) {
        if (context.stream >= openings_.size()) openings_.resize(context.stream + 1);
        // An opening is only noted for now: most of the page's lanes should show traffic. OpenLane
        // draws it when the connection talks or its reset is shown.
        openings_[context.stream] = Opening{context.time, context.frame_number, event.syn_captured, context.to_server, true};
        // Silent until it talks.
        const std::int64_t time = Micros(context.time);
        // With no silent connection counted, this one sets the start of their span, and the
        // minimum below then has a real time to compare with.
        if (silent_.connections++ == 0) silent_.first = time;
        silent_.first = std::min(silent_.first, time);
        silent_.last = std::max(silent_.last, time);
      } else if (event.kind == ConnectionEvent::Kind::Reset && empty_lanes_ < limits_.empty_lanes &&
                 problem_marks_ < limits_.events) {
        // The first resets of connections that never talked have lanes:
        // the problems table links to them.
        ++empty_lanes_;
        OpenLane(context);
      } else {
        Silence(context, event);
      }
    }
    // Resets are problems, drawn within the events' budget; the lanes'
    // beginnings and ends within a budget of their own (beyond it a lane's
    // span still shows where its connection lived).
    const bool reset = event.kind == ConnectionEvent::Kind::Reset;
    // HasLane is asked again because OpenLane may have made the lane just above; a reset is then
    // drawn right after the opening it belongs to.
    if (!reset && HasLane(context.stream)) ++connection_marks_seen_;
    if (HasLane(context.stream) && (reset ? problem_marks_ < limits_.events : connection_marks_ < limits_.connection_marks)) {
      ++(reset ? problem_marks_ : connection_marks_);
      MarkConnection(context, event);
    }
  }
  next_.OnConnection(context, event);
}

void ReportBuilder::OnUnanswered(const MessageContext& context, const UnansweredCommand& command) {
  // An overdue command may still be answered (late); the others never will be.
  if (command.why == Unanswered::Overdue) {
    if (InWindow(command.time)) overdue_.insert(command.frame);
  } else if (!overdue_.empty()) {
    overdue_.erase(command.frame);
  }
  // An overdue report is not counted yet, since the same command may come again with a final
  // reason and would then count twice. The window is held against the command's time, not that of
  // the event that revealed it.
  if (command.why != Unanswered::Overdue && InWindow(command.time)) {
    ++unanswered_;
    ++marks_seen_;
    if (problem_marks_ < limits_.events) {
      ++problem_marks_;
      // A context for the command itself, as the one passed in belongs to whatever revealed that
      // it had no answer. Commands go to the server, so the flow's source becomes the client if
      // the lane is new. The time is split again: 1500000 gives 1 second and 500000 microseconds.
      MessageContext where;
      where.flow = command.flow;
      where.to_server = true;
      where.frame_number = command.frame;
      where.stream = command.stream;
      where.time = FrameHeader{command.time / 1000000, static_cast<std::int32_t>(command.time % 1000000)};
      TextBuffer out;
      out.push_back('{');
      JsonMembers members(out);
      AppendJsonString(members.Key("event"), "unanswered");
      AppendJsonString(members.Key("reason"), UnansweredName(command.why));
      AppendInt(members.Key("request_frame"), static_cast<std::int64_t>(command.frame));
      AppendInt(members.Key("command_id"), command.command_id);
      if (const CommandRule* rule = registry_.FindCommand(command.command_id)) AppendJsonString(members.Key("name"), rule->name);
      AppendInt(members.Key("stream"), static_cast<std::int64_t>(command.stream));
      AppendPlace(members, where, lanes_[LaneOf(command.stream, where)]);
      out.push_back('}');
      Mark(where, command.stream, "unanswered", out);
    }
  }
  // The listener hears of each command, in the window or not, overdue ones too.
  if (listener_ != nullptr) listener_->OnUnanswered(context, command);
}

// The messages kept, rendered once when the page is written: each thread
// renders a run of them into its own places.
std::vector<std::string> ReportBuilder::RenderFields(int threads) const {
  // Sized up front and not resized while threads run, so each can write its own places without a
  // lock.
  std::vector<std::string> fields(records_.size());
  const auto render = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) fields[i] = FieldsOf(records_[i]);
  };
  // A thread pays only for a few hundred messages.
  const std::size_t runs = std::clamp<std::size_t>(records_.size() / 512, 1, static_cast<std::size_t>(std::max(threads, 1)));
  if (runs == 1) {
    render(0, records_.size());
    return fields;
  }
  std::vector<std::thread> helpers;
  {
    // The guard covers the starting of the helpers and ends before this thread takes up its own
    // run.
    const SignalsLeftToThisThread signals;
    for (std::size_t run = 1; run < runs; ++run)
      helpers.emplace_back(render, records_.size() * run / runs, records_.size() * (run + 1) / runs);
  }
  render(0, records_.size() / runs);
  // The helpers write into `fields` through a reference, so all of them have to finish before it
  // is returned.
  for (std::thread& helper : helpers) helper.join();
  return fields;
}

// What of the kept goes on the page at `halvings`: a sample whose JSON is
// over its byte budget (halved so many times) is thinned on as it was while
// the capture was read, every other one it holds going until it fits; the
// ordinary points one in 2^halvings of those kept, the far ones and the
// marks the first of them.
ReportBuilder::Rendered ReportBuilder::Thin(const std::vector<std::string>& fields, int halvings) const {
  Rendered kept;
  kept.fields = &fields;
  // Records are marked, not removed: this method may run again with more halvings, and the indices
  // of `fields` have to go on matching those of records_.
  kept.dropped.assign(records_.size(), false);
  for (int kind = 0; kind < 3; ++kind) {
    Sample& sample = kept.samples[kind] = samples_[kind];
    for (;;) {
      std::size_t bytes = 0;
      for (std::size_t i = 0; i < records_.size(); ++i)
        if (records_[i].sample == kind && !kept.dropped[i]) bytes += fields[i].size();
      // The first pass measures the sample as it is, so one that fits keeps all its records. At 2
      // halvings a quarter of the budget is left.
      if (bytes <= sample.byte_budget >> halvings) break;
      std::uint64_t of_kind = 0;
      for (std::size_t i = 0; i < records_.size(); ++i)
        if (records_[i].sample == kind && !kept.dropped[i] && of_kind++ % 2 != 0) kept.dropped[i] = true;
      // Counts the survivors of this pass, and the stride follows, so the page states the thinning
      // as it really is. Both are changed in the copy; the builder's own samples stay as they
      // were.
      sample.kept = (of_kind + 1) / 2;
      sample.stride *= 2;
    }
  }
  kept.marks = marks_.size() >> halvings;
  kept.point_stride = point_stride_ << halvings;
  const std::size_t far_limit = std::min<std::uint64_t>(far_points_, limits_.far_points) >> halvings;
  std::uint64_t ordinary = 0, far = 0;
  for (const Point& p : points_) {
    const bool odd = p.far || p.failed || p.record_status != 0;
    // Each of the two counters runs over its own sort of point. At 2 halvings every fourth
    // ordinary point stays, while the outstanding ones are taken from the start until their limit
    // is reached.
    if (odd ? far++ < far_limit : ordinary++ % (1ull << halvings) == 0) kept.points.push_back(&p);
  }
  kept.far_kept = std::min<std::uint64_t>(far, far_limit);
  for (std::size_t i = 0; i < kept.marks; ++i) {
    const std::string& what = marks_[i].what;
    // Resets were drawn within the budget of problems, so they are counted with them here,
    // although their names also begin with "connection-".
    ++(what.starts_with("connection-") && what != "connection-reset" ? kept.connection_marks : kept.problem_marks);
  }
  // The lanes of what is kept, in their order.
  std::vector<bool> used(lanes_.size(), false);
  for (std::size_t i = 0; i < records_.size(); ++i)
    if (!kept.dropped[i]) used[records_[i].lane] = true;
  for (std::size_t i = 0; i < kept.marks; ++i) used[marks_[i].lane] = true;
  for (const Point* p : kept.points) used[p->lane] = true;
  // Maps a lane of the builder to its place on the page. With lanes 0 and 2 in use it holds 0, a
  // filler and 1. The filler is not written to the page, since the lane of each kept record, mark
  // and point was marked as used above.
  kept.lane_at.assign(lanes_.size(), UINT32_MAX);
  for (std::uint32_t lane = 0; lane < lanes_.size(); ++lane) {
    if (!used[lane]) continue;
    kept.lane_at[lane] = static_cast<std::uint32_t>(kept.lanes.size());
    kept.lanes.push_back(lane);
  }
  return kept;
}

// What the capture held in all: its span, its zone, its counts.
void ReportBuilder::AppendSummary(JsonMembers& members, std::string_view source, const ReportSpan& span) const {
  AppendInt(members.Key("schema"), 1);
  AppendJsonString(members.Key("source"), source);
  // Without any time seen the span is written as 0 to 0, so the members are there for every
  // capture.
  AppendInt(members.Key("first_us"), any_time_ ? first_time_ : 0);
  AppendInt(members.Key("last_us"), any_time_ ? last_time_ : 0);
  AppendInt(members.Key("messages"), static_cast<std::int64_t>(messages_));
  // Times are shown as the text output shows them (--time=date), in the
  // zone the program ran in, named.
  const LocalZone zone = LocalZoneAt((any_time_ ? first_time_ : span.first_frame) / 1000000);
  TextBuffer& zone_member = members.Key("time_zone");
  zone_member.push_back('{');
  {
    JsonMembers z(zone_member);
    AppendJsonString(z.Key("name"), zone.name);
    AppendInt(z.Key("offset_s"), zone.offset_seconds);
  }
  zone_member.push_back('}');
  fmt::format_to(std::back_inserter(members.Key("silent_connections")),
                 "{{\"connections\":{},\"closed\":{},\"reset\":{},\"open_at_end\":{},\"first_us\":{},\"last_us\":{}}}",
                 silent_.connections, silent_.closed, silent_.reset, silent_.open_at_end, silent_.first, silent_.last);
  AppendInt(members.Key("late_answers"), static_cast<std::int64_t>(late_answers_));
  AppendInt(members.Key("unanswered_total"), static_cast<std::int64_t>(unanswered_));
  TextBuffer& kinds = members.Key("kinds");
  kinds.push_back('{');
  for (std::size_t i = 0; i < std::size(kReportKinds); ++i) {
    if (i > 0) kinds.push_back(',');
    AppendJsonString(kinds, kReportKinds[i]);
    fmt::format_to(std::back_inserter(kinds), ":{{\"to_server\":{},\"from_server\":{}}}", kinds_[i][0], kinds_[i][1]);
  }
  kinds.push_back('}');
  fmt::format_to(std::back_inserter(members.Key("capture")), "{{\"first_us\":{},\"last_us\":{}}}", span.first_frame,
                 span.last_frame);
  TextBuffer& window = members.Key("window");
  // The extreme values stand for an open end. With both open the member is null; otherwise only
  // the ends that were set are written.
  if (span.window_start == INT64_MIN && span.window_end == INT64_MAX) {
    Append(window, "null");
  } else {
    window.push_back('{');
    JsonMembers bounds(window);
    if (span.window_start != INT64_MIN) AppendInt(bounds.Key("since_us"), span.window_start);
    if (span.window_end != INT64_MAX) AppendInt(bounds.Key("until_us"), span.window_end);
    window.push_back('}');
  }
}

void ReportBuilder::AppendThinning(JsonMembers& members, const Rendered& kept) const {
  // Strides and kept counts come from the thinned copy, while the seen counts cover the whole
  // window, so the two can be compared on the page.
  const Sample& ordinary = kept.samples[kOrdinary];
  const Sample& changes = kept.samples[kStatusChanges];
  const Sample& problems = kept.samples[kProblems];
  fmt::format_to(std::back_inserter(members.Key("thinning")),
                 "{{\"stride\":{},\"ordinary_seen\":{},\"ordinary_kept\":{},"
                 "\"status_changes_stride\":{},\"status_changes_seen\":{},\"status_changes_kept\":{},"
                 "\"problems_stride\":{},\"problems_seen\":{},\"problems_kept\":{},"
                 "\"marks_seen\":{},\"marks_kept\":{},\"connection_marks_seen\":{},\"connection_marks_kept\":{},"
                 "\"fields_bytes\":{},\"lanes_total\":{},\"lanes_kept\":{}}}",
                 ordinary.stride, ordinary.seen, ordinary.kept, changes.stride, changes.seen, changes.kept,
                 problems.stride, problems.seen, problems.kept, marks_seen_, kept.problem_marks, connection_marks_seen_,
                 kept.connection_marks, limits_.fields_bytes, lanes_.size(), kept.lanes.size());
  fmt::format_to(std::back_inserter(members.Key("point_thinning")),
                 "{{\"seen\":{},\"stride\":{},\"far\":{},\"far_kept\":{}}}", points_seen_, kept.point_stride, far_points_,
                 kept.far_kept);
}

void ReportBuilder::AppendLanes(JsonMembers& members, const Rendered& kept) const {
  TextBuffer& names = members.Key("names");
  names.push_back('[');
  // All names are written, used or not, because the records refer to them by position. The lanes
  // below are renumbered instead, and their indices go through lane_at.
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (i > 0) names.push_back(',');
    AppendJsonString(names, names_[i]);
  }
  names.push_back(']');
  TextBuffer& lanes = members.Key("lanes");
  lanes.push_back('[');
  for (std::size_t i = 0; i < kept.lanes.size(); ++i) {
    // The number of messages and the span are those of the whole lane, not just of its messages
    // that were kept.
    const Lane& lane = lanes_[kept.lanes[i]];
    if (i > 0) lanes.push_back(',');
    Append(lanes, "{\"client\":");
    AppendJsonString(lanes, lane.client);
    Append(lanes, ",\"server\":");
    AppendJsonString(lanes, lane.server);
    fmt::format_to(std::back_inserter(lanes), ",\"stream\":{},\"messages\":{},\"first_us\":{},\"last_us\":{}}}",
                   lane.stream, lane.messages, lane.first, lane.last);
  }
  lanes.push_back(']');
}

void ReportBuilder::AppendLatency(JsonMembers& members) const {
  // Latency per command: every answered command, as a distribution with
  // logarithmic bins, and the figures of --stats.
  TextBuffer& latency = members.Key("latency");
  latency.push_back('{');
  bool first = true;
  // In the order of the names, as --stats lists them.
  std::map<std::string_view, const CommandLatency*> by_name;
  // The views point into names_, which does not change while the page is written.
  for (const auto& [index, values] : latencies_) by_name.emplace(names_[index], &values);
  for (const auto& [name, values] : by_name) {
    // A copy is sorted, as the method is const and the percentiles are taken by rank.
    std::vector<std::int64_t> sorted = values->microseconds;
    std::sort(sorted.begin(), sorted.end());
    if (!first) latency.push_back(',');
    first = false;
    AppendJsonString(latency, name);
    // A latency of 0 has no logarithm and is treated as 1 microsecond. The tiny addition to the
    // upper end keeps the width above zero when all values are the same, so the division below is
    // defined.
    const double low = std::log10(std::max<std::int64_t>(sorted.front(), 1));
    const double high = std::log10(std::max<std::int64_t>(sorted.back(), 1)) + 1e-9;
    constexpr int kBins = 40;
    std::vector<std::uint64_t> bins(kBins, 0);
    for (const std::int64_t us : sorted) {
      const double at = (std::log10(std::max<std::int64_t>(us, 1)) - low) / (high - low);
      // With latencies from 10 to 1000 the ends are 1 and 3: 10 falls in bin 0, 100 just below the
      // middle in bin 19 and 1000 in bin 39. The clamp holds rounding within the array.
      ++bins[std::clamp(static_cast<int>(at * kBins), 0, kBins - 1)];
    }
    fmt::format_to(std::back_inserter(latency),
                   ":{{\"answered\":{},\"min\":{},\"median\":{},\"p99\":{},\"max\":{},\"log_low\":{},\"log_high\":{},"
                   "\"bins\":[",
                   sorted.size(), sorted.front(), NearestRankPercentile(sorted, 50), NearestRankPercentile(sorted, 99), sorted.back(), low,
                   high);
    for (int i = 0; i < kBins; ++i) fmt::format_to(std::back_inserter(latency), "{}{}", i > 0 ? "," : "", bins[i]);
    Append(latency, "]}");
  }
  latency.push_back('}');
}

// Results per second and the measured points.
void ReportBuilder::AppendMeasurements(JsonMembers& members, const Rendered& kept) const {
  TextBuffer& rate = members.Key("results_per_second");
  Append(rate, "{\"second\":[");
  bool first = true;
  // Two passes over the same map give two arrays whose entries match by position. Seconds without
  // a result have no entry.
  for (const auto& [second, count] : results_per_second_) {
    fmt::format_to(std::back_inserter(rate), "{}{}", first ? "" : ",", second);
    first = false;
  }
  Append(rate, "],\"results\":[");
  first = true;
  for (const auto& [second, count] : results_per_second_) {
    fmt::format_to(std::back_inserter(rate), "{}{}", first ? "" : ",", count);
    first = false;
  }
  Append(rate, "]}");
  AppendJsonString(members.Key("units"), units_);
  // Points: their columns as little-endian doubles in base64, a row after
  // the other: exact, a third shorter than decimals, and read by the page
  // in one pass.
  TextBuffer& points = members.Key("points");
  Append(points, "{\"columns\":[\"time_us\",\"lane\",\"x\",\"y\",\"z\",\"flags\",\"frame\",\"record_status\"],"
                 "\"flags\":{\"failed\":1,\"far\":2,\"bad_record\":4},\"record_status_names\":{");
  // The names of the records' statuses the points carry.
  std::map<std::int32_t, std::string> status_names;
  // Each status is named once however many points carry it, and after 256 different ones no more
  // names are added, which bounds this member.
  for (const Point* p : kept.points)
    if (p->record_status != 0 && status_names.size() < 256 && !status_names.contains(p->record_status))
      status_names.emplace(p->record_status, ValueText(kMeasStatus, p->record_status));
  bool first_name = true;
  for (const auto& [value, name] : status_names) {
    fmt::format_to(std::back_inserter(points), "{}\"{}\":", first_name ? "" : ",", value);
    AppendJsonString(points, name);
    first_name = false;
  }
  Append(points, "},\"f64_base64\":\"");
  // Eight columns of eight bytes a point. The put calls below have to fill exactly this and follow
  // the order of the columns named above.
  std::vector<std::uint8_t> bytes(kept.points.size() * 8 * 8);
  std::uint8_t* to = bytes.data();
  const auto put = [&to](double value) {
    // A double holds whole numbers exactly up to 2^53, about 285 years in microseconds, so times
    // and frame numbers come through unchanged.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(to, &bits, 8);
      to += 8;
    } else {
      // Lowest byte first, which gives the page the same bytes whatever the machine's own order
      // is.
      for (int i = 0; i < 8; ++i) *to++ = static_cast<std::uint8_t>(bits >> (8 * i));
    }
  };
  for (const Point* point : kept.points) {
    const Point& p = *point;
    put(static_cast<double>(p.time));
    put(kept.lane_at[p.lane]);
    put(p.x);
    put(p.y);
    put(p.z);
    put((p.failed ? 1 : 0) | (p.far ? 2 : 0) | (p.record_status != 0 ? 4 : 0));
    put(static_cast<double>(p.frame));
    put(p.record_status);
  }
  AppendBase64(points, bytes);
  Append(points, "\"}");
}

// The messages kept and the marks, by named columns: one array a column.
void ReportBuilder::AppendKept(PageData& page, const Rendered& kept) const {
  TextBuffer& data = page.text;
  // Each column walks the same records in the same order and skips the same ones, so entry n of
  // every column belongs to one message. The last column leaves out the comma behind its array.
  const auto column = [&](std::string_view name, auto&& value, bool last = false) {
    data.push_back('"');
    Append(data, name);
    Append(data, "\":[");
    bool first = true;
    for (std::size_t i = 0; i < records_.size(); ++i) {
      if (kept.dropped[i]) continue;
      if (!first) data.push_back(',');
      first = false;
      value(i);
    }
    Append(data, last ? "]" : "],");
  };
  const auto number = [&data](std::int64_t n) { AppendInt(data, n); };
  // The text starts with a comma because other members stand before it, and the closing braces at
  // the end also close the object opened in Data. This therefore has to be the last thing
  // appended.
  Append(data, ",\"messages_kept\":{");
  column("time_us", [&](std::size_t i) { number(records_[i].time); });
  column("lane", [&](std::size_t i) { number(kept.lane_at[records_[i].lane]); });
  column("kind", [&](std::size_t i) { number(records_[i].kind); });
  column("name", [&](std::size_t i) { number(records_[i].name); });
  column("flags", [&](std::size_t i) { number(records_[i].flags); });
  column("latency_us", [&](std::size_t i) { number(records_[i].latency_us); });
  // The rendered JSON is not copied into the text: Field notes where it belongs, and it is read
  // from its own string when the page is put out.
  column("fields", [&](std::size_t i) { page.Field((*kept.fields)[i]); }, true);
  Append(data, "},\"marks\":{");
  const auto marks = [&](std::string_view name, auto&& value, bool last = false) {
    data.push_back('"');
    Append(data, name);
    Append(data, "\":[");
    for (std::size_t i = 0; i < kept.marks; ++i) {
      if (i > 0) data.push_back(',');
      value(marks_[i]);
    }
    Append(data, last ? "]" : "],");
  };
  marks("time_us", [&](const Marked& m) { number(m.time); });
  marks("lane", [&](const Marked& m) { number(kept.lane_at[m.lane]); });
  marks("what", [&](const Marked& m) { AppendJsonString(data, m.what); });
  // These fields are finished JSON already, so they go in as they are; quoting them would turn the
  // objects into strings.
  marks("fields", [&](const Marked& m) { Append(data, m.fields); }, true);
  Append(data, "}}");
}

std::size_t ReportBuilder::PageData::size() const { return text.size() + fields_; }

// Ends the current run of text and puts a reference to the string behind it. The string is not
// owned, so it has to stay in place until Each has run.
void ReportBuilder::PageData::Field(const std::string& field) {
  Close();
  pieces.push_back(Piece{0, 0, &field});
  fields_ += field.size();
}

void ReportBuilder::PageData::Close() {
  // A run is held as offsets, since the text may move in memory as it grows. An empty run, as
  // between two fields with nothing in between, adds no piece.
  if (mark_ < text.size()) pieces.push_back(Piece{mark_, text.size(), nullptr});
  mark_ = text.size();
}

template <typename Out>
void ReportBuilder::PageData::Each(Out&& out) const {
  for (const Piece& piece : pieces)
    out(piece.field != nullptr ? std::string_view(*piece.field)
                               : std::string_view(text.data() + piece.begin, piece.end - piece.begin));
}

void ReportBuilder::Data(PageData& data, const std::vector<std::string>& fields, std::string_view statistics_json,
                         std::string_view source, const ReportSpan& span) const {
  const std::string statistics = BoundedStatistics(statistics_json, limits_.unanswered);
  // Megabytes: written once, into room made for all of it.
  std::size_t size = statistics.size() + (1 << 20);
  for (const Marked& m : marks_) size += m.fields.size() + 64;
  size += records_.size() * 64 + points_.size() * 90 + names_.size() * 64 + lanes_.size() * 128 +
          latencies_.size() * 512 + results_per_second_.size() * 24;
  // Each budget holds the page far under its bound; should all of them be
  // full at once (and many lanes with them), the page is thinned again,
  // every budget halved, until it fits.
  for (int halvings = 0;; ++halvings) {
    const Rendered kept = Thin(fields, halvings);
    // Each attempt starts empty, since the pieces of the one before describe text that was too
    // long.
    data = PageData{};
    data.text.reserve(size);
    data.text.push_back('{');
    JsonMembers members(data.text);
    AppendSummary(members, source, span);
    AppendThinning(members, kept);
    AppendLanes(members, kept);
    AppendLatency(members);
    AppendMeasurements(members, kept);
    // Inserted as raw JSON, so the statistics have to be a complete value.
    Append(members.Key("stats"), statistics);
    AppendKept(data, kept);
    data.Close();
    // After 16 halvings the result is taken whatever its size, so the loop ends even when the
    // parts that are not thinned exceed the limit alone.
    if (data.size() <= limits_.page_bytes || halvings == 16) break;
  }
}

// Builds the same page as Write, but in memory.
std::string ReportBuilder::Page(std::string_view statistics_json, std::string_view source, const ReportSpan& span,
                                int threads) const {
  PageData data;
  // The data refers to these strings, so they have to stay until its pieces have been read.
  const std::vector<std::string> fields = RenderFields(threads);
  Data(data, fields, statistics_json, source, span);
  const auto [before, after] = Around();
  std::string page = before;
  page.reserve(before.size() + data.size() + data.size() / 16 + after.size());
  data.Each([&page](std::string_view piece) {
    DataRuns(piece, [&page](std::string_view run) { page.append(run); });
  });
  page.append(after);
  return page;
}

// True means that fwrite took every byte. The file is neither flushed nor closed here, so the
// caller still has to check for errors that show up then.
bool ReportBuilder::Write(std::FILE* file, std::string_view statistics_json, std::string_view source,
                          const ReportSpan& span, int threads) const {
  PageData data;
  const std::vector<std::string> fields = RenderFields(threads);
  Data(data, fields, statistics_json, source, span);
  const auto [before, after] = Around();
  bool written = std::fwrite(before.data(), 1, before.size(), file) == before.size();
  data.Each([&](std::string_view piece) {
    DataRuns(piece, [&](std::string_view run) {
      // Once a write has failed the short circuit skips the rest, so nothing is written after a
      // gap.
      written = written && std::fwrite(run.data(), 1, run.size(), file) == run.size();
    });
  });
  return written && std::fwrite(after.data(), 1, after.size(), file) == after.size();
}

// The page's code: its constants as the builder names them, then a module per view.
std::string ReportBuilder::Script() {
  // A kind's number on the page is its position in this list, as it is in OnMessage. Commas after
  // the last entry are allowed in JavaScript.
  std::string script = "const KIND = [";
  for (const std::string_view kind : kReportKinds) fmt::format_to(std::back_inserter(script), "'{}', ", kind);
  script += "];\nconst FLAG = {";
  for (const ReportFlag& flag : kReportFlags) fmt::format_to(std::back_inserter(script), "{}: {}, ", flag.name, flag.bit);
  script += "};\nconst { ";
  // Unpacks the flags into constants of their own, so the modules can use the bare names. The
  // modules are joined into one script and share its scope, which is why these lines come first.
  for (const ReportFlag& flag : kReportFlags) fmt::format_to(std::back_inserter(script), "{}, ", flag.name);
  script += "} = FLAG;\n";
  for (const std::string_view module : {kCommonJs, kOverviewJs, kTimelineJs, kChartsJs, kPointsJs, kTablesJs, kMainJs})
    script.append(module);
  return script;
}

// The template with its places filled: the styles and the libraries
// before the data, the script after it.
std::pair<std::string, std::string> ReportBuilder::Around() {
  const std::string script = Script();
  using As = PagePlace::As;
  const PagePlace places[] = {
      {"/*KESTO_UPLOT_CSS*/", kUplotCss},
      {"/*KESTO_STYLE*/", kStyle},
      {"/*KESTO_UPLOT_LICENCE*/", kUplotLicence, As::Comment},
      {"/*KESTO_UPLOT_JS*/", kUplotJs},
      {"/*KESTO_SCRIPT*/", script},
  };
  const std::string_view page = kPage;
  constexpr std::string_view kData = "/*KESTO_DATA*/";
  // The template is split at the marker, which has to be in it, and each half is filled on its
  // own. The data goes between them later and is not searched for places, so text from a capture
  // that looks like one stays as it is.
  const std::size_t at = page.find(kData);
  return {FillPage(page.substr(0, at), places), FillPage(page.substr(at + kData.size()), places)};
}

}  // namespace kesto
