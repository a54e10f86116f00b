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
  std::int32_t microseconds = 0;  // 0 to 999,999
  std::uint32_t wire_length = 0;  // the frame's length on the wire; 0: as captured
};

// A capture timestamp as the capture library gives it, with the
// microseconds carried into the seconds. The library reads a file's 32-bit
// unsigned microseconds field as a signed number: a negative value is taken
// back to what the file holds.
FrameHeader NormalisedTime(std::int64_t seconds, std::int64_t microseconds);

class Intake : private StreamEvents {
 public:
  // `ports`: a frame is taken when its source or destination port is one of
  // them; an empty list takes every TCP frame.
  Intake(const PacketDecoder& decoder, AnalyzerSettings& settings, Output& output, int link_type,
         std::vector<std::uint16_t> ports);

  void OnFrame(const FrameHeader& header, std::span<const std::uint8_t> frame);
  // End of the capture: delivers bytes held behind gaps and reports messages
  // that the capture ended inside of.
  void Finish();

 private:
  void OnMessage(std::span<const std::uint8_t> message) override;
  void OnFramingProblem() override;
  void OnOverflow() override;
  void OnGap(std::uint32_t missing) override;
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
  std::int64_t clock_second_ = 0;  // the capture second whose local time clock_text_ holds
  std::string clock_text_;
};

}  // namespace kesto
