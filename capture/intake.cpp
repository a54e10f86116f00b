#include "capture/intake.h"

#include <algorithm>
#include <ctime>

#include "protocol/registry.h"

namespace kesto {
namespace {

std::int64_t WallClockMicroseconds() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

}  // namespace

Intake::Intake(MessageSink& sink, const CaptureSwitches& settings, int link_type, std::vector<std::uint16_t> ports)
    : sink_(sink), settings_(settings), link_type_(link_type), ports_(std::move(ports)) {
  for (const std::uint16_t port : ports_) watched_.set(port);
  SetFlowLimits(FlowLimits{});
}

void Intake::SetFlowLimits(const FlowLimits& limits) {
  FlowLimits l = limits;
  if (l.idle_timeout == FlowLimits{}.idle_timeout) l.idle_timeout = std::int64_t{settings_.flow_idle_seconds} * 1'000'000;
  if (settings_.mode == CaptureMode::Live && l.max_hole_wait == 0) l.max_hole_wait = 1'000'000;
  flows_ = FlowTable(l);
}

// A segment travelling to a server port carries a command. Without a list
// of watched ports, the server ports are 700 and 800.
bool Intake::ToServer(const FlowKey& key) const {
  if (ports_.empty()) return key.destination_port == kServerPort || key.destination_port == kSecondServerPort;
  return watched_[key.destination_port];
}

bool Intake::PortWatched(std::uint16_t port) const {
  return ports_.empty() || watched_[port];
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
  if (settings_.suspended) return false;
  const auto segment = ParseFrame(frame, link_type_, header.length);
  if (!segment) return false;
  if (!PortWatched(segment->source_port) && !PortWatched(segment->destination_port)) return false;
  current_.time = header;
  header_ = header;
  current_.frame_number = frames_;
  current_.flow = KeyOf(*segment);
  current_.to_server = ToServer(current_.flow);
  if (!segment->payload.empty()) sink_.OnSegment(current_, *segment);
  flows_.OnSegment(*segment, header.seconds * 1'000'000 + header.microseconds, *this, frames_);
  return true;
}

void Intake::Tick() {
  if (settings_.mode != CaptureMode::Live) return;
  current_.frame_number = 0;
  flows_.Tick(WallClockMicroseconds(), *this);
}

int Intake::MsUntilDue() const {
  const auto deadline = flows_.AckedHoleDeadline();
  if (settings_.mode != CaptureMode::Live || !deadline) return -1;
  const std::int64_t wait = *deadline - WallClockMicroseconds();
  if (wait <= 0) return 0;
  return static_cast<int>(std::min<std::int64_t>((wait + 999) / 1000, 60'000));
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

void Intake::OnDirection(const FlowKey& key, const TcpDirection&) {
  current_.flow = key;
  current_.to_server = ToServer(key);
}

void Intake::OnMessage(std::span<const std::uint8_t> message, std::span<const std::uint64_t> frames) {
  current_.frames = frames;
  sink_.OnMessage(current_, message);
  current_.frames = {};
}

void Intake::OnFramingProblem() { sink_.OnEvent(current_, StreamEvent{StreamEvent::Kind::FramingProblem}); }

void Intake::OnOverflow() { sink_.OnEvent(current_, StreamEvent{StreamEvent::Kind::Overflow}); }

void Intake::OnGap(std::uint64_t missing, std::uint64_t skipped) {
  StreamEvent event{StreamEvent::Kind::Gap, missing};
  event.skipped = skipped;
  sink_.OnEvent(current_, event);
}

void Intake::OnCutMessage(std::span<const std::uint8_t> captured, std::uint32_t size,
                          std::span<const std::uint64_t> frames) {
  // The captured first bytes are decoded as far as they go (a message needs
  // its 12-byte head for that); the decoder's bounded reader never reads past them.
  if (captured.size() >= Framing::kMinSize) OnMessage(captured, frames);
  sink_.OnEvent(current_, StreamEvent{StreamEvent::Kind::CutByCapture, 0, captured.size(), size});
}

void Intake::OnBytesFrom(std::uint64_t frame, std::int64_t time) {
  if (frame == 0) return;  // not numbered (a direct caller of the table)
  current_.frame_number = frame;
  if (frame == frames_) {
    current_.time = header_;
  } else {
    current_.time = FrameHeader{time / 1'000'000, static_cast<std::int32_t>(time % 1'000'000)};
  }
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
