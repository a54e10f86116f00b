#include "render/json_sink.h"

#include <ctime>
#include <string>

#include "capture/frame_parser.h"

#include "render/json_format.h"

namespace kesto {
namespace {

std::int64_t Microseconds(const FrameHeader& time) { return time.seconds * 1'000'000 + time.microseconds; }

// "address:port"; an IPv6 address stands in brackets. (Formatted once per
// flow, not per message.)
// A number from 0 to 65535 in decimal.
void AppendSmall(TextBuffer& out, unsigned value) {
  char digits[5];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

void AppendEndpoint(TextBuffer& out, const IpAddress& address, std::uint16_t port) {
  if (address.version == 6) {
    fmt::format_to(std::back_inserter(out), "\"[{}]:{}\"", AddressText(address), port);
    return;
  }
  // Dotted decimal, as inet_ntop writes it: formatted for every line when
  // many connections take turns, so without the library's formatting.
  out.push_back('"');
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out.push_back('.');
    AppendSmall(out, address.bytes[static_cast<std::size_t>(i)]);
  }
  out.push_back(':');
  AppendSmall(out, port);
  out.push_back('"');
}

}  // namespace

std::string_view StreamEventName(StreamEvent::Kind kind) {
  switch (kind) {
    case StreamEvent::Kind::FramingProblem: return "framing-problem";
    case StreamEvent::Kind::Overflow: return "overflow";
    case StreamEvent::Kind::Gap: return "gap";
    case StreamEvent::Kind::EndedInside: return "ended-inside";
    case StreamEvent::Kind::CutByCapture: return "cut-by-capture";
    case StreamEvent::Kind::SegmentDropped: return "segment-dropped";
    case StreamEvent::Kind::ClosedInside: return "closed-inside";
    case StreamEvent::Kind::IdleInside: return "idle-inside";
    case StreamEvent::Kind::EvictedInside: return "evicted-inside";
    case StreamEvent::Kind::Evictions: return "evictions";
  }
  return "unknown";
}

std::string_view ConnectionEventName(ConnectionEvent::Kind kind) {
  switch (kind) {
    case ConnectionEvent::Kind::Open: return "connection-open";
    case ConnectionEvent::Kind::Close: return "connection-close";
    case ConnectionEvent::Kind::Reset: return "connection-reset";
    case ConnectionEvent::Kind::OpenAtEnd: return "connection-open-at-end";
  }
  return "unknown";
}

void JsonSink::Begin(const MessageContext& context) {
  line_.clear();
  line_.push_back('{');
  JsonMembers members(line_);
  AppendInt(members.Key("schema"), kJsonSchema);
  // RFC 3339 in UTC with microseconds; the date and time of a second are
  // formatted once.
  if (context.time.seconds != clock_second_) {
    clock_second_ = context.time.seconds;
    const std::time_t seconds = static_cast<std::time_t>(context.time.seconds);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    clock_size_ = std::strftime(clock_text_, sizeof clock_text_, "%Y-%m-%dT%H:%M:%S", &utc);
  }
  TextBuffer& out = members.Key("time");
  out.push_back('"');
  out.append(clock_text_, clock_text_ + clock_size_);
  char fraction[] = ".000000Z\"";
  auto micro = static_cast<std::uint32_t>(context.time.microseconds) % 1000000u;
  for (int i = 6; i >= 1; --i, micro /= 10) fraction[i] = static_cast<char>('0' + micro % 10);
  out.append(fraction, fraction + sizeof fraction - 1);
  // The same instant as a number: seconds since 1970 with microseconds.
  AppendTs(members, context.time);
  const TextBuffer& flow = FlowMembers(context);
  line_.append(flow.data(), flow.data() + flow.size());
}

const TextBuffer& JsonSink::FlowMembers(const MessageContext& context) {
  for (std::size_t i : {last_flow_, 1 - last_flow_}) {
    FlowText& cached = flows_[i];
    if (cached.used && cached.flow == context.flow && cached.to_server == context.to_server) {
      last_flow_ = i;
      return cached.text;
    }
  }
  // Replace the one used less recently.
  last_flow_ = 1 - last_flow_;
  FlowText& entry = flows_[last_flow_];
  entry.used = true;
  entry.flow = context.flow;
  entry.to_server = context.to_server;
  entry.text.clear();
  JsonMembers members(entry.text, false);
  AppendEndpoint(members.Key("src"), context.flow.source_address, context.flow.source_port);
  AppendEndpoint(members.Key("dst"), context.flow.destination_address, context.flow.destination_port);
  AppendJsonString(members.Key("direction"), context.to_server ? "to-server" : "from-server");
  return entry.text;
}

void AppendTs(JsonMembers& members, const FrameHeader& time) {
  fmt::format_to(std::back_inserter(members.Key("ts")), "{}.{:06d}", time.seconds,
                 static_cast<std::uint32_t>(time.microseconds) % 1000000u);
}

void AppendConversationMembers(JsonMembers& members, const MessageContext& context) {
  // Where the message is: the frame that completed it, the first and last
  // of its frames, its connection.
  if (context.frame_number != 0) AppendInt(members.Key("frame"), static_cast<std::int64_t>(context.frame_number));
  if (!context.frames.empty()) {
    TextBuffer& out = members.Key("frames");
    out.push_back('[');
    AppendInt(out, static_cast<std::int64_t>(context.frames.front()));
    out.push_back(',');
    AppendInt(out, static_cast<std::int64_t>(context.frames.back()));
    out.push_back(']');
  }
  const Exchange* exchange = context.exchange;
  if (exchange == nullptr) return;
  AppendInt(members.Key("stream"), static_cast<std::int64_t>(exchange->stream));
  const auto milliseconds = [](TextBuffer& out, std::int64_t us) {
    fmt::format_to(std::back_inserter(out), "{}{}.{:03d}", us < 0 ? "-" : "", std::abs(us) / 1000, std::abs(us) % 1000);
  };
  if (exchange->paired) {
    AppendInt(members.Key("request_frame"), static_cast<std::int64_t>(exchange->request_frame));
    milliseconds(members.Key("latency_ms"), exchange->latency_us);
    if (exchange->guessed) Append(members.Key("pairing_guessed"), "true");
  }
  // A result: the units, mode and coordinate system it was measured in.
  if (exchange->state != nullptr && !exchange->state->values.empty()) {
    TextBuffer& out = members.Key("context");
    out.push_back('{');
    JsonMembers state(out);
    for (const auto& [key, text] : exchange->state->values) AppendJsonString(state.Key(key), text);
    out.push_back('}');
  }
  if (exchange->response_frame != 0) {
    AppendInt(members.Key("response_frame"), static_cast<std::int64_t>(exchange->response_frame));
  } else if (exchange->unanswered) {
    Append(members.Key("unanswered"), "true");
  }
}

void JsonSink::OnUnanswered(const MessageContext& context, const UnansweredCommand& command) {
  MessageContext at = context;
  at.flow = command.flow;  // the command's direction
  at.to_server = true;
  Begin(at);
  JsonMembers members(line_, false);
  AppendJsonString(members.Key("event"), command.why == Unanswered::Overdue ? "answer-overdue" : "unanswered");
  AppendJsonString(members.Key("reason"), UnansweredName(command.why));
  AppendInt(members.Key("request_frame"), static_cast<std::int64_t>(command.frame));
  AppendInt(members.Key("command_id"), command.command_id);
  if (const CommandRule* rule = decoder_.FindCommand(command.command_id)) AppendJsonString(members.Key("name"), rule->name);
  AppendInt(members.Key("stream"), static_cast<std::int64_t>(command.stream));
  fmt::format_to(std::back_inserter(members.Key("waited_ms")), "{}.{:03d}",
                 (Microseconds(context.time) - command.time) / 1000, (Microseconds(context.time) - command.time) % 1000);
  End();
}

void JsonSink::End() {
  Append(line_, "}\n");
  output_.Text(std::string_view(line_.data(), line_.size()));
}

void JsonSink::OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) {
  Begin(context);
  JsonMembers members(line_, false);
  AppendMessageJson(members, decoder_.registry(), message, context.to_server);
  AppendConversationMembers(members, context);
  End();
}

