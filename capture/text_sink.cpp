/*
 * Prints captured traffic as text through one Output: a header for each segment, the decoded
 * message, and the stream's problem lines. Segment headers reuse a cached local clock text. The
 * settings are held by reference, so a changed switch takes effect at the next call, and the count
 * of progress dots is written back to them.
 */
#include "capture/text_sink.h"

#include <fmt/format.h>

#include "platform/clock.h"

namespace kesto {

std::string StreamEventLine(const StreamEvent& event) {
  switch (event.kind) {
    case StreamEvent::Kind::FramingProblem: return "\n>>>-- Decoding (Data Assembly) Problem --<<<\n\n";
    case StreamEvent::Kind::Overflow: return "\n>>> Internal Buffer overflow, try reducing measurement rate <<<\n\n";
    case StreamEvent::Kind::Gap: return fmt::format("\n>>> TCP stream gap: {} bytes missing <<<\n\n", event.missing);
    case StreamEvent::Kind::EndedInside:
      // An expected size of 0 means the size field is not known, so only the held count is
      // printed.
      return event.expected > 0
                 ? fmt::format("\n>>> Capture ended inside a message: {} of {} bytes <<<\n\n", event.held,
                               event.expected)
                 : fmt::format("\n>>> Capture ended inside a message: {} bytes <<<\n\n", event.held);
  }
  return {};
}

void TextSink::OnSegment(const MessageContext& context, const TcpSegment& segment) {
  if (settings_.network_info == 0) return;
  const bool port800 = segment.source_port == kSecondServerPort || segment.destination_port == kSecondServerPort;
  output_.SetColour(port800 ? ConsoleColour::LightRed : ConsoleColour::LightBlue);
  // Local time is worked out once per capture second. The empty test covers a first segment at
  // second 0, which equals the initial clock_second_.
  if (context.time.seconds != clock_second_ || clock_text_.empty()) {
    clock_second_ = context.time.seconds;
    clock_text_ = LocalClock(context.time.seconds);
  }
  TextBuffer line;
  // IPv4 in dotted decimal, IPv6 in its RFC 5952 form, in the same two columns.
  fmt::format_to(std::back_inserter(line), "{}.{:06d} Len:{} Bytes\nSAddr : {}  DAddr : {}\n", clock_text_,
                 context.time.microseconds, segment.payload.size(), AddressText(segment.source_address),
                 AddressText(segment.destination_address));
  output_.Text(std::string_view(line.data(), line.size()));
  if (settings_.log_to_file) {
    output_.Console(".");
    // The dot is already out when it is counted: starting from 0, the 41st dot makes the count 41,
    // ends the row and restarts it.
    if (++settings_.dot_count > 40) {
      settings_.dot_count = 0;
      output_.Console("\r\n");
    }
  }
}

void TextSink::OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) {
  const DecodeContext decode{context.to_server, settings_.detail_level, settings_.show_measurements,
                             settings_.show_reflector_pos};
  decoder_.DecodeMessage(message, decode, output_);
}

void TextSink::OnEvent(const MessageContext&, const StreamEvent& event) {
  output_.SetColour(ConsoleColour::LightBlue);
  output_.Console(StreamEventLine(event));
}

}  // namespace kesto
