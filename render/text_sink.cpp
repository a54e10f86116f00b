/*
 * Turns what the intake reports (segments, messages, stream and connection events, unanswered
 * commands, session state) into text on one shared Output. Each handler except the message one
 * picks a colour first and then hands over a finished line, while messages go to the Output
 * together with the decoder. The wording of stream and connection events sits in free functions
 * that touch no sink state. Only the network lines carry a time, and the time state they share
 * depends on the format, so the format has to be set before the first frame's time is offered:
 * that setter ignores the call under any format but SinceFirst.
 */
#include "render/text_sink.h"

#include <fmt/format.h>

#include "platform/clock.h"

namespace kesto {
namespace {

std::string InsideLine(std::string_view what, const StreamEvent& event) {
  // An expected size of 0 means the full length is not known, so only the held bytes are named:
  // held 40 and expected 120 give "40 of 120 bytes", held 40 and expected 0 give "40 bytes".
  return event.expected > 0 ? fmt::format("\n>>> {}: {} of {} bytes <<<\n\n", what, event.held, event.expected)
                            : fmt::format("\n>>> {}: {} bytes <<<\n\n", what, event.held);
}

}  // namespace

std::string StreamEventLine(const StreamEvent& event) {
  switch (event.kind) {
    case StreamEvent::Kind::FramingProblem: return "\n>>>-- Decoding (Data Assembly) Problem --<<<\n\n";
    case StreamEvent::Kind::Overflow: return "\n>>> Internal Buffer overflow, try reducing measurement rate <<<\n\n";
    case StreamEvent::Kind::Gap:
      return event.skipped == 0 ? fmt::format("\n>>> TCP stream gap: {} bytes missing <<<\n\n", event.missing)
                                : fmt::format("\n>>> TCP stream gap: {} bytes missing, {} bytes skipped <<<\n\n",
                                              event.missing, event.skipped);
    case StreamEvent::Kind::EndedInside: return InsideLine("Capture ended inside a message", event);
    case StreamEvent::Kind::ClosedInside: return InsideLine("Connection closed inside a message", event);
    case StreamEvent::Kind::IdleInside: return InsideLine("Idle connection dropped inside a message", event);
    case StreamEvent::Kind::EvictedInside:
      return InsideLine("Connection evicted from the full flow table inside a message", event);
    case StreamEvent::Kind::CutByCapture:
      return fmt::format("\n>>> Message cut by the capture: {} of {} bytes captured <<<\n\n", event.held,
                         event.expected);
    case StreamEvent::Kind::SegmentDropped:
      return fmt::format("\n>>> TCP segment outside the stream's window dropped: {} bytes <<<\n\n", event.held);
    // Here held counts evicted TCP directions, not bytes as in the cases above.
    case StreamEvent::Kind::Evictions:
      return fmt::format("\n>>> Flow table full: {} TCP directions evicted <<<\n\n", event.held);
  }
  // Reached only when kind holds none of the listed values; the caller then gets an empty string.
  return {};
}

namespace {


// Writes microseconds as hours, minutes, seconds and a six-digit fraction, then a blank.
// 3725000250 gives s = 3725 and so "01:02:05.000250 ". Hours are not wrapped at 24, so a span of
// 100 hours shows as "100:00:00.000000 ".
void AppendElapsed(TextBuffer& out, std::int64_t us) {
  // The sign is taken before the value is made positive: for -500000 the whole seconds are 0,
  // which would lose the minus, and a negative remainder would put a sign inside the fraction.
  const char* sign = us < 0 ? "-" : "";
  if (us < 0) us = -us;
  const std::int64_t s = us / 1000000;
  fmt::format_to(std::back_inserter(out), "{}{:02d}:{:02d}:{:02d}.{:06d} ", sign, s / 3600, s / 60 % 60, s % 60,
                 us % 1000000);
}

}  // namespace

// Under Delta every call moves the reference time, so call this once per network line; an extra
// call would shorten the next difference shown.
void TextSink::AppendTime(TextBuffer& out, const FrameHeader& time) {
  switch (time_format_) {
    case TimeFormat::Clock:
      // The local time text is rebuilt only when the second changes, since frames often share one.
      // The empty check covers a first frame whose second is 0, which equals the initial
      // clock_second_.
      if (time.seconds != clock_second_ || clock_text_.empty()) {
        clock_second_ = time.seconds;
        clock_text_ = LocalClock(time.seconds);
      }
      fmt::format_to(std::back_inserter(out), "{}.{:06d} ", clock_text_, time.microseconds);
      return;
    case TimeFormat::None: return;
    case TimeFormat::Epoch:
      fmt::format_to(std::back_inserter(out), "{}.{:06d} ", time.seconds, time.microseconds);
      return;
    case TimeFormat::Date:
      fmt::format_to(std::back_inserter(out), "{}.{:06d} ", LocalDateTime(time.seconds), time.microseconds);
      return;
    case TimeFormat::Delta: {
      // The first line has no predecessor and shows zero. A frame stamped earlier than the one
      // before it gives a negative difference, which AppendElapsed prints with a minus.
      const std::int64_t since = have_previous_ ? Microseconds(time) - Microseconds(previous_) : 0;
      previous_ = time;
      have_previous_ = true;
      AppendElapsed(out, since);
      return;
    }
    case TimeFormat::SinceFirst:
      // Fallback for when no first frame time was given: the first network line becomes the
      // origin. Unlike Delta, previous_ then stays fixed.
      if (!have_previous_) {
        previous_ = time;
        have_previous_ = true;
      }
      AppendElapsed(out, Microseconds(time) - Microseconds(previous_));
      return;
  }
}

void TextSink::OnSegment(const MessageContext& context, const TcpSegment& segment) {
  // Leaving before AppendTime means that hidden network lines do not advance the Delta reference.
  if (!switches_.network_info) return;
  // Either port may match, so both directions of such a connection get the same colour.
  const bool port800 = segment.source_port == kSecondServerPort || segment.destination_port == kSecondServerPort;
  output_.SetColour(port800 ? ConsoleColour::LightRed : ConsoleColour::LightBlue);
  TextBuffer line;
  AppendTime(line, context.time);
  Append(line, "Len:");
  AppendInt(line, static_cast<std::int64_t>(segment.payload.size()));
  Append(line, " Bytes\n");
  // IPv4 in dotted decimal, IPv6 in its RFC 5952 form, in the same two columns.
  const TextBuffer& addresses = addresses_.Get(context.flow, context.to_server, [&](TextBuffer& text) {
    fmt::format_to(std::back_inserter(text), "SAddr : {}  DAddr : {}\n", AddressText(segment.source_address),
                   AddressText(segment.destination_address));
  });
  // Only the address line is cached per flow and direction; time and length differ by segment and
  // are formatted afresh above it. Both lines then go out in a single Text call.
  line.append(addresses.data(), addresses.data() + addresses.size());
  output_.Text(std::string_view(line.data(), line.size()));
}

void TextSink::OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) {
  const DecodeContext decode{switches_, context.to_server};
  output_.Render(decoder_, decode, message);
}

