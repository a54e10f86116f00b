#include "capture/intake.h"

#include <algorithm>

namespace kesto {
namespace {

bool ToServer(const FlowKey& key) {
  return key.destination_port == kServerPort || key.destination_port == kSecondServerPort;
}

}  // namespace

Intake::Intake(MessageSink& sink, AnalyzerSettings& settings, int link_type, std::vector<std::uint16_t> ports)
    : sink_(sink), settings_(settings), link_type_(link_type), ports_(std::move(ports)) {}

Intake::Intake(const PacketDecoder& decoder, AnalyzerSettings& settings, Output& output, int link_type,
               std::vector<std::uint16_t> ports)
    : own_sink_(std::make_unique<TextSink>(decoder, settings, output)),
      sink_(*own_sink_),
      settings_(settings),
      link_type_(link_type),
      ports_(std::move(ports)) {}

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

void Intake::OnFrame(const FrameHeader& header, std::span<const std::uint8_t> frame) {
  ++frames_;
  if (settings_.suspended) return;
  const auto segment = ParseFrame(frame, link_type_, header.wire_length);
  if (!segment) return;
  if (!PortWatched(segment->source_port) && !PortWatched(segment->destination_port)) return;
  current_.time = header;
  current_.frame_number = frames_;
  current_.flow = FlowKey{segment->source_address, segment->destination_address, segment->source_port,
                          segment->destination_port};
  current_.to_server = ToServer(current_.flow);
  if (!segment->payload.empty()) sink_.OnSegment(current_, *segment);
  flows_.Direction(*segment).OnSegment(*segment, *this);
}

void Intake::Finish() {
  current_.frame_number = 0;
  flows_.ForEach([&](const FlowKey& key, TcpDirection& direction) {
    current_.flow = key;
    current_.to_server = ToServer(key);
    direction.Flush(*this);
    const std::size_t held = direction.assembler().held();
    if (held > 0)
      sink_.OnEvent(current_, StreamEvent{StreamEvent::Kind::EndedInside, 0, held, direction.assembler().expected()});
  });
}

void Intake::OnMessage(std::span<const std::uint8_t> message) { sink_.OnMessage(current_, message); }

void Intake::OnFramingProblem() { sink_.OnEvent(current_, StreamEvent{StreamEvent::Kind::FramingProblem}); }

void Intake::OnOverflow() { sink_.OnEvent(current_, StreamEvent{StreamEvent::Kind::Overflow}); }

void Intake::OnGap(std::uint32_t missing) {
  sink_.OnEvent(current_, StreamEvent{StreamEvent::Kind::Gap, missing});
}

}  // namespace kesto
