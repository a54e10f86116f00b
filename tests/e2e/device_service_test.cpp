// End-to-end tests of the device information, system parameter, service and
// internal commands: captures built message by message, decoded by the real
// program and compared with the exact expected text.
//
// Field values follow one pattern so that a wrong offset shows at a glance in
// the expected text: an i32 carries its own offset (SerialNumber at offset 84
// prints 84) and an f64 its offset plus a quarter (MaxDistance at offset 112
// prints 112.250000). Enumerated fields carry real values.
#include <functional>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::Bytes;
using builder::Concat;
using builder::MessageBuilder;
using builder::TcpSession;

// f64 values at offsets from..to (inclusive), each its offset plus 0.25.
MessageBuilder& Doubles(MessageBuilder& m, std::size_t from, std::size_t to) {
  for (std::size_t at = from; at <= to; at += 8) m.F64(static_cast<double>(at) + 0.25);
  return m;
}
// i32 values at offsets from..to (inclusive), each its offset.
MessageBuilder& Ints(MessageBuilder& m, std::int32_t from, std::int32_t to) {
  for (std::int32_t at = from; at <= to; at += 4) m.I32(at);
  return m;
}

// ---- Device information and system parameters ----------------------------------

Bytes TrackerDiagnosticsAnswer() {
  MessageBuilder m = MessageBuilder::Answer(88, 0);
  Doubles(m, 16, 88).I32(96).F64(100.25).I32(108).I32(112);
  return m.Build();
}
Bytes FirmwareAndSerialAnswer(std::int32_t id) {
  MessageBuilder m = MessageBuilder::Answer(id, 0);
  return Ints(m, 16, 24).Build();
}
Bytes TPInfoAnswer(std::int32_t processor, std::int32_t micro, std::int32_t sensor) {
  MessageBuilder m = MessageBuilder::Answer(90, 0);
  return Ints(m, 16, 36).I32(processor).I32(micro).I32(48).I32(sensor).Build();
}
Bytes ErrorEllipsoidCommand() {
  MessageBuilder m = MessageBuilder::Command(117);
  return Doubles(m, 12, 76).Build();
}
Bytes ErrorEllipsoidAnswer() {
  MessageBuilder m = MessageBuilder::Answer(117, 0);
  return Doubles(m, 16, 56).Build();
}
Bytes MeasurementCameraInfoAnswer(std::u16string_view name) {
  MessageBuilder m = MessageBuilder::Answer(118, 0);
  Ints(m, 16, 24).I32(2).Text(name, 32);
  Ints(m, 96, 112);
  Doubles(m, 116, 124).I32(132).I32(136);
  return Doubles(m, 140, 148).I32(156).Build();
}
Bytes MeasurementProbeInfoAnswer(std::int32_t connection, std::int32_t button, std::int32_t wide_angle) {
  MessageBuilder m = MessageBuilder::Answer(119, 0);
  Ints(m, 16, 24).I32(2).I32(32).I32(36).I32(connection).I32(44).I32(button).I32(52).I32(wide_angle);
  return Ints(m, 60, 68).Build();
}
Bytes SetLongSystemParamCommand(std::int32_t parameter, std::int32_t value) {
  return MessageBuilder::Command(120).I32(parameter).I32(value).Build();
}
Bytes MeasurementStatusInfoAnswer(std::int32_t word) {
  return MessageBuilder::Answer(122, 0).I32(-1).I32(word).Build();
}
Bytes ObjectTemperatureAnswer() { return MessageBuilder::Answer(127, 0).F64(16.25).Build(); }
Bytes OverviewCameraInfoAnswer(std::int32_t integration) {
  MessageBuilder m = MessageBuilder::Answer(129, 0);
  m.I32(integration).Text(u"OVC 640", 32).I32(0);
  return Doubles(m, 88, 104).I32(1).I32(0).Build();
}
Bytes ADMInfo2Answer() {
  MessageBuilder m = MessageBuilder::Answer(131, 0);
  m.I32(2).Text(u"XDM 2", 32);
  Ints(m, 84, 92);
  return Doubles(m, 96, 104).I32(112).F64(116.25).Build();
}
Bytes TrackerInfoAnswer(std::u16string_view name) {
  MessageBuilder m = MessageBuilder::Answer(132, 0);
  m.I32(14).Text(name, 32).I32(84).I32(88).I32(1).I32(0).I32(1);
  Doubles(m, 104, 120).I32(128).I32(132);
  return Doubles(m, 136, 144).I32(1).I32(156).I32(160).Build();
}
Bytes ClinoInfo2Answer() {
  MessageBuilder m = MessageBuilder::Answer(133, 0);
  m.I32(3).Text(u"Nivel", 32);
  Ints(m, 84, 92);
  return Doubles(m, 96, 112).Build();
}
Bytes ATRInfoAnswer() {
  MessageBuilder m = MessageBuilder::Answer(138, 0);
  m.I32(2).Text(u"ATR Mk2", 32);
  Ints(m, 84, 104);
  return Doubles(m, 108, 132).Build();
}

