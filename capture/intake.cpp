#include "capture/intake.h"

#include <algorithm>

#include "platform/clock.h"

namespace kesto {

Intake::Intake(const PacketDecoder& decoder, AnalyzerSettings& settings, Output& output, int link_type,
               std::vector<std::uint16_t> ports)
    : decoder_(decoder), settings_(settings), output_(output), link_type_(link_type), ports_(std::move(ports)) {}

bool Intake::PortWatched(std::uint16_t port) const {
  return ports_.empty() || std::find(ports_.begin(), ports_.end(), port) != ports_.end();
}

FrameHeader NormalisedTime(std::int64_t seconds, std::int64_t microseconds) {
  if (microseconds < 0) microseconds += std::int64_t{1} << 32;
  FrameHeader header;
  header.seconds = seconds + microseconds / 1000000;
  header.microseconds = static_cast<std::int32_t>(microseconds % 1000000);
  return header;
}

void Intake::NetworkLines(const FrameHeader& header, const TcpSegment& segment, bool port800) {
  output_.SetColour(port800 ? ConsoleColour::LightRed : ConsoleColour::LightBlue);
  if (header.seconds != clock_second_ || clock_text_.empty()) {
    clock_second_ = header.seconds;
    clock_text_ = LocalClock(header.seconds);
  }
  TextBuffer line;
  fmt::format_to(std::back_inserter(line), "{}.{:06d} Len:{} Bytes\nSAddr : {}  DAddr : {}\n", clock_text_,
                 header.microseconds, segment.payload.size(), AddressText(segment.source_address),
                 AddressText(segment.destination_address));
  output_.Text(std::string_view(line.data(), line.size()));
  if (settings_.log_to_file) {
    output_.Console(".");
    if (++settings_.dot_count > 40) {
      settings_.dot_count = 0;
      output_.Console("\r\n");
    }
  }
}

void Intake::OnFrame(const FrameHeader& header, std::span<const std::uint8_t> frame) {
  if (settings_.suspended) return;
  const auto segment = ParseFrame(frame, link_type_, header.wire_length);
  if (!segment) return;
  if (!PortWatched(segment->source_port) && !PortWatched(segment->destination_port)) return;
  const bool port800 = segment->source_port == kSecondServerPort || segment->destination_port == kSecondServerPort;
  to_server_ = segment->destination_port == kServerPort || segment->destination_port == kSecondServerPort;
  if (!segment->payload.empty() && settings_.network_info != 0) NetworkLines(header, *segment, port800);
  flows_.Direction(*segment).OnSegment(*segment, *this);
}

void Intake::Finish() {
  flows_.ForEach([&](const FlowKey& key, TcpDirection& direction) {
    to_server_ = key.destination_port == kServerPort || key.destination_port == kSecondServerPort;
    direction.Flush(*this);
    const std::size_t held = direction.assembler().held();
    if (held > 0) {
      const std::uint32_t expected = direction.assembler().expected();
      ProblemLine(expected > 0 ? fmt::format("\n>>> Capture ended inside a message: {} of {} bytes <<<\n\n", held,
                                             expected)
                               : fmt::format("\n>>> Capture ended inside a message: {} bytes <<<\n\n", held));
    }
  });
}

void Intake::OnMessage(std::span<const std::uint8_t> message) {
  const DecodeContext context{to_server_, settings_.detail_level, settings_.show_measurements,
                              settings_.show_reflector_pos};
  decoder_.DecodeMessage(message, context, output_);
}

void Intake::ProblemLine(std::string_view line) {
  output_.SetColour(ConsoleColour::LightBlue);
  output_.Console(line);
}

void Intake::OnFramingProblem() { ProblemLine("\n>>>-- Decoding (Data Assembly) Problem --<<<\n\n"); }

void Intake::OnOverflow() { ProblemLine("\n>>> Internal Buffer overflow, try reducing measurement rate <<<\n\n"); }

void Intake::OnGap(std::uint32_t missing) {
  ProblemLine(fmt::format("\n>>> TCP stream gap: {} bytes missing <<<\n\n", missing));
}

}  // namespace kesto
