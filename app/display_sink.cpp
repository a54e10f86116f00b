/*
 * Decides which messages, events and reports reach the output, and in what order. Where statistics
 * are kept, they are fed before --only narrows what is shown, so they also cover what the filter
 * hides. A message goes from OnMessage either straight to the text sink or through OnSummarised,
 * which needs its summary to count, filter or add lines. A frame's OnSegment has to come before
 * its OnMessage, because under --only the segment waits in the pending fields. Reaching the -c
 * limit sets done_, which nothing here resets.
 */
#include "app/display_sink.h"

#include <utility>

#include <fmt/format.h>

#include "render/json_format.h"
#include "render/text_format.h"

namespace kesto {
namespace {

// "192.168.1.5:700", "[2001:db8::5]:700".
void AppendEndpoint(TextBuffer& out, const IpAddress& address, std::uint16_t port) {
  // Brackets keep the colon before the port apart from the colons inside an IPv6 address.
  if (address.version == 6) {
    fmt::format_to(std::back_inserter(out), "[{}]:{}", AddressText(address), port);
  } else {
    fmt::format_to(std::back_inserter(out), "{}:{}", AddressText(address), port);
  }
}

// Frame numbers as runs: "5", "5-7", "3,5-7".
void AppendFrames(TextBuffer& out, std::span<const std::uint64_t> frames) {
  for (std::size_t i = 0; i < frames.size();) {
    // j moves to the last frame of the run that starts at i: for 3, 5, 6, 7 the first pass stays
    // at 3 and writes "3", the second reaches 7 and writes "5-7". A repeated or lower number ends
    // the run, so 5, 5 gives "5,5".
    std::size_t j = i;
    while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
    if (i > 0) out.push_back(',');
    if (j == i) {
      fmt::format_to(std::back_inserter(out), "{}", frames[i]);
    } else {
      fmt::format_to(std::back_inserter(out), "{}-{}", frames[i], frames[j]);
    }
    i = j + 1;
  }
}

}  // namespace

void DisplaySink::OnSegment(const MessageContext& context, const TcpSegment& segment) {
  if (done_) return;
  if (!options_.print || !InWindow(context.time)) return;
  if (options_.only.empty()) {
    text_.OnSegment(context, segment);
    return;
  }
  // Whether this frame completes a selected message is not known yet, so the segment is held for
  // OnSummarised; the next segment overwrites one that was never shown.
  pending_context_ = context;
  pending_segment_ = segment;
}

void DisplaySink::OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) {
  if (done_) return;
  if (!InWindow(context.time)) {
    // Outside the window nothing is shown or counted; the streams' times
    // still follow every message.
    if (options_.frame_info) last_message_[context.stream] = context.time;
    return;
  }
  // The plain text output needs no summary; filters, statistics and the
  // extra lines do.
  const bool summarise =
      statistics_ != nullptr || !options_.only.empty() || options_.unknown_hex || options_.frame_info;
  if (!summarise) {
    if (options_.print) {
      text_.OnMessage(context, message);
      if (options_.hex) Hex(message);
    }
    // A count of 0 stops the test early, so there is no limit; with 2, the second message sets
    // done_. Messages count here with print off too.
    if (options_.count != 0 && ++shown_ >= options_.count) done_ = true;
    return;
  }
  // The summary worked out before (by the report), or here: made once, never copied.
  if (context.summary != nullptr) return OnSummarised(context, message, *context.summary);
  // The temporary summary lives only until OnSummarised returns, so nothing called from there may
  // keep a reference to it.
  OnSummarised(context, message, SummarizeMessage(decoder_.registry(), message, context.to_server));
}

void DisplaySink::OnSummarised(const MessageContext& context, std::span<const std::uint8_t> message,
                               const MessageSummary& summary) {
  if (statistics_ != nullptr) {
    statistics_->OnMessage(context, summary, summary.ends_short);
  }
  std::optional<FrameHeader> previous;
  if (options_.frame_info) {
    // For a stream's first message try_emplace stores this time and previous stays empty; later
    // messages swap the old time out. Doing this before the filter measures the gap from the
    // stream's last message, shown or not.
    auto [last, first] = last_message_.try_emplace(context.stream, context.time);
    if (!first) previous = std::exchange(last->second, context.time);
  }
  if (!options_.only.Matches(summary, context.to_server, context.exchange)) return;
  if (options_.print) {
    // A held segment is shown only with a message of its own frame, and frame number 0 never
    // matches. The reset afterwards keeps a frame with two selected messages from showing its
    // segment twice.
    if (pending_context_ && pending_context_->frame_number == context.frame_number && context.frame_number != 0)
      text_.OnSegment(*pending_context_, pending_segment_);
    pending_context_.reset();
    // An unlisted command id prints nothing at all unless its bytes are asked for.
    const bool prints = summary.listed || summary.data_type != 0 || options_.unknown_hex || options_.hex;
    if (options_.frame_info && prints) FrameInfoLine(context, previous);
    text_.OnMessage(context, message);
    if (!summary.listed && options_.unknown_hex) UnlistedLine(summary, message.size());
    if (options_.hex || (!summary.listed && options_.unknown_hex)) Hex(message);
  }
  if (options_.count != 0 && ++shown_ >= options_.count) done_ = true;
}

