/*
 * Turns captured messages, stream events and connection changes into JSON objects, one to a line.
 * An event handler calls Begin, which opens the object and writes the members common to all lines,
 * adds its own members through a JsonMembers that starts with a comma, and calls End to close and
 * output the line. A message instead becomes a JsonLinePlace plus the text of its session state,
 * from which the line is written here or handed to the output to be rendered later. The line
 * buffer, the clock text, the endpoint text and the state text are kept between calls, so one line
 * must be finished before the next begins.
 */
#include "render/json_sink.h"

#include <ctime>
#include <string>

#include "capture/frame_parser.h"

#include "render/json_format.h"

namespace kesto {
namespace {


// "address:port"; an IPv6 address stands in brackets. (Formatted once per
// flow, not per message.)
// A number from 0 to 65535 in decimal.
void AppendSmall(TextBuffer& out, unsigned value) {
  // Digits come out lowest first and are pushed in reverse: 502 is stored as 2, 0, 5 and written
  // as "502". The do-while writes one digit even for 0, and five places are enough only up to
  // 65535.
  char digits[5];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

void AppendEndpoint(TextBuffer& out, const IpAddress& address, std::uint16_t port) {
  // The brackets keep the port's colon apart from the colons of the address. Any version other
  // than 6 is written as IPv4, from the first four bytes.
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

// These strings are what a reader of the output matches on, so changing one changes the format.
// The return after the switch covers a value outside the enumerators.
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

// Leaves the object open: the caller goes on with a JsonMembers whose `first` is false and writes
// the closing brace itself.
void JsonLineStart::Append(TextBuffer& line, const FrameHeader& time, const FlowKey& flow, bool to_server) {
  line.push_back('{');
  JsonMembers members(line);
  AppendInt(members.Key("schema"), kJsonSchema);
  // RFC 3339 in UTC with microseconds; the date and time of a second are
  // formatted once.
  if (time.seconds != clock_second_) {
    clock_second_ = time.seconds;
    const std::time_t seconds = static_cast<std::time_t>(time.seconds);
    // gmtime_r fills the caller's own struct instead of a shared one, so line starts used on
    // different threads do not disturb each other. A four-digit year gives 19 characters, which
    // fit clock_text_ with the terminator.
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    clock_size_ = std::strftime(clock_text_, sizeof clock_text_, "%Y-%m-%dT%H:%M:%S", &utc);
  }
  TextBuffer& out = members.Key("time");
  out.push_back('"');
  out.append(clock_text_, clock_text_ + clock_size_);
  char fraction[] = ".000000Z\"";
  // The digits are filled in from the right over a template of zeros, so leading zeros stay: 1234
  // gives ".001234Z" and the closing quote. The remainder keeps the value to six digits, and the
  // append leaves out the terminator.
  auto micro = static_cast<std::uint32_t>(time.microseconds) % 1000000u;
  for (int i = 6; i >= 1; --i, micro /= 10) fraction[i] = static_cast<char>('0' + micro % 10);
  out.append(fraction, fraction + sizeof fraction - 1);
  // The same instant as a number: seconds since 1970 with microseconds.
  AppendTs(members, time);
  // The lambda runs only when this flow and direction are not among the two kept, so nothing that
  // varies from message to message may be written in it. The kept text begins with a comma
  // (`first` is false) because it always follows "ts".
  const TextBuffer& endpoints = flows_.Get(flow, to_server, [&](TextBuffer& text) {
    JsonMembers flow_members(text, false);
    AppendEndpoint(flow_members.Key("src"), flow.source_address, flow.source_port);
    AppendEndpoint(flow_members.Key("dst"), flow.destination_address, flow.destination_port);
    AppendJsonString(flow_members.Key("direction"), to_server ? "to-server" : "from-server");
  });
  line.append(endpoints.data(), endpoints.data() + endpoints.size());
}

void JsonSink::Begin(const MessageContext& context) {
  line_.clear();
  start_.Append(line_, context.time, context.flow, context.to_server);
}

// Seconds and fraction are written as integers side by side, without passing through a double, so
// no microsecond is lost to rounding: 5 s and 1234 us give 5.001234.
void AppendTs(JsonMembers& members, const FrameHeader& time) {
  TextBuffer& out = members.Key("ts");
  AppendInt(out, time.seconds);
  char fraction[] = ".000000";
  auto micro = static_cast<std::uint32_t>(time.microseconds) % 1000000u;
  for (int i = 6; i >= 1; --i, micro /= 10) fraction[i] = static_cast<char>('0' + micro % 10);
  out.append(fraction, fraction + 7);
}

JsonLinePlace PlaceOf(const MessageContext& context) {
  JsonLinePlace place;
  place.time = context.time;
  place.frame_number = context.frame_number;
  place.has_frames = !context.frames.empty();
  // Taking the front or back of an empty range is undefined, so the two frame numbers stay 0 and
  // has_frames tells whether they mean anything.
  if (place.has_frames) {
    place.first_frame = context.frames.front();
    place.last_frame = context.frames.back();
  }
  place.flow = context.flow;
  place.to_server = context.to_server;
  // Without an exchange the defaults stand and has_exchange stays false. The session state is not
  // copied here; it travels separately as text.
  if (const Exchange* exchange = context.exchange) {
    place.has_exchange = true;
    place.stream = exchange->stream;
    place.paired = exchange->paired;
    place.request_frame = exchange->request_frame;
    place.latency_us = exchange->latency_us;
    place.guessed = exchange->guessed;
    place.response_frame = exchange->response_frame;
    place.unanswered = exchange->unanswered;
  }
  return place;
}

namespace {

// Each value is written as a JSON string, even one that looks like a number.
void AppendStateObject(TextBuffer& out, const SessionState& state) {
  out.push_back('{');
  JsonMembers members(out);
  for (const auto& [key, text] : state.values) AppendJsonString(members.Key(key), text);
  out.push_back('}');
}

}  // namespace

// The view points into `cache` and holds until a call with a different state rewrites the text. An
// empty result leaves the cache as it was.
std::string_view SessionStateText(const MessageContext& context, SessionStateJson& cache) {
  const Exchange* exchange = context.exchange;
  if (exchange == nullptr || exchange->state == nullptr || exchange->state->values.empty()) return {};
  // A state is never changed once made (a change makes a new one): the
  // results measured in it share its text.
  if (cache.state != exchange->state) {
    cache.state = exchange->state;
    ++cache.serial;
    cache.text.clear();
    AppendStateObject(cache.text, *exchange->state);
  }
  return std::string_view(cache.text.data(), cache.text.size());
}

void AppendPlaceMembers(JsonMembers& members, const JsonLinePlace& place, std::string_view state) {
  // Where the message is: the frame that completed it, the first and last
  // of its frames, its connection.
  if (place.frame_number != 0) AppendInt(members.Key("frame"), static_cast<std::int64_t>(place.frame_number));
  if (place.has_frames) {
    TextBuffer& out = members.Key("frames");
    out.push_back('[');
    AppendInt(out, static_cast<std::int64_t>(place.first_frame));
    out.push_back(',');
    AppendInt(out, static_cast<std::int64_t>(place.last_frame));
    out.push_back(']');
  }
  if (!place.has_exchange) return;
  AppendInt(members.Key("stream"), static_cast<std::int64_t>(place.stream));
  if (place.paired) {
    AppendInt(members.Key("request_frame"), static_cast<std::int64_t>(place.request_frame));
    const std::int64_t us = place.latency_us;
    // The sign is written apart because whole milliseconds lose it for small values: -250 us gives
    // "-0.250", where -250 / 1000 alone would be 0. 12345 us gives "12.345".
    fmt::format_to(std::back_inserter(members.Key("latency_ms")), "{}{}.{:03d}", us < 0 ? "-" : "", std::abs(us) / 1000,
                   std::abs(us) % 1000);
    if (place.guessed) Append(members.Key("pairing_guessed"), "true");
  }
  // A result: the units, mode and coordinate system it was measured in.
  if (!state.empty()) Append(members.Key("context"), state);
  // A known response frame takes precedence, so a line never has both "response_frame" and
  // "unanswered".
  if (place.response_frame != 0) {
    AppendInt(members.Key("response_frame"), static_cast<std::int64_t>(place.response_frame));
  } else if (place.unanswered) {
    Append(members.Key("unanswered"), "true");
  }
}

// The state cache is local, so the state is formatted anew on each call, and it outlives the view
// that is passed on.
void AppendConversationMembers(JsonMembers& members, const MessageContext& context) {
  SessionStateJson state;
  AppendPlaceMembers(members, PlaceOf(context), SessionStateText(context, state));
}

// Appends to `line` without clearing it. The result of AppendMessageJson is not needed, because a
// message too short for its layout already carries its "truncated" event among its members.
void AppendMessageLine(TextBuffer& line, JsonLineStart& start, const Registry& registry, const JsonLinePlace& place,
                       std::string_view state, std::span<const std::uint8_t> message) {
  start.Append(line, place.time, place.flow, place.to_server);
  JsonMembers members(line, false);
  AppendMessageJson(members, registry, message, place.to_server);
  AppendPlaceMembers(members, place, state);
  Append(line, "}\n");
}

void JsonSink::OnUnanswered(const MessageContext& context, const UnansweredCommand& command) {
  // A copy, so that the endpoints and direction can be those of the command while the time remains
  // that of the context.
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
  // Microseconds split into whole milliseconds and three decimals: a wait of 2500400 us is written
  // as 2500.400.
  fmt::format_to(std::back_inserter(members.Key("waited_ms")), "{}.{:03d}",
                 (Microseconds(context.time) - command.time) / 1000, (Microseconds(context.time) - command.time) % 1000);
  End();
}

void JsonSink::End() {
  Append(line_, "}\n");
  output_.Text(std::string_view(line_.data(), line_.size()));
}

// When the output renders later, line_ and start_ are not touched; the serial goes along to tell
// whether the state text is the same as before.
void JsonSink::OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) {
  const JsonLinePlace place = PlaceOf(context);
  const std::string_view state = SessionStateText(context, state_json_);
  if (output_.RendersLater()) {
    output_.RenderJsonLine(decoder_, place, state, state_json_.serial, message);
    return;
  }
  line_.clear();
  AppendMessageLine(line_, start_, decoder_.registry(), place, state, message);
  output_.Text(std::string_view(line_.data(), line_.size()));
}

// `held` changes meaning with the kind: bytes for a dropped segment, a number of directions for
// evictions. "skipped" and "expected" are left out when zero.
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
      // `out` is the line itself, so the array must be closed before the next Key call. Its
      // elements have no keys, hence the commas by hand, and with nothing waiting it is written as
      // [].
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
