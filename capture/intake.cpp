/*
 * Turns captured frames into TCP segments, connection events and reassembled messages, and hands
 * them all to one sink. A frame is counted, parsed, numbered by the connection tracker, filtered
 * by port and then fed to the flow table. The flow table calls back into this object with
 * messages, gaps and other stream problems, and the callbacks attach time, direction and stream
 * number before passing them on. A live capture also needs regular ticks, since waiting streams
 * must expire while no frames arrive. Finish comes last and flushes what is still held.
 */
#include "capture/intake.h"

#include <algorithm>
#include <ctime>

namespace kesto {
namespace {

// Counted from the Unix epoch, because the flow table compares it with capture times on the same
// scale.
std::int64_t WallClockMicroseconds() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

}  // namespace

Intake::Intake(MessageSink& sink, const CaptureSwitches& settings, int link_type, std::vector<std::uint16_t> ports,
               const Framing& framing, const std::vector<std::uint16_t>& server_ports)
    : sink_(sink),
      settings_(settings),
      link_type_(link_type),
      ports_(std::move(ports)),
      framing_(framing),
      flows_(framing) {
  for (const std::uint16_t port : ports_) watched_.set(port);
  // Without separate server ports, the watched ports also decide direction. If both lists are
  // empty, every port is watched but no segment counts as going to a server.
  for (const std::uint16_t port : server_ports.empty() ? ports_ : server_ports) server_.set(port);
  SetFlowLimits(FlowLimits{});
}

namespace {

// A capture time in microseconds as seconds and microseconds (0 to 999,999).
FrameHeader TimeOf(std::int64_t us) {
  std::int64_t seconds = us / 1'000'000;
  std::int64_t micro = us % 1'000'000;
  // Division truncates toward zero, so a time before the epoch leaves a negative remainder. For -1
  // this borrows a second and gives -1 s and 999,999 us.
  if (micro < 0) {
    micro += 1'000'000;
    --seconds;
  }
  FrameHeader time;
  time.seconds = seconds;
  time.microseconds = static_cast<std::int32_t>(micro);
  return time;
}

}  // namespace

// Replaces the whole flow table, so streams already being reassembled are lost; call it before the
// first frame.
void Intake::SetFlowLimits(const FlowLimits& limits) {
  FlowLimits l = limits;
  // An idle timeout equal to the default counts as not set, even when passed on purpose, and the
  // configured seconds take its place.
  if (l.idle_timeout == FlowLimits{}.idle_timeout) l.idle_timeout = std::int64_t{settings_.flow_idle_seconds} * 1'000'000;
  // Zero stays zero when reading a file; a live capture waits one second instead.
  if (settings_.mode == CaptureMode::Live && l.max_hole_wait == 0) l.max_hole_wait = 1'000'000;
  flows_ = FlowTable(framing_, l, FlowTable::SeededHash());
}

// A segment travelling to a server port carries a command.
bool Intake::ToServer(const FlowKey& key) const { return server_[key.destination_port]; }

bool Intake::PortWatched(std::uint16_t port) const {
  return ports_.empty() || watched_[port];
}

FrameHeader NormalisedTime(std::int64_t seconds, std::int64_t microseconds) {
  // A negative value is taken for an unsigned 32-bit count that was sign-extended. For example, -1
  // becomes 4,294,967,295, which carries 4,294 seconds and leaves 967,295 us.
  if (microseconds < 0) microseconds += std::int64_t{1} << 32;
  FrameHeader header;
  header.seconds = seconds + microseconds / 1000000;
  header.microseconds = static_cast<std::int32_t>(microseconds % 1000000);
  return header;
}

// Returns true only for a TCP segment with a watched port at either end. The frame is counted
// before any early return, so frame numbers match positions in the capture even while suspended.
bool Intake::OnFrame(const FrameHeader& header, std::span<const std::uint8_t> frame) {
  ++frames_;
  if (settings_.suspended) return false;
  const auto segment = ParseFrame(frame, link_type_, header.length);
  if (!segment) return false;
  // Every TCP connection is numbered, watched or not, so that the indexes
  // are those Wireshark gives the same file.
  const ConnectionTracker::Step step = connections_.Observe(*segment);
  if (!PortWatched(segment->source_port) && !PortWatched(segment->destination_port)) return false;
  MessageContext context;
  context.time = header;
  context.frame_number = frames_;
  context.flow = KeyOf(*segment);
  context.to_server = ToServer(context.flow);
  context.stream = step.stream;
  if (step.opened) {
    // The second key is the client-to-server direction, reversed when the first segment seen came
    // from the server.
    connections_.Watch(context.flow, context.to_server ? context.flow : Reversed(context.flow));
    Connection(context, ConnectionEvent::Kind::Open, step.syn_captured, step.replaced);
  }
  // The sink sees the raw segment before any message it completes. Segments without payload skip
  // this call but still reach the flow table.
  if (!segment->payload.empty()) sink_.OnSegment(context, *segment);
  flows_.OnSegment(*segment, Microseconds(header), *this, frames_, step.slots, step.side);
  // After the messages the segment completed.
  if (step.closed) Connection(context, ConnectionEvent::Kind::Close, context.to_server);
  if (step.reset) Connection(context, ConnectionEvent::Kind::Reset, context.to_server);
  return true;
}

// The flag means "SYN was captured" for Open and "by the client" for the other kinds.
void Intake::Connection(const MessageContext& context, ConnectionEvent::Kind kind, bool flag,
                        std::optional<std::uint64_t> replaced) {
  ConnectionEvent event;
  event.kind = kind;
  event.replaced = replaced;
  if (kind == ConnectionEvent::Kind::Open) event.syn_captured = flag;
  else event.by_client = flag;
  sink_.OnConnection(context, event);
}

void Intake::Tick() {
  // Times in a file have no relation to the present clock, so only a live capture may be expired
  // by it.
  if (settings_.mode != CaptureMode::Live) return;
  flows_.Tick(WallClockMicroseconds(), *this);
}

// Gives -1 when there is nothing to wait for and 0 when the deadline has passed.
int Intake::MsUntilDue() const {
  const auto deadline = flows_.AckedHoleDeadline();
  if (settings_.mode != CaptureMode::Live || !deadline) return -1;
  const std::int64_t wait = *deadline - WallClockMicroseconds();
  if (wait <= 0) return 0;
  // Rounded up so that the caller does not wake early: 1,500 us gives 2 ms. The cap of one minute
  // also keeps the value within int.
  return static_cast<int>(std::min<std::int64_t>((wait + 999) / 1000, 60'000));
}

void Intake::Finish() {
  flows_.Finish(*this);
  // The connections the capture ended on, after what they held.
  for (const ConnectionTracker::Open& open : connections_.StillOpen()) {
    MessageContext context = Context(StreamPlace{&open.client, 0, flows_.now()});
    Connection(context, ConnectionEvent::Kind::OpenAtEnd, false);
  }
  // Calling Finish again repeats this event only if more evictions happened since; the event
  // carries the total, not the increase.
  if (flows_.evictions() > evictions_reported_) {
    evictions_reported_ = flows_.evictions();
    StreamEvent event{StreamEvent::Kind::Evictions};
    event.held = flows_.evictions();
    // A count over the whole table, named after the direction evicted last.
    sink_.OnEvent(Context(StreamPlace{&flows_.last_evicted(), 0, flows_.now()}), event);
  }
}

MessageContext Intake::Context(const StreamPlace& at) const {
  MessageContext context;
  context.time = TimeOf(at.time);
  context.frame_number = at.frame;
  // Without a flow, the direction and stream number keep their defaults.
  if (at.flow != nullptr) {
    context.flow = *at.flow;
    context.to_server = ToServer(context.flow);
    context.stream = connections_.StreamOf(context.flow);
  }
  return context;
}

void Intake::OnMessage(const StreamPlace& at, std::span<const std::uint8_t> message,
                       std::span<const std::uint64_t> frames) {
  MessageContext context = Context(at);
  context.frames = frames;
  sink_.OnMessage(context, message);
}

void Intake::OnFramingProblem(const StreamPlace& at) {
  sink_.OnEvent(Context(at), StreamEvent{StreamEvent::Kind::FramingProblem});
}

void Intake::OnOverflow(const StreamPlace& at) { sink_.OnEvent(Context(at), StreamEvent{StreamEvent::Kind::Overflow}); }

void Intake::OnGap(const StreamPlace& at, std::uint64_t missing, std::uint64_t skipped) {
  StreamEvent event{StreamEvent::Kind::Gap, missing};
  event.skipped = skipped;
  sink_.OnEvent(Context(at), event);
}

void Intake::OnCutMessage(const StreamPlace& at, std::span<const std::uint8_t> captured, std::uint32_t size,
                          std::span<const std::uint64_t> frames) {
  // The captured first bytes are decoded as far as they go (a message needs
  // its 12-byte head for that); the decoder's bounded reader never reads past them.
  if (captured.size() >= Framing::kMinSize) OnMessage(at, captured, frames);
  // Sent after the partial message, and on its own when too little was captured to decode.
  sink_.OnEvent(Context(at), StreamEvent{StreamEvent::Kind::CutByCapture, 0, captured.size(), size});
}

void Intake::OnSegmentDropped(const StreamPlace& at, std::size_t bytes) {
  sink_.OnEvent(Context(at), StreamEvent{StreamEvent::Kind::SegmentDropped, 0, bytes});
}

void Intake::OnUnfinishedMessage(const StreamPlace& at, StreamEnd why, std::size_t held, std::uint32_t expected) {
  StreamEvent::Kind kind = StreamEvent::Kind::EndedInside;
  switch (why) {
    case StreamEnd::CaptureEnded: break;
    case StreamEnd::Closed: kind = StreamEvent::Kind::ClosedInside; break;
    case StreamEnd::Idle: kind = StreamEvent::Kind::IdleInside; break;
    case StreamEnd::Evicted: kind = StreamEvent::Kind::EvictedInside; break;
  }
  sink_.OnEvent(Context(at), StreamEvent{kind, 0, held, expected});
}

}  // namespace kesto