// Every message of the group, command then answer.
void AllDeviceInfoMessages(TcpSession& s) {
  s.ClientSends(Command(88));
  s.ServerSends(TrackerDiagnosticsAnswer());
  s.ClientSends(Command(89));
  s.ServerSends(FirmwareAndSerialAnswer(89));
  s.ClientSends(Command(90));
  s.ServerSends(TPInfoAnswer(3, 2, 13));
  s.ClientSends(Command(91));
  s.ServerSends(FirmwareAndSerialAnswer(91));
  s.ClientSends(ErrorEllipsoidCommand());
  s.ServerSends(ErrorEllipsoidAnswer());
  s.ClientSends(Command(118));
  s.ServerSends(MeasurementCameraInfoAnswer(u"MeasCam T-Mac"));
  s.ClientSends(Command(119));
  s.ServerSends(MeasurementProbeInfoAnswer(4, 1, 1));
  s.ClientSends(SetLongSystemParamCommand(450, -7));
  s.ServerSends(Answer(120));
  s.ClientSends(MessageBuilder::Command(121).I32(200).Build());  // the parameter asked for is not shown
  s.ServerSends(MessageBuilder::Answer(121, 0).I32(200).I32(20).Build());
  s.ClientSends(Command(122));
  s.ServerSends(MeasurementStatusInfoAnswer(0x1555));
  s.ClientSends(Command(124));
  s.ServerSends(MessageBuilder::Answer(124, 0).F64(16.25).F64(24.25).F64(32.25).Build());
  s.ClientSends(MessageBuilder::Command(125).I32(1000).F64(16.25).Build());
  s.ServerSends(Answer(125));
  s.ClientSends(MessageBuilder::Command(126).I32(1001).Build());  // the parameter asked for is not shown
  s.ServerSends(MessageBuilder::Answer(126, 0).I32(1001).F64(20.25).Build());
  s.ClientSends(Command(127));
  s.ServerSends(ObjectTemperatureAnswer());
  s.ClientSends(Command(128));
  s.ServerSends(MessageBuilder::Answer(128, 0).I32(1).I32(20).I32(24).I32(28).Build());
  s.ClientSends(Command(129));
  s.ServerSends(OverviewCameraInfoAnswer(2));
  s.ClientSends(MessageBuilder::Command(130).I32(1).Build());
  s.ServerSends(Answer(130, 1));
  s.ClientSends(Command(131));
  s.ServerSends(ADMInfo2Answer());
  s.ClientSends(Command(132));
  s.ServerSends(TrackerInfoAnswer(u"AT901-LR"));
  s.ClientSends(Command(133));
  s.ServerSends(ClinoInfo2Answer());
  s.ClientSends(Command(138));
  s.ServerSends(ATRInfoAnswer());
}

// The value tables of the group: listed values and fallbacks.
void DeviceInfoValueTables(TcpSession& s) {
  s.ServerSends(TPInfoAnswer(5, -1, 99));   // both fallbacks; NoSensor
  s.ServerSends(TPInfoAnswer(20, 20, 16));  // the last entries; TrackerType fallback
  s.ServerSends(TPInfoAnswer(6, 0, 0));     // 6 is CtrlGen5, 5 is not listed
  // Each enumerated field is converted on its own: a fallback on one line
  // leaves the other as it is.
  s.ServerSends(MeasurementProbeInfoAnswer(1, 7, -1));
  s.ServerSends(MeasurementProbeInfoAnswer(-3, 2, 0));
  s.ServerSends(MeasurementStatusInfoAnswer(0));
  s.ServerSends(MeasurementStatusInfoAnswer(0x1FFFF));
  // Bits above 0x10000 show only in the number.
  s.ServerSends(MeasurementStatusInfoAnswer(static_cast<std::int32_t>(0xFFFE1000u)));
  // The overview camera's type goes through the camera integration table:
  // 0 is "Unknow" there, not the "None" of the camera types.
  s.ServerSends(OverviewCameraInfoAnswer(0));
  s.ServerSends(OverviewCameraInfoAnswer(20));
  s.ServerSends(OverviewCameraInfoAnswer(3));
  s.ClientSends(SetLongSystemParamCommand(59997, 0));
  s.ClientSends(SetLongSystemParamCommand(59999, 2147483647));
  s.ClientSends(MessageBuilder::Command(130).I32(2).Build());
}

