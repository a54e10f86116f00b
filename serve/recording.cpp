#include "serve/recording.h"

#include <algorithm>
#include <deque>

#include "capture/intake.h"
#include "capture/pcap_source.h"
#include "conversation/conversation.h"

namespace kesto {
namespace {


// What the conversation layer said of one message.
struct Seen {
  Role role = Role::Result;
  bool status_change = false;
  bool paired = false;
  std::uint64_t request_frame = 0;
};

struct Collected {
  RecordedConnection connection;
  std::vector<Seen> seen;
  std::size_t commands_at_end = 0;  // the server's end came after this many commands
  RecordedEnd end = RecordedEnd::None;
  std::int64_t end_time = 0;
};

// Collects every message behind the conversation layer, by connection.
class Collector : public MessageSink, public ConversationListener {
 public:
  Collector(const Registry& registry, std::optional<std::uint64_t> stream) : registry_(registry), stream_(stream) {}

  void OnSegment(const MessageContext&, const TcpSegment&) override {}
  void OnEvent(const MessageContext&, const StreamEvent&) override {}
  void OnUnanswered(const MessageContext&, const UnansweredCommand&) override {}

  void OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) override {
    if (stream_ && context.stream != *stream_) return;
    // A message cut by the capture's snapshot length is not whole: it
    // cannot be served.
    if (message.size() < Framing::kHeadBytes || Framing::SizeOf(message) != message.size()) return;
    Collected& c = Of(context);
    const MessageShape shape = registry_.Shape(Reader(message), context.to_server);
    Seen seen;
    seen.role = shape.role;
    seen.status_change = shape.tag == "S";
    if (context.exchange != nullptr) {
      seen.paired = context.exchange->paired;
      seen.request_frame = context.exchange->request_frame;
    }
    c.seen.push_back(seen);
    c.connection.messages.push_back(
        RecordedMessage{{message.begin(), message.end()}, Microseconds(context.time), context.frame_number});
  }

  void OnConnection(const MessageContext& context, const ConnectionEvent& event) override {
    if (stream_ && context.stream != *stream_) return;
    Collected& c = Of(context);
    if (event.kind == ConnectionEvent::Kind::Open) {
      c.connection.start_time = Microseconds(context.time);
      c.connection.server_port = context.to_server ? context.flow.destination_port : context.flow.source_port;
      return;
    }
    const bool server_end =
        (event.kind == ConnectionEvent::Kind::Close || event.kind == ConnectionEvent::Kind::Reset) && !event.by_client;
    if (!server_end || c.end != RecordedEnd::None) return;
    c.end = event.kind == ConnectionEvent::Kind::Reset ? RecordedEnd::Reset : RecordedEnd::Close;
    c.end_time = Microseconds(context.time);
    // The commands counted so far came before it.
    c.commands_at_end =
        std::count_if(c.seen.begin(), c.seen.end(), [](const Seen& s) { return s.role == Role::Command; });
  }

  std::map<std::uint64_t, Collected>& connections() { return connections_; }

 private:
  Collected& Of(const MessageContext& context) {
    auto [at, added] = connections_.try_emplace(context.stream);
    if (added) {
      at->second.connection.stream = context.stream;
      at->second.connection.start_time = Microseconds(context.time);
      at->second.connection.server_port = context.to_server ? context.flow.destination_port : context.flow.source_port;
    }
    return at->second;
  }

