/*
 * Renders each message and each stream event as one JSON object on a line of its own. OnMessage
 * and OnEvent both call Begin, which restarts line_ with the leading members they share, then
 * append their own members to that line, and End closes it and hands it to output_. The text of
 * the last second and of the last flow is kept between calls, so it is formatted again as soon as
 * the context differs from the one it was made for.
 */
#include "capture/json_sink.h"

#include <ctime>

#include "protocol/json_format.h"

namespace kesto {
namespace {

// "address:port"; an IPv6 address stands in brackets.
void AppendEndpoint(TextBuffer& out, const std::array<std::uint8_t, 4>& address, std::uint16_t port) {
  fmt::format_to(std::back_inserter(out), "\"{}.{}.{}.{}:{}\"", address[0], address[1], address[2], address[3], port);
}

}  // namespace

std::string_view StreamEventName(StreamEvent::Kind kind) {
  switch (kind) {
    case StreamEvent::Kind::FramingProblem: return "framing-problem";
    case StreamEvent::Kind::Overflow: return "overflow";
    case StreamEvent::Kind::Gap: return "gap";
    case StreamEvent::Kind::EndedInside: return "ended-inside";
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
  // The remainder keeps the value within the six digits that the loop fills from the right: 42
  // becomes .000042Z.
  auto micro = static_cast<std::uint32_t>(context.time.microseconds) % 1000000u;
  for (int i = 6; i >= 1; --i, micro /= 10) fraction[i] = static_cast<char>('0' + micro % 10);
  out.append(fraction, fraction + sizeof fraction - 1);
  // Messages come in runs of one flow: its members are formatted once.
  if (!have_flow_ || !(context.flow == flow_) || context.to_server != flow_to_server_) {
    have_flow_ = true;
    flow_ = context.flow;
    flow_to_server_ = context.to_server;
    flow_text_.clear();
    // The kept text is pasted in right after the time, so it has to bring its own leading
    // separator.
    JsonMembers flow(flow_text_, false);
    AppendEndpoint(flow.Key("src"), context.flow.source_address, context.flow.source_port);
    AppendEndpoint(flow.Key("dst"), context.flow.destination_address, context.flow.destination_port);
    AppendJsonString(flow.Key("direction"), context.to_server ? "to-server" : "from-server");
  }
  line_.append(flow_text_.data(), flow_text_.data() + flow_text_.size());
}

void JsonSink::End() {
  Append(line_, "}\n");
  output_.Text(std::string_view(line_.data(), line_.size()));
}

void JsonSink::OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) {
  Begin(context);
  JsonMembers members(line_, false);
  AppendMessageJson(members, decoder_, message, context.to_server);
  End();
}

void JsonSink::OnEvent(const MessageContext& context, const StreamEvent& event) {
  Begin(context);
  JsonMembers members(line_, false);
  AppendJsonString(members.Key("event"), StreamEventName(event.kind));
  switch (event.kind) {
    case StreamEvent::Kind::Gap: AppendInt(members.Key("missing"), static_cast<std::int64_t>(event.missing)); break;
    case StreamEvent::Kind::EndedInside:
      AppendInt(members.Key("held"), static_cast<std::int64_t>(event.held));
      // An expected size of 0 means it is unknown, so the member is left out.
      if (event.expected > 0) AppendInt(members.Key("expected"), static_cast<std::int64_t>(event.expected));
      break;
    case StreamEvent::Kind::FramingProblem:
    case StreamEvent::Kind::Overflow: break;
  }
  End();
}

}  // namespace kesto