void DeviceInfoEdges(TcpSession& s) {
  // Framing by the packet size: the message behind an answer is decoded, also
  // when the answer is longer than its layout.
  s.ServerSends(Concat({TrackerInfoAnswer(u"AT960"), StatusChange(0)}));
  MessageBuilder longer = MessageBuilder::Answer(127, 0);
  longer.F64(16.25).Zeros(16);
  s.ServerSends(Concat({longer.Build(), Answer(130)}));
  // A name that fills its whole field, and one with a control sequence and
  // a non-ASCII letter.
  s.ServerSends(MeasurementCameraInfoAnswer(u"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"));
  s.ServerSends(TrackerInfoAnswer(u"Tr\u00e4cker\x1b[2J"));
  // Truncated messages.
  s.ServerSends(Cut(TrackerInfoAnswer(u"AT960"), 100));
  s.ServerSends(Cut(ADMInfo2Answer(), 60));  // ends inside the name, which prints first
  s.ServerSends(Cut(TrackerDiagnosticsAnswer(), 100));
  s.ServerSends(Cut(MeasurementStatusInfoAnswer(0), 20));
  s.ServerSends(Cut(ObjectTemperatureAnswer(), 12));
  s.ServerSends(Cut(ErrorEllipsoidAnswer(), 40));
  s.ClientSends(Cut(ErrorEllipsoidCommand(), 40));
  s.ClientSends(Cut(MessageBuilder::Command(125).I32(1000).F64(16.25).Build(), 20));
}

// ---- Service and internal commands ----------------------------------------------

Bytes ReflectorsAnswer() {
  MessageBuilder m = MessageBuilder::Answer(1004, 0);
  m.I32(16).I32(20).I32(1).I32(1);
  Doubles(m, 32, 64).I32(72).I32(76).I32(0).Text(u"RRR 1.5in", 32);
  return m.Build();
}
Bytes WriteTipAssemblyCommand() {
  MessageBuilder m = MessageBuilder::Command(2000);
  m.Text(u"Tip 6mm", 32).I32(101);
  Ints(m, 80, 88);
  return Doubles(m, 92, 116).Build();
}
Bytes RawContinuousProbeCommand() {
  MessageBuilder m = MessageBuilder::Command(5000);
  return Ints(m, 12, 20).F64(24.25).F64(32.25).Build();
}

void AllServiceMessages(TcpSession& s) {
  s.ClientSends(Command(134));
  s.ServerSends(Answer(134));
  s.ClientSends(Command(139));
  s.ServerSends(LongAnswer(139, 92));
  s.ClientSends(Command(140));
  s.ServerSends(LongAnswer(140, 184));
  s.ClientSends(Command(141));
  MessageBuilder atr = MessageBuilder::Answer(141, 0);
  s.ServerSends(Doubles(atr, 16, 48).Build());
  s.ClientSends(Command(142));
  s.ServerSends(MessageBuilder::Answer(142, 0).Text(u"2.4.1 build 77", 32).Build());
  s.ClientSends(Command(143));
  s.ServerSends(MessageBuilder::Answer(143, 0).F64(16.25).F64(24.25).Build());
  s.ClientSends(MessageBuilder::Command(1000).I32(2).Build());
  s.ServerSends(Answer(1000));
  s.ClientSends(Command(1001));
  s.ServerSends(MessageBuilder::Answer(1001, 0).I32(1).Build());
  s.ClientSends(MessageBuilder::Command(1002).I32(1).Build());
  s.ServerSends(Answer(1002));
  s.ClientSends(Command(1003));
  s.ServerSends(MessageBuilder::Answer(1003, 0).I32(0).Build());
  s.ClientSends(Command(1004));
  s.ServerSends(ReflectorsAnswer());
  s.ClientSends(MessageBuilder::Command(1005).I32(3).Build());
  s.ServerSends(Answer(1005));
  s.ClientSends(MessageBuilder::Command(1006).I32(12).I32(16).Build());
  s.ServerSends(Answer(1006));
  s.ClientSends(Command(1007));
  s.ServerSends(Answer(1007));
  s.ClientSends(MessageBuilder::Command(1008).F64(12.25).I32(20).Build());
  s.ServerSends(Answer(1008));
  s.ClientSends(MessageBuilder::Command(1009).F64(12.25).I32(20).I32(24).Build());
  s.ServerSends(Answer(1009));
  s.ClientSends(Command(1010));
  MessageBuilder model = MessageBuilder::Answer(1010, 0);
  s.ServerSends(Doubles(model, 16, 56).I32(1).Build());
  s.ClientSends(Command(1011));
  s.ServerSends(Answer(1011, 10007));
  s.ClientSends(WriteTipAssemblyCommand());
  s.ServerSends(Answer(2000));
  s.ClientSends(Command(2001));
  s.ServerSends(Answer(2001));
  s.ClientSends(Command(2002));
  s.ServerSends(Answer(2002));
  s.ClientSends(RawContinuousProbeCommand());
  s.ServerSends(Answer(5000));
}