namespace {

std::string UnansweredLine(const UnansweredCommand& command, std::string_view name) {
  switch (command.why) {
    case Unanswered::LeftBehind:
      return fmt::format("\n>>> No answer to {} of frame {}: a later one was answered <<<\n\n", name, command.frame);
    case Unanswered::Overdue:
      return fmt::format("\n>>> Still no answer to {} of frame {} <<<\n\n", name, command.frame);
    case Unanswered::ConnectionEnded:
      return fmt::format("\n>>> No answer to {} of frame {}: the connection ended <<<\n\n", name, command.frame);
    case Unanswered::CaptureEnded:
      return fmt::format("\n>>> No answer to {} of frame {} before the end <<<\n\n", name, command.frame);
    case Unanswered::Bound:
      return fmt::format("\n>>> No answer to {} of frame {}: too many commands waited <<<\n\n", name, command.frame);
  }
  return {};
}

}  // namespace

void TextSink::OnSessionState(const MessageContext&, std::uint64_t stream, const SessionState& state) {
  // "Stream 0: LengthUnit Millimeter, AngleUnit Gon, ...": the state the
  // connection's next results are measured in.
  std::string line = fmt::format("\n>>> Stream {}:", stream);
  // The first pair gets an empty separator, the later ones a comma, and the format itself supplies
  // the blank before each name. With no values the line is just "Stream 0: <<<".
  for (std::size_t i = 0; i < state.values.size(); ++i)
    line += fmt::format("{} {} {}", i == 0 ? "" : ",", state.values[i].first, state.values[i].second);
  line += " <<<\n\n";
  output_.SetColour(ConsoleColour::LightBlue);
  output_.Text(line);
}

