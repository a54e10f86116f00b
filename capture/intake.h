#pragma once
// The frame callback: takes each captured frame, keeps the IPv4/TCP segments
// of the watched ports, prints the network lines, and feeds the payload to
// the assembler of its TCP direction, whose whole messages go to the decoder.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "capture/analyzer_settings.h"
#include "capture/flow_table.h"
#include "protocol/decoder_core.h"
#include "protocol/output.h"

namespace kesto {

inline constexpr std::uint16_t kServerPort = 700;
inline constexpr std::uint16_t kSecondServerPort = 800;

struct FrameHeader {
  std::int64_t seconds = 0;
  std::int32_t microseconds = 0;
};

class Intake : private StreamEvents {
 public:
  // `ports`: a frame is taken when its source or destination port is one of
  // them; an empty list takes every TCP frame.
  Intake(const PacketDecoder& decoder, AnalyzerSettings& settings, Output& output, int link_type,
         std::vector<std::uint16_t> ports);

  // Bounds of the flow table (before the first frame). In live mode a hole
  // is waited for at most one second unless `limits` says otherwise.
  void SetFlowLimits(const FlowLimits& limits);

  void OnFrame(const FrameHeader& header, std::span<const std::uint8_t> frame);
  // A live capture that is quiet: lets holes, idle and closed directions
  // expire by the wall clock.
  void Tick();
  // End of the capture: delivers bytes held behind gaps and reports messages
  // that the capture ended inside of.
  void Finish();

  const FlowTable& flows() const { return flows_; }

 private:
  void OnMessage(std::span<const std::uint8_t> message) override;
  void OnFramingProblem() override;
  void OnOverflow() override;
  void OnGap(std::uint64_t missing, std::uint64_t skipped) override;
  void OnCutMessage(std::span<const std::uint8_t> captured, std::uint32_t size) override;
  void OnDirection(const FlowKey& key) override;
  void OnSegmentDropped(std::size_t bytes) override;
  void OnUnfinishedMessage(StreamEnd why, std::size_t held, std::uint32_t expected) override;
  void Decode(std::span<const std::uint8_t> message);
  void ProblemLine(std::string_view line);
  bool PortWatched(std::uint16_t port) const;
  void NetworkLines(const FrameHeader& header, const TcpSegment& segment, bool port800);

  const PacketDecoder& decoder_;
  AnalyzerSettings& settings_;
  Output& output_;
  int link_type_;
  std::vector<std::uint16_t> ports_;
  FlowTable flows_;
  bool to_server_ = false;
  std::size_t evictions_reported_ = 0;
  std::int64_t clock_second_ = 0;  // the capture second whose local time clock_text_ holds
  std::string clock_text_;
};

}  // namespace kesto