  const Registry& registry_;
  std::optional<std::uint64_t> stream_;
  std::map<std::uint64_t, Collected> connections_;
};

// A run of results goes on past a command between two of its results,
// unless that command is the one that started it, or the stream paused.
bool RunBreaks(const RecordedConnection& c, const ResultRun& run, std::int64_t previous, std::int64_t next,
               const std::vector<std::size_t>& commands_between) {
  if (commands_between.empty()) return false;
  const std::int32_t starter_id = c.commands[run.starter].id;
  for (const std::size_t command : commands_between)
    if (c.commands[command].id == starter_id) return true;
  if (run.results.size() < 2) return true;
  const std::int64_t first = c.messages[run.results.front()].time;
  const std::int64_t mean = (previous - first) / static_cast<std::int64_t>(run.results.size() - 1);
  return next - previous > 10 * std::max<std::int64_t>(mean, 1);
}

// Which command stopped `run`: the last command while it ran when only a
// few results followed it, else the first command after its last result.
std::optional<std::size_t> Stopper(const RecordedConnection& c, const ResultRun& run) {
  const std::size_t first = run.results.front();
  const std::size_t last = run.results.back();
  std::optional<std::size_t> inside;
  std::optional<std::size_t> after;
  for (std::size_t i = run.starter + 1; i < c.commands.size(); ++i) {
    const std::size_t at = c.commands[i].message;
    if (at > first && at < last) inside = i;
    if (at > last) {
      after = i;
      break;
    }
  }
  if (inside) {
    const std::size_t at = c.commands[*inside].message;
    const auto later = std::count_if(run.results.begin(), run.results.end(), [&](std::size_t r) { return r > at; });
    if (static_cast<std::size_t>(later) <= std::max<std::size_t>(3, run.results.size() / 20)) return inside;
  }
  return after;
}

RecordedConnection Build(const Registry& registry, Collected& collected) {
  RecordedConnection c = std::move(collected.connection);
  // The commands by the frame that carried them and their id, not yet answered.
  std::map<std::pair<std::uint64_t, std::int32_t>, std::deque<std::size_t>> waiting;
  std::vector<std::size_t> since_result;  // commands since the last result of the open run
  std::optional<std::size_t> run;         // the open run
  for (std::size_t i = 0; i < c.messages.size(); ++i) {
    const Seen& seen = collected.seen[i];
    const RecordedMessage& message = c.messages[i];
    const MessageShape shape = registry.Shape(Reader(message.bytes), seen.role == Role::Command);
    std::vector<std::size_t>& followers = c.commands.empty() ? c.opening : c.commands.back().followers;
    switch (seen.role) {
      case Role::Command: {
        RecordedCommand command;
        command.message = i;
        command.id = shape.command_id;
        waiting[{message.frame, command.id}].push_back(c.commands.size());
        since_result.push_back(c.commands.size());
        c.commands.push_back(std::move(command));
        break;
      }
      case Role::Answer: {
        const auto found = waiting.find({seen.request_frame, shape.command_id});
        if (seen.paired && found != waiting.end() && !found->second.empty()) {
          c.commands[found->second.front()].answer = i;
          found->second.pop_front();
        } else {
          followers.push_back(i);
        }
        break;
      }
      case Role::Result: {
        if (seen.status_change || c.commands.empty()) {
          followers.push_back(i);
          break;
        }
        if (run && RunBreaks(c, c.runs[*run], c.messages[c.runs[*run].results.back()].time, message.time, since_result))
          run.reset();
        if (!run) {
          run = c.runs.size();
          c.runs.push_back(ResultRun{{}, c.commands.size() - 1});
          c.commands.back().starts = *run;
        }
        c.runs[*run].results.push_back(i);
        since_result.clear();
        break;
      }
    }
  }
  for (std::size_t r = 0; r < c.runs.size(); ++r)
    if (const std::optional<std::size_t> stopper = Stopper(c, c.runs[r])) c.commands[*stopper].stops.push_back(r);
  if (collected.end != RecordedEnd::None) {
    if (collected.commands_at_end == 0 || c.commands.empty()) {
      c.opening_end = collected.end;
      c.opening_end_time = collected.end_time;
    } else {
      RecordedCommand& last = c.commands[std::min(collected.commands_at_end, c.commands.size()) - 1];
      last.end = collected.end;
      last.end_time = collected.end_time;
    }
  }
  for (std::size_t i = 0; i < c.commands.size(); ++i) {
    const RecordedCommand& command = c.commands[i];
    c.by_key[CommandKey(registry, c.messages[command.message].bytes)].push_back(i);
    c.by_id[command.id].push_back(i);
  }
  return c;
}

}  // namespace

std::pair<std::int32_t, std::string> CommandKey(const Registry& registry, std::span<const std::uint8_t> command) {
  const MessageShape shape = registry.Shape(Reader(command), true);
  // An unlisted command's parameters begin behind its head.
  const std::size_t base = std::min(shape.listed ? shape.base : Framing::kHeadBytes, command.size());
  return {shape.command_id, std::string(command.begin() + static_cast<std::ptrdiff_t>(base), command.end())};
}

std::optional<Recording> LoadRecording(PcapSource& source, const std::string& path,
                                       const std::vector<std::uint16_t>& ports, std::optional<std::uint64_t> stream,
                                       std::string& error) {
  const Registry& registry = Registry::Get();
  Collector collector(registry, stream);
  // From a file a late answer still pairs with its command.
  ConversationOptions options;
  options.answer_timeout = 0;
  Conversation conversation(registry, collector, &collector, options);
  CaptureSwitches switches;
  switches.mode = CaptureMode::FromDump;
  Intake intake(conversation, switches, source.link_type(), ports, registry.framing());
  Recording recording;
  FrameHeader header;
  std::span<const std::uint8_t> frame;
  PcapSource::Next next;
  while ((next = source.ReadNext(header, frame)) == PcapSource::Next::Frame) {
    ++recording.frames;
    intake.OnFrame(header, frame);
  }
  if (next == PcapSource::Next::Error) {
    error = path + ": " + source.read_error_text();
    return std::nullopt;
  }
  intake.Finish();
  conversation.Finish(MessageContext{});
  for (auto& [index, collected] : collector.connections()) {
    RecordedConnection connection = Build(registry, collected);
    if (!connection.commands.empty()) recording.connections.push_back(std::move(connection));
  }
  if (recording.connections.empty()) {
    error = stream ? path + " holds no command of a connection numbered " + std::to_string(*stream)
                   : path + " holds no command of a client to answer";
    return std::nullopt;
  }
  return recording;
}

}  // namespace kesto