void TextSink::OnUnanswered(const MessageContext&, const UnansweredCommand& command) {
  // The lookup yields null for an id the decoder does not list, hence the substitute name below.
  const CommandRule* rule = decoder_.FindCommand(command.command_id);
  output_.SetColour(ConsoleColour::LightBlue);
  output_.Text(UnansweredLine(command, rule != nullptr ? rule->name : std::string_view("an unlisted command")));
}

void TextSink::OnEvent(const MessageContext&, const StreamEvent& event) {
  output_.SetColour(ConsoleColour::LightBlue);
  // Stream events go through Console, whereas the other one-line notices here use Text.
  output_.Console(StreamEventLine(event));
}

}  // namespace kesto

namespace kesto {
namespace {

// "192.168.1.5:700", "[2001:db8::5]:700".
std::string EndpointText(const IpAddress& address, std::uint16_t port) {
  // The brackets keep the colon before the port apart from the colons within an IPv6 address.
  return address.version == 6 ? fmt::format("[{}]:{}", AddressText(address), port)
                              : fmt::format("{}:{}", AddressText(address), port);
}

}  // namespace

std::string ConnectionEventLine(const MessageContext& context, const ConnectionEvent& event) {
  // The connection is named client first, whichever side's segment it was.
  const FlowKey client = context.to_server ? context.flow : Reversed(context.flow);
  const std::string ends = EndpointText(client.source_address, client.source_port) + " > " +
                           EndpointText(client.destination_address, client.destination_port);
  const char* side = event.by_client ? "client" : "server";
  std::string waiting;
  // Frames 12 and 15 give ", no answer to the commands of frames 12, 15"; with none waiting the
  // text stays empty. Only the Close and Reset lines include it.
  if (!event.waiting.empty()) {
    waiting = event.waiting.size() == 1 ? ", no answer to the command of frame " : ", no answer to the commands of frames ";
    for (std::size_t i = 0; i < event.waiting.size(); ++i)
      waiting += (i > 0 ? ", " : "") + std::to_string(event.waiting[i]);
  }
  switch (event.kind) {
    case ConnectionEvent::Kind::Open:
      return event.syn_captured
                 ? fmt::format("\n>>> Connection opened: stream {}, {} <<<\n\n", context.stream, ends)
                 : fmt::format("\n>>> Connection seen without its opening: stream {}, {} <<<\n\n", context.stream, ends);
    case ConnectionEvent::Kind::Close:
      return fmt::format("\n>>> Connection closed by the {}: stream {}, {}{} <<<\n\n", side, context.stream, ends, waiting);
    case ConnectionEvent::Kind::Reset:
      return fmt::format("\n>>> Connection reset by the {}: stream {}, {}{} <<<\n\n", side, context.stream, ends, waiting);
    case ConnectionEvent::Kind::OpenAtEnd:
      return fmt::format("\n>>> Connection still open at the end of the capture: stream {}, {} <<<\n\n", context.stream,
                         ends);
  }
  return {};
}

void TextSink::OnConnection(const MessageContext& context, const ConnectionEvent& event) {
  output_.SetColour(ConsoleColour::LightBlue);
  output_.Text(ConnectionEventLine(context, event));
}

}  // namespace kesto
