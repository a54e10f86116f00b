#pragma once
// The frame callback: takes each captured frame, keeps the IPv4/TCP segments
// of the watched ports, and feeds the payload to the assembler of its TCP
// direction. Segments, whole messages and stream events go to a MessageSink
// with the context they were seen in.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "capture/flow_table.h"
#include "capture/message_sink.h"

namespace kesto {

class Intake : private StreamEvents {
 public:
  // `ports`: a frame is taken when its source or destination port is one of
  // them; an empty list takes every TCP frame.
  // While `suspended` (the user's pause, read at every frame) is set, no
  // frame is taken.
  Intake(MessageSink& sink, const bool& suspended, int link_type, std::vector<std::uint16_t> ports);

  // True when the frame was taken: a TCP segment of a watched port.
  bool OnFrame(const FrameHeader& header, std::span<const std::uint8_t> frame);
  // End of the capture: delivers bytes held behind gaps and reports messages
  // that the capture ended inside of.
  void Finish();

 private:
  void OnMessage(std::span<const std::uint8_t> message) override;
  void OnFramingProblem() override;
  void OnOverflow() override;
  void OnGap(std::uint32_t missing) override;
  bool PortWatched(std::uint16_t port) const;
  bool ToServer(const FlowKey& key) const;

  MessageSink& sink_;
  const bool& suspended_;
  int link_type_;
  std::vector<std::uint16_t> ports_;
  FlowTable flows_;
  std::uint64_t frames_ = 0;
  MessageContext current_;  // the frame being handled, or the direction being flushed
  const TcpDirection* current_direction_ = nullptr;
};

}  // namespace kesto
