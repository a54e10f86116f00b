// End-to-end tests of the camera, statistics, trigger and timer messages and of
// the probe, tip adapter and camera inventory messages: captures built with
// the capture builder, decoded by the real program and compared with the
// exact expected text (tests/golden/camera_*.txt).
#include <functional>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::Bytes;
using builder::Concat;
using builder::MessageBuilder;
using builder::TcpSession;

// ---- Camera, statistics, trigger and timers -----------------------------------

// Every message in both directions, with ordinary values.
void CameraTriggerSession(TcpSession& s) {
  s.ClientSends(Cmd(80).I32(0).I32(1).Build());
  s.ServerSends(Ans(80).Build());
  s.ClientSends(Cmd(81).Build());
  s.ServerSends(Ans(81, 3).I32(1).I32(0).Build());  // no Status line, whatever the status
  s.ClientSends(Cmd(82).Build());
  s.ServerSends(Ans(82).Build());
  s.ClientSends(Cmd(83).I32(50).I32(-20).I32(75).Build());
  s.ServerSends(Ans(83).Build());
  s.ClientSends(Cmd(84).Build());
  s.ServerSends(Ans(84).I32(40).I32(60).I32(-1).Build());
  s.ClientSends(Cmd(87).Build());
  s.ServerSends(Ans(87).F64(1.5707963267948966).F64(1.25).F64(2.5).F64(-0.000123).F64(4e-7).F64(12345.678901234).Build());
  s.ClientSends(Cmd(92).I32(2).I32(30).Build());
  s.ServerSends(Ans(92).Build());
  s.ClientSends(Cmd(93).Build());
  s.ServerSends(Ans(93).I32(-1).I32(45).Build());
  s.ClientSends(Cmd(94).I32(3).F64(1.0).F64(-2.5).F64(1000.0005).Build());
  s.ServerSends(Ans(94, 38).F64(0.1).F64(0.2).F64(-0.3).Build());
  s.ClientSends(Cmd(95).I32(1).Build());
  s.ServerSends(Ans(95).Build());
  s.ClientSends(Cmd(96).I32(1).Build());
  s.ServerSends(Ans(96, 91).Build());
  s.ClientSends(Cmd(97).Build());
  s.ServerSends(Ans(97).I32(2).Build());
  s.ClientSends(Cmd(98).Build());
  s.ServerSends(Ans(98).I32(2).Build());
  s.ClientSends(Cmd(101).I32(1).Build());
  s.ServerSends(Ans(101).Build());
  s.ClientSends(Cmd(102).Build());
  s.ServerSends(Ans(102).I32(0).Build());
  s.ClientSends(Cmd(115).I32(1).I32(2).I32(0).I32(250).Build());
  s.ServerSends(Ans(115).Build());
  s.ClientSends(Cmd(116).Build());
  s.ServerSends(Ans(116).I32(0).I32(1).I32(1).I32(1000).Build());
}

// Every entry of the value tables and the values they do not hold.
void CameraTriggerValueTables(TcpSession& s) {
  s.ClientSends(Cmd(80).I32(2).I32(-1).Build());           // Unknown, with no number
  s.ServerSends(Ans(81).I32(1).I32(7).Build());
  for (std::int32_t v : {0, 1, 2, 3, 4, -1}) s.ClientSends(Cmd(96).I32(v).Build());  // "Unknown %d" beyond 3
  s.ServerSends(Ans(97).I32(-2147483647 - 1).Build());
  for (std::int32_t v : {0, 1, 2, -1}) s.ServerSends(Ans(102).I32(v).Build());
  s.ClientSends(Cmd(115).I32(0).I32(0).I32(0).I32(0).Build());
  s.ServerSends(Ans(116).I32(1).I32(1).I32(1).I32(-5).Build());
  s.ServerSends(Ans(116).I32(2).I32(2).I32(2).I32(2147483647).Build());
  s.ClientSends(Cmd(115).I32(2).I32(3).I32(2).I32(0).Build());
  s.ClientSends(Cmd(115).I32(-1).I32(-1).I32(-1).I32(-1).Build());
  for (std::int32_t v : {0, -1, 2}) s.ClientSends(Cmd(95).I32(v).Build());  // any non-zero value is True
  s.ServerSends(Ans(83, 100).Build());                       // status outside its table
}

