#include "capture/intake.h"

#include <algorithm>

#include <ctime>

#include "platform/clock.h"

namespace kesto {
namespace {

std::int64_t WallClockMicroseconds() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

}  // namespace

Intake::Intake(const PacketDecoder& decoder, AnalyzerSettings& settings, Output& output, int link_type,
               std::vector<std::uint16_t> ports)
    : decoder_(decoder), settings_(settings), output_(output), link_type_(link_type), ports_(std::move(ports)) {
  SetFlowLimits(FlowLimits{});
}

void Intake::SetFlowLimits(const FlowLimits& limits) {
  FlowLimits l = limits;
  if (l.idle_timeout == FlowLimits{}.idle_timeout) l.idle_timeout = std::int64_t{settings_.flow_idle_seconds} * 1'000'000;
  if (settings_.mode == CaptureMode::Live && l.max_hole_wait == 0) l.max_hole_wait = 1'000'000;
  flows_ = FlowTable(l);
}

bool Intake::PortWatched(std::uint16_t port) const {
  return ports_.empty() || std::find(ports_.begin(), ports_.end(), port) != ports_.end();
}

void Intake::NetworkLines(const FrameHeader& header, const TcpSegment& segment, bool port800) {
  output_.SetColour(port800 ? ConsoleColour::LightRed : ConsoleColour::LightBlue);
  const auto& s = segment.source_address;
  const auto& d = segment.destination_address;
  if (header.seconds != clock_second_ || clock_text_.empty()) {
    clock_second_ = header.seconds;
    clock_text_ = LocalClock(header.seconds);
  }
  TextBuffer line;
  fmt::format_to(std::back_inserter(line), "{}.{:06d} Len:{} Bytes\nSAddr : {}.{}.{}.{}  DAddr : {}.{}.{}.{}\n",
                 clock_text_, header.microseconds, segment.payload.size(), s[0], s[1], s[2], s[3], d[0], d[1], d[2],
                 d[3]);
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
  const auto segment = ParseFrame(frame, link_type_);
  if (!segment) return;
  if (!PortWatched(segment->source_port) && !PortWatched(segment->destination_port)) return;
  const bool port800 = segment->source_port == kSecondServerPort || segment->destination_port == kSecondServerPort;
  to_server_ = segment->destination_port == kServerPort || segment->destination_port == kSecondServerPort;
  if (!segment->payload.empty() && settings_.network_info != 0) NetworkLines(header, *segment, port800);
  const std::int64_t now = header.seconds * 1'000'000 + header.microseconds;
  flows_.OnSegment(*segment, now, *this);
}

void Intake::Tick() {
  if (settings_.mode == CaptureMode::Live) flows_.Tick(WallClockMicroseconds(), *this);
}

void Intake::Finish() {
  flows_.Finish(*this);
  if (flows_.evictions() > 0 && flows_.evictions() != evictions_reported_) {
    evictions_reported_ = flows_.evictions();
    ProblemLine(fmt::format("\n>>> Flow table full: {} TCP directions evicted <<<\n\n", flows_.evictions()));
  }
}

void Intake::OnDirection(const FlowKey& key) {
  to_server_ = key.destination_port == kServerPort || key.destination_port == kSecondServerPort;
}

void Intake::Decode(std::span<const std::uint8_t> message) {
  const DecodeContext context{to_server_, settings_.detail_level, settings_.show_measurements,
                              settings_.show_reflector_pos};
  decoder_.DecodeMessage(message, context, output_);
}

void Intake::OnMessage(std::span<const std::uint8_t> message) { Decode(message); }

void Intake::OnCutMessage(std::span<const std::uint8_t> captured, std::uint32_t size) {
  // The captured first bytes are decoded as far as they go; the decoder's
  // bounded reader never reads past them.
  if (captured.size() >= kMinMessageSize) Decode(captured);
  ProblemLine(fmt::format("\n>>> Message cut by the capture: {} of {} bytes captured <<<\n\n", captured.size(), size));
}

void Intake::OnSegmentDropped(std::size_t bytes) {
  ProblemLine(fmt::format("\n>>> TCP segment outside the stream's window dropped: {} bytes <<<\n\n", bytes));
}

void Intake::OnUnfinishedMessage(StreamEnd why, std::size_t held, std::uint32_t expected) {
  std::string_view what = "Capture ended inside a message";
  switch (why) {
    case StreamEnd::CaptureEnded: break;
    case StreamEnd::Closed: what = "Connection closed inside a message"; break;
    case StreamEnd::Idle: what = "Idle connection dropped inside a message"; break;
    case StreamEnd::Evicted: what = "Connection evicted from the full flow table inside a message"; break;
  }
  ProblemLine(expected > 0 ? fmt::format("\n>>> {}: {} of {} bytes <<<\n\n", what, held, expected)
                           : fmt::format("\n>>> {}: {} bytes <<<\n\n", what, held));
}

void Intake::ProblemLine(std::string_view line) {
  output_.SetColour(ConsoleColour::LightBlue);
  output_.Console(line);
}

void Intake::OnFramingProblem() { ProblemLine("\n>>>-- Decoding (Data Assembly) Problem --<<<\n\n"); }

void Intake::OnOverflow() { ProblemLine("\n>>> Internal Buffer overflow, try reducing measurement rate <<<\n\n"); }

void Intake::OnGap(std::uint64_t missing, std::uint64_t skipped) {
  ProblemLine(skipped == 0
                  ? fmt::format("\n>>> TCP stream gap: {} bytes missing <<<\n\n", missing)
                  : fmt::format("\n>>> TCP stream gap: {} bytes missing, {} bytes skipped <<<\n\n", missing, skipped));
}

}  // namespace kesto
