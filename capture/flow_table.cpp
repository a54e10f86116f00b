#include "capture/flow_table.h"

#include <algorithm>

namespace kesto {
namespace {

// Distance from a to b in sequence space (positive: b lies after a).
std::int32_t SeqDiff(std::uint32_t b, std::uint32_t a) { return static_cast<std::int32_t>(b - a); }

}  // namespace

std::size_t FlowKeyHash::operator()(const FlowKey& k) const {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::uint8_t byte) { h = (h ^ byte) * 1099511628211ull; };
  mix(k.source_address.version);
  for (auto b : k.source_address.bytes) mix(b);
  for (auto b : k.destination_address.bytes) mix(b);
  mix(static_cast<std::uint8_t>(k.source_port >> 8));
  mix(static_cast<std::uint8_t>(k.source_port));
  mix(static_cast<std::uint8_t>(k.destination_port >> 8));
  mix(static_cast<std::uint8_t>(k.destination_port));
  return static_cast<std::size_t>(h);
}

void TcpDirection::Deliver(std::uint32_t sequence, std::span<const std::uint8_t> bytes, StreamEvents& events) {
  const std::int32_t ahead = SeqDiff(sequence, next_);
  if (ahead > 0) return;
  const auto skip = static_cast<std::size_t>(-static_cast<std::int64_t>(ahead));
  if (skip >= bytes.size()) return;  // retransmitted bytes, already delivered
  bytes = bytes.subspan(skip);
  next_ += static_cast<std::uint32_t>(bytes.size());
  assembler_.Feed(bytes, events);
}

void TcpDirection::DrainPending(StreamEvents& events) {
  bool progress = true;
  while (progress && !pending_.empty()) {
    progress = false;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      if (SeqDiff(pending_[i].sequence, next_) > 0) continue;
      Pending segment = std::move(pending_[i]);
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
      pending_bytes_ -= segment.bytes.size();
      Deliver(segment.sequence, segment.bytes, events);
      progress = true;
      break;
    }
  }
}

void TcpDirection::SkipGap(StreamEvents& events) {
  auto first = std::min_element(pending_.begin(), pending_.end(), [&](const Pending& a, const Pending& b) {
    return SeqDiff(a.sequence, next_) < SeqDiff(b.sequence, next_);
  });
  const auto missing = static_cast<std::uint32_t>(SeqDiff(first->sequence, next_));
  assembler_.Reset();
  events.OnGap(missing);
  next_ = first->sequence;
  DrainPending(events);
}

void TcpDirection::OnSegment(const TcpSegment& segment, StreamEvents& events) {
  std::uint32_t sequence = segment.sequence;
  if ((segment.flags & kTcpSyn) != 0) {
    // A new connection on these ports: start afresh behind its initial sequence number.
    pending_.clear();
    pending_bytes_ = 0;
    assembler_.Reset();
    synchronised_ = true;
    ++sequence;
    next_ = sequence;
  } else if (!synchronised_) {
    synchronised_ = true;  // the capture started in the middle of the connection
    next_ = sequence;
  }
  const auto payload = segment.payload;
  if (payload.empty()) {
    ReleaseWhenClosed(segment);
    return;
  }
  if (SeqDiff(sequence, next_) <= 0) {
    Deliver(sequence, payload, events);
    if (segment.payload_length > payload.size() &&
        SeqDiff(sequence + static_cast<std::uint32_t>(payload.size()), next_) == 0) {
      // The capture cut this segment short: the rest of its bytes never reach us.
      const auto missing = static_cast<std::uint32_t>(segment.payload_length - payload.size());
      assembler_.Reset();
      events.OnGap(missing);
      next_ += missing;
    }
    DrainPending(events);
  } else {
    pending_.push_back(Pending{sequence, std::vector<std::uint8_t>(payload.begin(), payload.end())});
    pending_bytes_ += payload.size();
    if (pending_.size() > kMaxPendingSegments || pending_bytes_ > kMaxPendingBytes) SkipGap(events);
  }
  ReleaseWhenClosed(segment);
}

void TcpDirection::ReleaseWhenClosed(const TcpSegment& segment) {
  // A closed direction keeps its place in the table, so that late
  // retransmissions are still recognised, but not its buffer.
  if ((segment.flags & (kTcpFin | kTcpRst)) != 0 && pending_.empty()) assembler_.Release();
}

void TcpDirection::Flush(StreamEvents& events) {
  while (!pending_.empty()) SkipGap(events);
}

TcpDirection& FlowTable::Direction(const TcpSegment& segment) {
  FlowKey key{segment.source_address, segment.destination_address, segment.source_port, segment.destination_port};
  return directions_[key];
}

}  // namespace kesto