// A message occupies its packet size: what follows it in the same payload is
// decoded, also behind the whole-rest messages and behind a command longer
// than its parameters.
void CameraTriggerFraming(TcpSession& s) {
  s.ClientSends(Concat({Cmd(115).I32(1).I32(1).I32(1).I32(10).Build(), Cmd(116).Build()}));
  s.ServerSends(Concat({Ans(115).Build(), Ans(116).I32(1).I32(0).I32(0).I32(20).Build()}));
  s.ServerSends(Concat({Ans(81).I32(0).I32(0).Build(), Ans(82).Build(), Ans(98).I32(1).Build()}));
  s.ClientSends(Concat({Cmd(96).I32(2).I32(99).Build(), Cmd(82).Build(), Cmd(97).Build()}));
}

// Messages shorter than their fields: the lines before the missing field,
// then the truncation line (and the message's own blank line).
void CameraTriggerTruncated(TcpSession& s) {
  s.ClientSends(Cut(Cmd(94).I32(3).F64(1.0).F64(2.0).F64(3.0), 20));
  s.ClientSends(Cut(Cmd(115).I32(1).I32(1).I32(1).I32(10), 24));
  s.ServerSends(Cut(Ans(116).I32(1).I32(1).I32(1).I32(10), 16));
  s.ServerSends(Cut(Ans(98).I32(1), 16));
  s.ServerSends(Cut(Ans(81).I32(1).I32(1), 20));
  s.ServerSends(Cut(Ans(80), 12));
  s.ServerSends(Cut(Ans(87).F64(1).F64(2).F64(3).F64(4).F64(5).F64(6), 60));
}

// At LOW only the lines shown at every level read fields.
void CameraTriggerTruncatedLow(TcpSession& s) {
  s.ServerSends(Cut(Ans(98).I32(1), 16));
  s.ClientSends(Cut(Cmd(95).I32(1), 12));
  s.ServerSends(Cut(Ans(94).F64(1).F64(2).F64(3), 12));  // its Status line is a detail line
  s.ServerSends(Cut(Ans(84).I32(1).I32(2).I32(3), 20));  // detail lines are not read
}

// GetStillImage keeps the colour that was set last.
void CameraTriggerColours(TcpSession& s) {
  s.ClientSends(Cmd(95).I32(0).Build());
  s.ServerSends(Ans(82).Build());
  s.ServerSends(Ans(98).I32(1).Build());
  s.ClientSends(Cmd(82).Build());
}

// ---- Probe, tip adapter and camera inventory --------------------------------