void AppendStreamEventMembers(JsonMembers& members, const StreamEvent& event) {
  AppendJsonString(members.Key("event"), StreamEventName(event.kind));
  switch (event.kind) {
    case StreamEvent::Kind::Gap:
      AppendInt(members.Key("missing"), static_cast<std::int64_t>(event.missing));
      if (event.skipped > 0) AppendInt(members.Key("skipped"), static_cast<std::int64_t>(event.skipped));
      break;
    case StreamEvent::Kind::EndedInside:
    case StreamEvent::Kind::CutByCapture:
    case StreamEvent::Kind::ClosedInside:
    case StreamEvent::Kind::IdleInside:
    case StreamEvent::Kind::EvictedInside:
      AppendInt(members.Key("held"), static_cast<std::int64_t>(event.held));
      if (event.expected > 0) AppendInt(members.Key("expected"), static_cast<std::int64_t>(event.expected));
      break;
    case StreamEvent::Kind::SegmentDropped:
      AppendInt(members.Key("bytes"), static_cast<std::int64_t>(event.held));
      break;
    case StreamEvent::Kind::Evictions:
      AppendInt(members.Key("directions"), static_cast<std::int64_t>(event.held));
      break;
    case StreamEvent::Kind::FramingProblem:
    case StreamEvent::Kind::Overflow: break;
  }
}

void JsonSink::OnEvent(const MessageContext& context, const StreamEvent& event) {
  Begin(context);
  JsonMembers members(line_, false);
  AppendStreamEventMembers(members, event);
  End();
}

void AppendConnectionMembers(JsonMembers& members, const MessageContext& context, const ConnectionEvent& event) {
  AppendJsonString(members.Key("event"), ConnectionEventName(event.kind));
  if (context.frame_number != 0) AppendInt(members.Key("frame"), static_cast<std::int64_t>(context.frame_number));
  AppendInt(members.Key("stream"), static_cast<std::int64_t>(context.stream));
  switch (event.kind) {
    case ConnectionEvent::Kind::Open:
      Append(members.Key("syn_captured"), event.syn_captured ? "true" : "false");
      break;
    case ConnectionEvent::Kind::Close:
    case ConnectionEvent::Kind::Reset: {
      AppendJsonString(members.Key("by"), event.by_client ? "client" : "server");
      TextBuffer& out = members.Key("waiting");
      out.push_back('[');
      for (std::size_t i = 0; i < event.waiting.size(); ++i) {
        if (i > 0) out.push_back(',');
        AppendInt(out, static_cast<std::int64_t>(event.waiting[i]));
      }
      out.push_back(']');
      break;
    }
    case ConnectionEvent::Kind::OpenAtEnd: break;
  }
}

void JsonSink::OnConnection(const MessageContext& context, const ConnectionEvent& event) {
  Begin(context);
  JsonMembers members(line_, false);
  AppendConnectionMembers(members, context, event);
  End();
}

}  // namespace kesto
