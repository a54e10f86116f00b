// The device information, system parameter, service and internal commands:
// how many lines each message shows at each detail level, in each direction,
// and where a message too short for its fields stops.
//
// The counts come from the message listings (header, Status line, gated and
// ungated lines, the extra blank line), not from the rule tables, so a row in
// the wrong table, a wrong gate or a missing blank line shows here even where
// the golden captures do not look.
#include <algorithm>

#include <gtest/gtest.h>

#include "capture_builder/capture_builder.h"
#include "render/packet_decoder.h"
#include "recording_output.h"

namespace kesto {
namespace {

using builder::Bytes;
using builder::MessageBuilder;
using testing::RecordingOutput;

struct Decoded {
  std::string text;     // what went to the output sink
  std::string console;  // what went to the console alone
};

Decoded Decode(const Bytes& message, bool to_server, int detail_level) {
  static const PacketDecoder decoder;
  DecodeContext context;
  context.to_server = to_server;
  context.detail_level = detail_level;
  context.show_reflector_pos = 0;  // no blank line of the common end
  RecordingOutput out;
  EXPECT_EQ(decoder.DecodeMessage(message, context, out), message.size());
  return {out.text, out.console};
}

// A zero-filled message of `size` bytes with the head of a command or an answer.
Bytes Message(std::int32_t id, bool to_server, std::size_t size) {
  MessageBuilder m = to_server ? MessageBuilder::Command(id) : MessageBuilder::Answer(id, 0);
  m.Zeros(size - m.size());
  return m.Build();
}

std::size_t Lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

struct Case {
  std::int32_t id;
  bool to_server;
  std::size_t size;   // the full layout of this direction
  std::size_t low;    // lines at DetailLevel 1 (and 3)
  std::size_t high;   // lines at DetailLevel 2
  std::size_t short_high;  // lines at DetailLevel 2 when one byte short (0: no shown field ends at `size`)
};

constexpr bool kCmd = true;
constexpr bool kAns = false;

// Lines counted: header, Status line, value lines, extra blank line.
const Case kCases[] = {
    // Device information and system parameters.
    {88, kCmd, 12, 2, 2, 0},
    {88, kAns, 116, 3, 17, 17},
    {89, kCmd, 12, 2, 2, 0},
    {89, kAns, 28, 3, 6, 6},
    {90, kCmd, 12, 2, 2, 0},
    {90, kAns, 56, 3, 13, 13},
    {91, kCmd, 12, 2, 2, 0},
    {91, kAns, 28, 3, 6, 6},
    {117, kCmd, 84, 1, 10, 10},
    {117, kAns, 64, 1, 8, 8},
    {118, kCmd, 12, 2, 2, 0},
    {118, kAns, 160, 3, 20, 20},
    {119, kCmd, 12, 2, 2, 0},
    {119, kAns, 72, 3, 17, 17},
    {120, kCmd, 20, 3, 3, 3},
    {120, kAns, 16, 2, 2, 2},
    {121, kCmd, 16, 1, 1, 0},
    {121, kAns, 24, 4, 4, 4},
    {122, kCmd, 12, 1, 1, 0},
    {122, kAns, 24, 2, 20, 3},  // short of the flag word: no flag lines
    {124, kCmd, 12, 2, 2, 0},
    {124, kAns, 40, 3, 6, 6},
    {125, kCmd, 24, 3, 3, 3},
    {125, kAns, 16, 2, 2, 2},
    {126, kCmd, 16, 1, 1, 0},
    {126, kAns, 28, 4, 4, 4},
    {127, kCmd, 12, 1, 1, 0},
    {127, kAns, 24, 3, 3, 3},
    {128, kCmd, 12, 1, 1, 0},
    {128, kAns, 32, 2, 6, 6},
    {129, kCmd, 12, 1, 1, 0},
    {129, kAns, 120, 2, 10, 10},
    {130, kCmd, 16, 2, 2, 2},
    {130, kAns, 16, 2, 2, 2},
    {131, kCmd, 12, 1, 1, 0},
    {131, kAns, 124, 2, 11, 11},
    {132, kCmd, 12, 1, 1, 0},
    {132, kAns, 164, 2, 19, 19},
    {133, kCmd, 12, 1, 1, 0},
    {133, kAns, 120, 2, 10, 10},
    {138, kCmd, 12, 2, 2, 0},
    {138, kAns, 140, 3, 15, 15},
    // Service and internal commands.
    {134, kCmd, 12, 1, 1, 0},
    {134, kAns, 16, 1, 1, 0},
    {139, kCmd, 12, 1, 1, 0},
    {139, kAns, 92, 2, 2, 0},
    {140, kCmd, 12, 1, 1, 0},
    {140, kAns, 184, 2, 2, 0},
    {141, kCmd, 12, 1, 1, 0},
    {141, kAns, 56, 7, 7, 3},  // the last field prints first
    {142, kCmd, 12, 1, 1, 0},
    {142, kAns, 80, 3, 3, 3},
    {143, kCmd, 12, 1, 1, 0},
    {143, kAns, 32, 4, 4, 3},  // the last field prints first
    {1000, kCmd, 16, 2, 2, 2},
    {1000, kAns, 16, 2, 2, 2},
    {1001, kCmd, 12, 1, 1, 0},
    {1001, kAns, 20, 3, 3, 3},
    {1002, kCmd, 16, 2, 2, 2},
    {1002, kAns, 16, 2, 2, 2},
    {1003, kCmd, 12, 1, 1, 0},
    {1003, kAns, 20, 3, 3, 3},
    {1004, kCmd, 12, 2, 2, 0},
    {1004, kAns, 148, 3, 16, 16},
    {1005, kCmd, 16, 2, 2, 2},
    {1005, kAns, 16, 2, 2, 2},
    {1006, kCmd, 20, 3, 3, 3},
    {1006, kAns, 16, 2, 2, 2},
    {1007, kCmd, 12, 1, 1, 0},
    {1007, kAns, 16, 2, 2, 2},
    {1008, kCmd, 24, 3, 3, 3},
    {1008, kAns, 16, 2, 2, 2},
    {1009, kCmd, 28, 4, 4, 4},
    {1009, kAns, 16, 2, 2, 2},
    {1010, kCmd, 12, 1, 1, 0},
    {1010, kAns, 68, 2, 9, 9},
    {1011, kCmd, 12, 1, 1, 0},
    {1011, kAns, 16, 2, 2, 2},
    {2000, kCmd, 124, 2, 10, 10},
    {2000, kAns, 16, 2, 2, 2},
    {5000, kCmd, 40, 6, 6, 6},
    {5000, kAns, 16, 2, 2, 2},
};

std::string Name(const Case& c) { return std::to_string(c.id) + (c.to_server ? " command" : " answer"); }

TEST(DeviceServiceRules, LinesShownAtEachDetailLevel) {
  for (const Case& c : kCases) {
    const Bytes message = Message(c.id, c.to_server, c.size);
    for (int level : {1, 2, 3}) {
      const Decoded d = Decode(message, c.to_server, level);
      EXPECT_EQ(Lines(d.text), level == 2 ? c.high : c.low) << Name(c) << " at level " << level << ":\n" << d.text;
      EXPECT_EQ(d.text.find(">>>"), std::string::npos) << Name(c) << " at level " << level;
      EXPECT_EQ(d.console, "") << Name(c);
    }
  }
}

TEST(DeviceServiceRules, OneByteShortEndsWithTheTruncationLine) {
  for (const Case& c : kCases) {
    if (c.short_high == 0) continue;
    const Bytes message = Message(c.id, c.to_server, c.size - 1);
    const std::string text = Decode(message, c.to_server, 2).text;
    const std::string expected = ">>> Message truncated: " + std::to_string(c.size - 1) + " bytes, " +
                                 std::to_string(c.size) + " needed <<<\n";
    EXPECT_NE(text.find(expected), std::string::npos) << Name(c) << ":\n" << text;
    // The truncation line stands in for the last field; the lines before it
    // are all there.
    EXPECT_EQ(Lines(text), c.short_high) << Name(c) << ":\n" << text;
  }
}

TEST(DeviceServiceRules, ProbeDeviceTransfersShowOneConsoleLineEitherWay) {
  struct Transfer {
    std::int32_t id;
    const char* line;
  };
  for (const Transfer& t : {Transfer{2001, "ImportDataFromProbeDevice\n"}, Transfer{2002, "ExportDataToProbeDevice\n"}})
    for (bool to_server : {true, false})
      for (int level : {1, 2, 3}) {
        const Decoded d = Decode(Message(t.id, to_server, 16), to_server, level);
        EXPECT_EQ(d.console, t.line) << t.id;
        EXPECT_EQ(d.text, "") << t.id;
      }
}

}  // namespace
}  // namespace kesto