// Every message in both directions. The texts cover an empty text, a text
// that fills its whole array with no zero unit, text after a zero unit,
// non-ASCII letters, control characters and an unpaired surrogate.
void ProbeInventorySession(TcpSession& s) {
  s.ClientSends(Cmd(99).Build());
  s.ServerSends(Ans(99).I32(2).I32(1).I32(700123).I32(5).Text(u"T-Mac Front", 32)
                    .Text(u"Mounted on the left tripod", 128).Build());
  s.ClientSends(Cmd(100).Build());
  s.ServerSends(Ans(100).I32(1).I32(1).Build());
  s.ClientSends(Cmd(103).Build());
  s.ServerSends(Ans(103, 75).I32(3).I32(2).I32(440011).I32(2).I32(12345).Text(u"Stylor \u00D8 6 mm", 32)
                    .Text(u"", 128).Build());
  s.ClientSends(Cmd(104).Build());
  s.ServerSends(Ans(104).I32(2).Build());
  s.ClientSends(Cmd(105).Build());
  s.ServerSends(Ans(105).I32(1).I32(7).I32(9).I32(-1).I32(3).I32(103).F64(3.0).F64(120.5)
                    .Text(u"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 32).Text(u"line1\nline2\t\x7f|\xD800|", 128)
                    .Build());
  s.ClientSends(Cmd(106).Build());
  s.ServerSends(Ans(106).I32(7).I32(2).Build());
  s.ClientSends(Cmd(107).Build());
  s.ServerSends(Ans(107).I32(1).I32(11).I32(12).I32(1).I32(1).I32(987654).Text(u"OTT 2024", 32)
                    .Text(std::u16string_view(u"factory\0hidden", 14), 128).Build());
  s.ClientSends(Cmd(108).Build());
  s.ServerSends(Ans(108).I32(11).Build());
  s.ClientSends(Cmd(109).I32(11).Build());
  s.ServerSends(Ans(109).Build());
  s.ClientSends(Cmd(110).Build());
  s.ServerSends(Ans(110).I32(4).I32(21).I32(2).I32(3).I32(0).I32(1).I32(0).Text(u"Probe comp A", 32)
                    .Text(u"measured 2024-03-01", 128).Build());
  s.ClientSends(Cmd(111).Build());
  s.ServerSends(Ans(111).I32(21).Build());
  s.ClientSends(Cmd(112).I32(21).Build());
  s.ServerSends(Ans(112, 78).Build());
  s.ClientSends(Cmd(113).Build());
  s.ServerSends(Ans(113).I32(1).I32(31).I32(7).I32(2).I32(21).I32(0).Text(u"Tip 3 on probe 2", 32)
                    .Text(u"-", 128).Build());
  s.ClientSends(Cmd(114).Build());
  s.ServerSends(Ans(114).I32(31).Build());
  s.ClientSends(Cmd(136).Build());
  s.ServerSends(Ans(136).I32(1).I32(31).I32(7).I32(2).I32(21).I32(1).I32(2).Text(u"Tip 3 on probe 2", 32)
                    .Text(u"with shank", 128).Text(u"Shank 50", 32).Build());
  s.ClientSends(Cmd(137).I32(7).Build());
  s.ServerSends(Ans(137).Build());
}

// The vocabularies' fallbacks in the item records.
void ProbeInventoryValueTables(TcpSession& s) {
  s.ServerSends(Ans(99).I32(1).I32(1).I32(1).I32(7).Text(u"", 32).Text(u"", 128).Build());
  s.ServerSends(Ans(99).I32(1).I32(1).I32(1).I32(-1).Text(u"", 32).Text(u"", 128).Build());
  s.ServerSends(Ans(103).I32(1).I32(1).I32(1).I32(6).I32(0).Text(u"", 32).Text(u"", 128).Build());
  s.ServerSends(Ans(103).I32(1).I32(1).I32(1).I32(200).I32(0).Text(u"", 32).Text(u"", 128).Build());
  s.ServerSends(Ans(105).I32(1).I32(1).I32(1).I32(0).I32(0).I32(5).F64(0).F64(0).Text(u"", 32).Text(u"", 128)
                    .Build());
  s.ServerSends(Ans(105).I32(1).I32(1).I32(1).I32(0).I32(0).I32(999).F64(0).F64(0).Text(u"", 32).Text(u"", 128)
                    .Build());
  s.ServerSends(Ans(136).I32(1).I32(1).I32(1).I32(1).I32(1).I32(2).I32(3).Text(u"", 32).Text(u"", 128)
                    .Text(u"", 32).Build());
  s.ServerSends(Ans(136).I32(1).I32(1).I32(1).I32(1).I32(1).I32(-1).I32(0).Text(u"", 32).Text(u"", 128)
                    .Text(u"", 32).Build());
  s.ServerSends(Ans(100).I32(0).I32(0).Build());
  s.ServerSends(Ans(100).I32(1).I32(2).Build());
}

MessageBuilder TipAdapterItem(std::int32_t id) {
  return Ans(105).I32(5).I32(id).I32(100 + id).I32(id).I32(0).I32(1).F64(1.0).F64(50.0).Text(u"Tip", 32)
      .Text(u"", 128);
}

// Five list answers in one buffer print as five messages; a GetCameras
// answer is followed by the next item's answer; a SetTipAdapter command
// by another command.
void ProbeInventoryFraming(TcpSession& s) {
  s.ServerSends(Concat({TipAdapterItem(1).Build(), TipAdapterItem(2).Build(), TipAdapterItem(3).Build(),
                        TipAdapterItem(4).Build(), TipAdapterItem(5).Build()}));
  const MessageBuilder camera = Ans(99).I32(2).I32(1).I32(1).I32(1).Text(u"a", 32).Text(u"", 128);
  s.ServerSends(Concat({camera.Build(), camera.Build(), Ans(100).I32(1).I32(1).Build()}));
  s.ClientSends(Concat({Cmd(137).I32(4).Build(), Cmd(106).Build()}));
  s.ServerSends(Concat({Ans(137).Build(), Ans(106).I32(4).I32(1).Build()}));
}

void ProbeInventoryTruncated(TcpSession& s) {
  s.ServerSends(Cut(Ans(99).I32(2).I32(1).I32(1).I32(1).Text(u"Cam", 32).Text(u"Comment", 128), 200));
  s.ServerSends(Cut(Ans(136).I32(1).I32(31).I32(7).I32(2).I32(21).I32(1).I32(2).Text(u"Tip", 32)
                        .Text(u"c", 128).Text(u"Shank", 32),
                    364));
  s.ServerSends(Cut(Ans(105).I32(1).I32(7).I32(9).I32(1).I32(3).I32(1).F64(3.0).F64(1.0), 44));
  s.ServerSends(Cut(Ans(100).I32(1).I32(1), 20));
  s.ClientSends(Cut(Cmd(137).I32(7), 12));
}

const GoldenCase kCases[] = {
    {"trigger_detail_high", Session(CameraTriggerSession),
     {"--network-info=off", "--detail=high", "--reflector-pos=off"}},
    {"trigger_detail_low", Session(CameraTriggerSession),
     {"--network-info=off", "--detail=low", "--reflector-pos=off"}},
    {"trigger_value_tables", Session(CameraTriggerValueTables),
     {"--network-info=off", "--detail=high", "--reflector-pos=off"}},
    {"trigger_framing", Session(CameraTriggerFraming),
     {"--network-info=off", "--detail=high"}},
    {"trigger_truncated", Session(CameraTriggerTruncated),
     {"--network-info=off", "--detail=high", "--reflector-pos=off"}},
    {"trigger_truncated_low", Session(CameraTriggerTruncatedLow),
     {"--network-info=off", "--detail=low", "--reflector-pos=off"}},
    {"trigger_colours", Session(CameraTriggerColours),
     {"--network-info=off", "--detail=low", "--color=always"}},
    {"probe_detail_high", Session(ProbeInventorySession),
     {"--network-info=off", "--detail=high", "--reflector-pos=off"}},
    {"probe_detail_max", Session(ProbeInventorySession),
     {"--network-info=off", "--detail=max", "--reflector-pos=off"}},
    {"probe_value_tables", Session(ProbeInventoryValueTables),
     {"--network-info=off", "--detail=high", "--reflector-pos=off"}},
    {"probe_framing", Session(ProbeInventoryFraming),
     {"--network-info=off", "--detail=low"}},
    {"probe_truncated", Session(ProbeInventoryTruncated),
     {"--network-info=off", "--detail=high", "--reflector-pos=off"}},
};

INSTANTIATE_TEST_SUITE_P(CameraProbe, GoldenCases, ::testing::ValuesIn(GoldenSuite("camera_", kCases)),
                         GoldenCaseName);

}  // namespace
}  // namespace kesto::e2e
