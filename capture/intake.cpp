#include "capture/intake.h"

#include <algorithm>
#include <ctime>

namespace kesto {
namespace {

std::int64_t WallClockMicroseconds() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

bool ToServer(const FlowKey& key) {
  return key.destination_port == kServerPort || key.destination_port == kSecondServerPort;
}

}  // namespace

Intake::Intake(MessageSink& sink, AnalyzerSettings& settings, int link_type, std::vector<std::uint16_t> ports)
    : sink_(sink), settings_(settings), link_type_(link_type), ports_(std::move(ports)) {
  SetFlowLimits(FlowLimits{});
}

Intake::Intake(const PacketDecoder& decoder, AnalyzerSettings& settings, Output& output, int link_type,
               std::vector<std::uint16_t> ports)
    : own_sink_(std::make_unique<TextSink>(decoder, settings, output)),
      sink_(*own_sink_),
      settings_(settings),
      link_type_(link_type),
      ports_(std::move(ports)) {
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

void Intake::OnFrame(const FrameHeader& header, std::span<const std::uint8_t> frame) {
  ++frames_;
  if (settings_.suspended) return;
  const auto segment = ParseFrame(frame, link_type_);
  if (!segment) return;
  if (!PortWatched(segment->source_port) && !PortWatched(segment->destination_port)) return;
  current_.time = header;
  current_.frame_number = frames_;
  current_.flow = KeyOf(*segment);
  current_.to_server = ToServer(current_.flow);
  if (!segment->payload.empty()) sink_.OnSegment(current_, *segment);
  flows_.OnSegment(*segment, header.seconds * 1'000'000 + header.microseconds, *this);
}

void Intake::Tick() {
  if (settings_.mode != CaptureMode::Live) return;
  current_.frame_number = 0;
  flows_.Tick(WallClockMicroseconds(), *this);
}

void Intake::Finish() {
  current_.frame_number = 0;
  flows_.Finish(*this);
  if (flows_.evictions() > evictions_reported_) {
    evictions_reported_ = flows_.evictions();
    StreamEvent event{StreamEvent::Kind::Evictions};
    event.held = flows_.evictions();
    sink_.OnEvent(current_, event);
  }
}

void Intake::OnDirection(const FlowKey& key) {
  current_.flow = key;
  current_.to_server = ToServer(key);
}

void Intake::OnMessage(std::span<const std::uint8_t> message) { sink_.OnMessage(current_, message); }

void Intake::OnFramingProblem() { sink_.OnEvent(current_, StreamEvent{StreamEvent::Kind::FramingProblem}); }

void Intake::OnOverflow() { sink_.OnEvent(current_, StreamEvent{StreamEvent::Kind::Overflow}); }

void Intake::OnGap(std::uint64_t missing, std::uint64_t skipped) {
  StreamEvent event{StreamEvent::Kind::Gap, missing};
  event.skipped = skipped;
  sink_.OnEvent(current_, event);
}

void Intake::OnCutMessage(std::span<const std::uint8_t> captured, std::uint32_t size) {
  // The captured first bytes are decoded as far as they go (a message needs
  // its 12-byte head for that); the decoder's bounded reader never reads past them.
  if (captured.size() >= kMinMessageSize) sink_.OnMessage(current_, captured);
  sink_.OnEvent(current_, StreamEvent{StreamEvent::Kind::CutByCapture, 0, captured.size(), size});
}

void Intake::OnSegmentDropped(std::size_t bytes) {
  sink_.OnEvent(current_, StreamEvent{StreamEvent::Kind::SegmentDropped, 0, bytes});
}

void Intake::OnUnfinishedMessage(StreamEnd why, std::size_t held, std::uint32_t expected) {
  StreamEvent::Kind kind = StreamEvent::Kind::EndedInside;
  switch (why) {
    case StreamEnd::CaptureEnded: break;
    case StreamEnd::Closed: kind = StreamEvent::Kind::ClosedInside; break;
    case StreamEnd::Idle: kind = StreamEvent::Kind::IdleInside; break;
    case StreamEnd::Evicted: kind = StreamEvent::Kind::EvictedInside; break;
  }
  sink_.OnEvent(current_, StreamEvent{kind, 0, held, expected});
}

}  // namespace kesto
