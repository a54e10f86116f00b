#include "capture/intake.h"

#include <algorithm>

namespace kesto {

Intake::Intake(MessageSink& sink, const bool& suspended, int link_type, std::vector<std::uint16_t> ports)
    : sink_(sink), suspended_(suspended), link_type_(link_type), ports_(std::move(ports)) {}

// A segment travelling to a server port carries a command. Without a list
// of watched ports, the server ports are 700 and 800.
bool Intake::ToServer(const FlowKey& key) const {
  if (ports_.empty()) return key.destination_port == kServerPort || key.destination_port == kSecondServerPort;
  return std::find(ports_.begin(), ports_.end(), key.destination_port) != ports_.end();
}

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

bool Intake::OnFrame(const FrameHeader& header, std::span<const std::uint8_t> frame) {
  ++frames_;
  if (suspended_) return false;
  const auto segment = ParseFrame(frame, link_type_, header.length);
  if (!segment) return false;
  if (!PortWatched(segment->source_port) && !PortWatched(segment->destination_port)) return false;
  current_.time = header;
  current_.frame_number = frames_;
  current_.flow = FlowKey{segment->source_address, segment->destination_address, segment->source_port,
                          segment->destination_port};
  current_.to_server = ToServer(current_.flow);
  if (!segment->payload.empty()) sink_.OnSegment(current_, *segment);
  TcpDirection& direction = flows_.Direction(*segment);
  direction.SetFrame(frames_);
  current_direction_ = &direction;
  direction.OnSegment(*segment, *this);
  current_direction_ = nullptr;
  return true;
}

void Intake::Finish() {
  current_.frame_number = 0;
  flows_.ForEach([&](const FlowKey& key, TcpDirection& direction) {
    current_.flow = key;
    current_.to_server = ToServer(key);
    current_direction_ = &direction;
    direction.Flush(*this);
    current_direction_ = nullptr;
    const std::size_t held = direction.assembler().held();
    if (held > 0)
      sink_.OnEvent(current_, StreamEvent{StreamEvent::Kind::EndedInside, 0, held, direction.assembler().expected()});
  });
}

void Intake::OnMessage(std::span<const std::uint8_t> message) {
  current_.frames = current_direction_ != nullptr ? current_direction_->assembler().message_frames()
                                                  : std::span<const std::uint64_t>{};
  sink_.OnMessage(current_, message);
  current_.frames = {};
}

void Intake::OnFramingProblem() { sink_.OnEvent(current_, StreamEvent{StreamEvent::Kind::FramingProblem}); }

void Intake::OnOverflow() { sink_.OnEvent(current_, StreamEvent{StreamEvent::Kind::Overflow}); }

void Intake::OnGap(std::uint32_t missing) {
  sink_.OnEvent(current_, StreamEvent{StreamEvent::Kind::Gap, missing});
}

}  // namespace kesto
