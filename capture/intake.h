#pragma once
// The frame callback: takes each captured frame, keeps the IPv4/TCP segments
// of the watched ports, and feeds the payload to the assembler of its TCP
// direction. Segments, whole messages and stream events go to a MessageSink
// with the context they were seen in; every event from the flow table brings
// its own, so nothing about the frame at hand is kept between calls.
#include <bitset>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "capture/capture_switches.h"
#include "capture/connection_tracker.h"
#include "capture/flow_table.h"
#include "capture/message_sink.h"

namespace kesto {

class Intake : private StreamEvents {
 public:
  // `ports`: a frame is taken when its source or destination port is one of
  // them; an empty list takes every TCP frame. A segment travelling to one of
  // `server_ports` carries a command; with none given, to one of `ports`.
  // `framing`: how the bytes of a TCP direction divide into messages.
  // `settings` are read as they change (the user's pause at every frame).
  Intake(MessageSink& sink, const CaptureSwitches& settings, int link_type, std::vector<std::uint16_t> ports,
         const Framing& framing, const std::vector<std::uint16_t>& server_ports = {});

  // Bounds of the flow table (before the first frame). The idle time comes
  // from the settings unless `limits` sets another; in live mode a hole is
  // waited for at most one second unless `limits` says otherwise.
  void SetFlowLimits(const FlowLimits& limits);

  // True when the frame was taken: a TCP segment of a watched port.
  bool OnFrame(const FrameHeader& header, std::span<const std::uint8_t> frame);
  // A live capture that is quiet: lets holes, idle and closed directions
  // expire by the wall clock.
  void Tick();
  // In a live capture, the milliseconds until Tick has something to declare
  // (an acknowledged hole whose grace ends); -1: nothing is due.
  int MsUntilDue() const;
  // End of the capture: delivers bytes held behind gaps and reports messages
  // that the capture ended inside of.
  void Finish();

  const FlowTable& flows() const { return flows_; }
  const ConnectionTracker& connections() const { return connections_; }

 private:
  void OnMessage(const StreamPlace& at, std::span<const std::uint8_t> message,
                 std::span<const std::uint64_t> frames) override;
  void OnFramingProblem(const StreamPlace& at) override;
  void OnOverflow(const StreamPlace& at) override;
  void OnGap(const StreamPlace& at, std::uint64_t missing, std::uint64_t skipped) override;
  void OnCutMessage(const StreamPlace& at, std::span<const std::uint8_t> captured, std::uint32_t size,
                    std::span<const std::uint64_t> frames) override;
  void OnSegmentDropped(const StreamPlace& at, std::size_t bytes) override;
  void OnUnfinishedMessage(const StreamPlace& at, StreamEnd why, std::size_t held, std::uint32_t expected) override;
  bool PortWatched(std::uint16_t port) const;
  bool ToServer(const FlowKey& key) const;
  // The context of an event at `at`.
  MessageContext Context(const StreamPlace& at) const;
  void Connection(const MessageContext& context, ConnectionEvent::Kind kind, bool flag,
                  std::optional<std::uint64_t> replaced = std::nullopt);

  MessageSink& sink_;
  const CaptureSwitches& settings_;
  int link_type_;
  std::vector<std::uint16_t> ports_;
  std::bitset<65536> watched_;  // ports_ as a set: two look-ups per frame
  std::bitset<65536> server_;   // the server's ports
  const Framing& framing_;
  FlowTable flows_;
  ConnectionTracker connections_;  // every TCP connection, for its index
  std::uint64_t frames_ = 0;
  std::size_t evictions_reported_ = 0;
};

}  // namespace kesto