void DisplaySink::FrameInfoLine(const MessageContext& context, const std::optional<FrameHeader>& previous) {
  TextBuffer line;
  Append(line, "Frames ");
  AppendFrames(line, context.frames);
  fmt::format_to(std::back_inserter(line), "  Stream {}  ", context.stream);
  AppendEndpoint(line, context.flow.source_address, context.flow.source_port);
  Append(line, " > ");
  AppendEndpoint(line, context.flow.destination_address, context.flow.destination_port);
  if (previous) {
    // From 10 s 250000 us to 12 s 750000 us is 2500000 us, printed as "+2.500000 s".
    const std::int64_t us = (context.time.seconds - previous->seconds) * 1000000 +
                            (context.time.microseconds - previous->microseconds);
    fmt::format_to(std::back_inserter(line), "  +{}.{:06d} s", us / 1000000, us % 1000000);
  } else {
    Append(line, "  first message");
  }
  // An answer names its command.
  if (const Exchange* exchange = context.exchange; exchange != nullptr && exchange->paired)
    fmt::format_to(std::back_inserter(line), "  answer to frame {} after {}.{:03d} ms", exchange->request_frame,
                   exchange->latency_us / 1000, exchange->latency_us % 1000);
  line.push_back('\n');
  output_.SetColour(ConsoleColour::LightBlue);
  output_.Text(std::string_view(line.data(), line.size()));
}

void DisplaySink::UnlistedLine(const MessageSummary& summary, std::size_t size) {
  TextBuffer line;
  // With data type 0 the command id identifies the message; otherwise the data type does.
  if (summary.data_type == 0) {
    fmt::format_to(std::back_inserter(line), "[?] Unlisted command id {}, {} bytes\n", summary.command_id, size);
  } else {
    fmt::format_to(std::back_inserter(line), "[?] Unlisted data type {}, {} bytes\n", summary.data_type, size);
  }
  output_.Text(std::string_view(line.data(), line.size()));
}

void DisplaySink::OnUnanswered(const MessageContext& context, const UnansweredCommand& command) {
  if (!InWindow(command.time)) return;
  if (statistics_ != nullptr) {
    const CommandRule* rule = decoder_.FindCommand(command.command_id);
    const std::string_view name = rule != nullptr ? rule->name : std::string_view("unlisted command");
    statistics_->OnUnanswered(command, name);
  }
  if (done_ || !options_.print || !options_.report_unanswered) return;
  // With --only, the lines about a command are shown only when --only
  // selects the command.
  if (!options_.only.empty()) {
    // A report brings no message bytes to summarise, so the filter gets a summary built from the
    // command id and its rule; without a rule, listed, name and tag keep their defaults.
    MessageSummary summary;
    if (const CommandRule* rule = decoder_.FindCommand(command.command_id)) {
      summary.listed = true;
      summary.name = rule->name;
      summary.tag = CommandTag(*rule, Role::Command);
    }
    summary.role = Role::Command;
    summary.command = true;
    summary.command_id = command.command_id;
    if (!options_.only.SelectsReport(summary, command)) return;
  }
  reports_.OnUnanswered(context, command);
}

void DisplaySink::OnEvent(const MessageContext& context, const StreamEvent& event) {
  if (done_ || !InWindow(context.time)) return;
  if (statistics_ != nullptr) {
    statistics_->OnEvent(event);
  }
  // Events are not tested against --only: unlike connections and session states, they are shown
  // beside a selection too.
  if (options_.print) text_.OnEvent(context, event);
}

void DisplaySink::OnSessionState(const MessageContext& context, std::uint64_t stream, const SessionState& state) {
  if (done_ || !options_.print || !options_.session_state || !options_.only.empty() || !InWindow(context.time)) return;
  reports_.OnSessionState(context, stream, state);
}

void DisplaySink::OnConnection(const MessageContext& context, const ConnectionEvent& event) {
  if (done_ || !InWindow(context.time)) return;
  if (statistics_ != nullptr) {
    statistics_->OnConnection(event);
  }
  // --only selects messages: the connections' lives are shown beside all of them, not beside a selection.
  if (options_.print && options_.connections && options_.only.empty()) text_.OnConnection(context, event);
}

// As tcpdump -x prints a packet: 16 bytes a line in groups of two, each line
// led by a tab and the offset.
void DisplaySink::Hex(std::span<const std::uint8_t> message) {
  TextBuffer out;
  for (std::size_t at = 0; at < message.size(); at += 16) {
    // An 18-byte message gives a full line at 0x0000 with eight groups, then one at 0x0010 with a
    // single group.
    fmt::format_to(std::back_inserter(out), "\t0x{:04x}: ", at);
    for (std::size_t i = at; i < std::min(at + 16, message.size()); ++i) {
      if ((i - at) % 2 == 0) out.push_back(' ');
      fmt::format_to(std::back_inserter(out), "{:02x}", message[i]);
    }
    out.push_back('\n');
  }
  // Ends the dump with an empty line; an empty message prints this newline alone.
  out.push_back('\n');
  output_.Text(std::string_view(out.data(), out.size()));
}

}  // namespace kesto