void ServiceValueTables(TcpSession& s) {
  for (std::int32_t mode : {0, 1, 2, 3, 7, -1}) s.ClientSends(MessageBuilder::Command(1000).I32(mode).Build());
  s.ServerSends(MessageBuilder::Answer(1001, 0).I32(7).Build());
  for (std::int32_t type : {0, 1, 2, 4, 5, 49, 50, 51, -1})
    s.ClientSends(MessageBuilder::Command(1005).I32(type).Build());
  s.ClientSends(MessageBuilder::Command(1002).I32(-1).Build());
}

void ServiceEdges(TcpSession& s) {
  // Framing by the packet size: answers that print less than they hold, an
  // answer without a Status line, commands and the console lines, each with
  // a message behind it in the same payload.
  s.ServerSends(Concat({LongAnswer(139, 92), Answer(134), Answer(1007)}));
  s.ServerSends(Concat({LongAnswer(140, 184), StatusChange(0)}));
  s.ClientSends(Concat({Command(1007), MessageBuilder::Command(1000).I32(1).Build()}));
  s.ClientSends(Concat({Command(2001), Command(2002), Command(1011)}));
  // Truncated messages.
  s.ClientSends(Cut(WriteTipAssemblyCommand(), 100));
  s.ClientSends(Cut(WriteTipAssemblyCommand(), 50));
  s.ServerSends(Cut(ReflectorsAnswer(), 100));
  s.ClientSends(Cut(RawContinuousProbeCommand(), 28));
  s.ServerSends(Cut(LongAnswer(139, 92), 16));  // its unshown bytes are not needed
  s.ServerSends(Cut(LongAnswer(140, 184), 14));
  s.ServerSends(Cut(Answer(134), 12));  // prints no Status line, so nothing is missing
}

// Commands in yellow, answers in green; the probe device lines set no colour
// of their own, so the colour in force stays.
void ServiceColours(TcpSession& s) {
  s.ClientSends(MessageBuilder::Command(1000).I32(1).Build());
  s.ServerSends(Command(2001));
  s.ServerSends(MessageBuilder::Answer(1001, 0).I32(2).Build());
  s.ClientSends(Command(2002));
  s.ClientSends(Command(139));
}

// ---- The golden cases --------------------------------------------------------------

const GoldenCase kCases[] = {
    {"info_all_high", Session(AllDeviceInfoMessages),
     {"--network-info=off", "--detail=high"}},
    {"info_all_low", Session(AllDeviceInfoMessages), {"--network-info=off", "--detail=low"}},
    // MAX shows what LOW shows: the detail lines are for HIGH alone.
    {"info_all_max", Session(AllDeviceInfoMessages), {"--network-info=off", "--detail=max"}, {}, "info_all_low"},
    {"info_value_tables", Session(DeviceInfoValueTables),
     {"--network-info=off", "--detail=high"}},
    {"info_edges_high", Session(DeviceInfoEdges),
     {"--network-info=off", "--detail=high"}},
    {"info_edges_low", Session(DeviceInfoEdges), {"--network-info=off", "--detail=low"}},
    {"service_all_high", Session(AllServiceMessages),
     {"--network-info=off", "--detail=high"}},
    {"service_all_low", Session(AllServiceMessages),
     {"--network-info=off", "--detail=low"}},
    {"service_all_max", Session(AllServiceMessages), {"--network-info=off", "--detail=max"}, {}, "service_all_low"},
    {"service_value_tables", Session(ServiceValueTables),
     {"--network-info=off", "--detail=low"}},
    {"service_edges_high", Session(ServiceEdges),
     {"--network-info=off", "--detail=high"}},
    {"service_edges_low", Session(ServiceEdges),
     {"--network-info=off", "--detail=low"}},
    {"service_colours", Session(ServiceColours),
     {"--network-info=off", "--detail=high", "--color=always"}},
};

INSTANTIATE_TEST_SUITE_P(DeviceService, GoldenCases, ::testing::ValuesIn(GoldenSuite("device_", kCases)),
                         GoldenCaseName);

}  // namespace
}  // namespace kesto::e2e
