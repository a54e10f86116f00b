#pragma once
// The TCP directions seen in a capture, each with its own sequence tracking
// and its own StreamAssembler, so that a client's command never lands inside
// a server message that is being collected.
#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "capture/frame_parser.h"
#include "capture/stream_assembler.h"

namespace kesto {

struct FlowKey {
  IpAddress source_address;  // IPv4 or IPv6
  IpAddress destination_address;
  std::uint16_t source_port = 0;
  std::uint16_t destination_port = 0;
  bool operator==(const FlowKey&) const = default;
};

struct FlowKeyHash {
  std::size_t operator()(const FlowKey& k) const;
};

class StreamEvents : public MessageHandler {
 public:
  // `missing` bytes of the stream were never captured; the partial message
  // held before them is dropped and framing restarts behind the gap.
  virtual void OnGap(std::uint32_t missing) = 0;
};

// One direction of a TCP connection: puts segments in sequence order, drops
// retransmitted bytes, and feeds the in-order bytes to its assembler.
// Sequence numbers compare modulo 2^32.
class TcpDirection {
 public:
  static constexpr std::size_t kMaxPendingSegments = 32;
  static constexpr std::size_t kMaxPendingBytes = 512 * 1024;

  void OnSegment(const TcpSegment& segment, StreamEvents& events);
  // End of the capture: bytes waiting behind a gap are delivered after it.
  void Flush(StreamEvents& events);

  const StreamAssembler& assembler() const { return assembler_; }
  // The number of the frame whose segment is handed over next.
  void SetFrame(std::uint64_t frame) { assembler_.SetFrame(frame); }

 private:
  void Deliver(std::uint32_t sequence, std::span<const std::uint8_t> bytes, StreamEvents& events);
  void DrainPending(StreamEvents& events);
  void SkipGap(StreamEvents& events);
  void ReleaseWhenClosed(const TcpSegment& segment);

  bool synchronised_ = false;
  std::uint32_t next_ = 0;  // the sequence number of the next byte expected
  struct Pending {
    std::uint32_t sequence;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Pending> pending_;  // segments that arrived ahead of a gap
  std::size_t pending_bytes_ = 0;
  StreamAssembler assembler_;
};

class FlowTable {
 public:
  TcpDirection& Direction(const TcpSegment& segment);
  template <typename F>
  void ForEach(F&& f) {
    for (auto& [key, direction] : directions_) f(key, direction);
  }
  std::size_t size() const { return directions_.size(); }

 private:
  std::unordered_map<FlowKey, TcpDirection, FlowKeyHash> directions_;
};

}  // namespace kesto
