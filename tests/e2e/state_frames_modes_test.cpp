// End-to-end tests of the tracker state, coordinate frame and measurement mode
// messages: captures built message by message, decoded by the real program
// and compared with the exact expected text.
#include <climits>
#include <functional>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::Bytes;
using builder::Concat;
using builder::MessageBuilder;
using builder::TcpSession;

// One message on the wire: a command from the client or an answer from the server.
struct Sent {
  bool from_client;
  Bytes bytes;
};
using Conversation = std::vector<Sent>;

Sent C(const MessageBuilder& m) { return {true, m.Build()}; }
Sent A(const MessageBuilder& m) { return {false, m.Build()}; }

// ---- Tracker state, units and environment ---------------------------------

// Every message in both directions, each field with a value of its own.
Conversation TrackerState() {
  return {
      C(Cmd(0)),
      A(Ans(0)),  // the server's ExitApplication prints as the command
      C(Cmd(1)),
      // LastResultStatus, processor, laser, ADM, version 3.2.1, weather monitor, flags, serial
      A(Ans(1).I32(3).I32(5).I32(3).I32(2).I32(3).I32(2).I32(1).I32(2).I32(4660).I32(98765)),
      C(Cmd(2)),
      A(Ans(2).I32(2)),
      C(Cmd(3).I32(1)),
      A(Ans(3)),
      C(Cmd(4)),
      A(Ans(4).I32(2)),
      C(Cmd(5).I32(1).I32(1).I32(0).I32(5).I32(77)),  // humidity field 77 still shows RH
      A(Ans(5)),
      C(Cmd(6)),
      A(Ans(6).I32(5).I32(2).I32(1).I32(6).I32(-3)),
      C(Cmd(7)),
      A(Ans(7)),
      C(Cmd(8)),
      A(Ans(8, 1)),
      C(Cmd(9)),
      A(Ans(9, 29)),
      C(Cmd(10)),
      A(Ans(10)),
      C(Cmd(11).I32(1)),
      A(Ans(11)),
      C(Cmd(20).F64(20.5).F64(1013.25).F64(45.0)),
      A(Ans(20)),
      C(Cmd(21)),
      A(Ans(21).F64(-5.125).F64(980.0).F64(12.75)),
      C(Cmd(22).F64(1.000271).F64(1.000283)),
      A(Ans(22)),
      C(Cmd(23)),
      A(Ans(23).F64(1.0002).F64(1.00029)),
  };
}

// Values outside every value table of the group, and the yes/no of the laser.
Conversation TrackerStateFallbacks() {
  return {
      A(Ans(1, 100).I32(100).I32(6).I32(6).I32(7).I32(-1).I32(0).I32(65536).I32(3).I32(-1).I32(0)),
      A(Ans(1, -1).I32(-1).I32(-1).I32(-1).I32(-1).I32(0).I32(0).I32(0).I32(-1).I32(0).I32(0)),
      A(Ans(2).I32(4)),
      C(Cmd(3).I32(3)),
      C(Cmd(3).I32(-1)),
      A(Ans(4).I32(INT_MIN)),
      C(Cmd(5).I32(6).I32(3).I32(2).I32(7).I32(0)),
      A(Ans(6).I32(-1).I32(-1).I32(-1).I32(-1).I32(-1)),
      C(Cmd(11).I32(0)),
      C(Cmd(11).I32(-1)),
      C(Cmd(11).I32(2)),
  };
}

// Messages shorter than their layout: the lines before the missing field,
// then the truncation line.
Conversation TrackerStateTruncated() {
  return {
      A(Ans(1).I32(0).I32(1).I32(2).I32(3).I32(7).I32(8)),  // 40 bytes: the version does not fit
      C(Cmd(5).I32(0).I32(0).I32(0)),                        // 24 bytes: no pressure unit
      A(Ans(6).I32(0).I32(0).I32(0).I32(0)),                 // 32 bytes: no humidity unit
      C(Cmd(11)),                                            // no laser switch at all
      A(Ans(21).F64(1.5).F64(2.5).I32(0)),                   // 36 bytes: half the humidity
      C(Cmd(22).F64(1.0).Zeros(4)),                          // 24 bytes
      A(Cmd(7)),                                             // a 12-byte answer: no status
  };
}

// ---- Coordinate frames and regions ------------------------------------------

// The six values of a station orientation, box region or the first six of a
// transformation: distinct so that an offset mistake shows.
MessageBuilder& Six(MessageBuilder& m, double first) {
  for (int i = 0; i < 6; ++i) m.F64(first + 1.125 * i);
  return m;
}

Conversation CoordinateFrames() {
  MessageBuilder set12 = Cmd(12), get13 = Ans(13), set14 = Cmd(14), get15 = Ans(15), set16 = Cmd(16),
                 get17 = Ans(17);
  return {
      C(Six(set12, 100.5)),
      A(Ans(12)),
      C(Cmd(13)),
      A(Six(get13, -7.25)),
      C(Six(set14, 0.5).F64(1.000125)),
      A(Ans(14)),
      C(Cmd(15)),
      A(Six(get15, 11.0).F64(0.999875)),
      C(Six(set16, -1000.0)),
      A(Ans(16)),
      C(Cmd(17)),
      A(Six(get17, 2000.0)),
      C(Cmd(18).F64(1.5).F64(2.5).F64(3.5).F64(250.0)),
      A(Ans(18)),
      C(Cmd(19)),
      A(Ans(19).F64(-1.5).F64(-2.5).F64(-3.5).F64(0.001)),
      C(Cmd(26).I32(3)),
      A(Ans(26, 3)),
      C(Cmd(27)),
      A(Ans(27).I32(7)),
  };
}

Conversation CoordinateFrameFallbacks() {
  return {
      C(Cmd(26).I32(0)),
      C(Cmd(26).I32(8)),
      A(Ans(27).I32(-1)),
  };
}

Conversation CoordinateFramesTruncated() {
  MessageBuilder get15 = Ans(15);
  Six(get15, 1.0);
  return {
      A(get15.Zeros(4)),  // 68 bytes: the scale does not fit
      C(Cmd(18).F64(1.0).F64(2.0).F64(3.0)),
      A(Ans(27)),  // 16 bytes: no coordinate system type
  };
}

// ---- Measurement modes and search configuration -----------------------------

Conversation MeasurementModes() {
  return {
      C(Cmd(24).I32(6)),
      A(Ans(24)),
      C(Cmd(25)),
      A(Ans(25).I32(11)),
      C(Cmd(28).I32(500).I32(1)),
      A(Ans(28)),
      C(Cmd(29)),
      A(Ans(29).I32(2000).I32(-1)),
      C(Cmd(30).I32(100).I32(5000).I32(1).I32(1)),
      A(Ans(30)),
      C(Cmd(31)),
      A(Ans(31).I32(250).I32(-1).I32(0).I32(0)),
      C(Cmd(32).F64(0.5).I32(1000).I32(1).I32(0)),
      A(Ans(32)),
      C(Cmd(33)),
      A(Ans(33).F64(12.25).I32(7).I32(0).I32(1)),
      C(Cmd(34).F64(1.75).I32(30).I32(1).F64(0.0254)),
      A(Ans(34)),
      C(Cmd(35)),
      A(Ans(35).F64(3.5).I32(40).I32(0).F64(19.05)),
      C(Cmd(36).F64(2.25).I32(50).I32(1).F64(0.0125)),
      A(Ans(36)),
      C(Cmd(37)),
      A(Ans(37).F64(4.5).I32(60).I32(0).F64(38.1)),
      C(Cmd(38).F64(10.0).F64(20.0).F64(30.0).I32(8).I32(1).I32(1)),
      A(Ans(38)),
      C(Cmd(39)),
      A(Ans(39).F64(-10.5).F64(-20.5).F64(-30.5).I32(9).I32(0).I32(0)),
      C(Cmd(43).F64(0.05).I32(3000)),
      A(Ans(43)),
      C(Cmd(44)),
      A(Ans(44).F64(0.125).I32(15000)),
      C(Cmd(45).F64(0.00001).I32(4).I32(3)),
      A(Ans(45)),
      C(Cmd(46)),
      A(Ans(46).F64(0.000125).I32(10).I32(2)),
      C(Cmd(47).I32(2).I32(1).I32(0).I32(1).I32(1).I32(0).I32(1).I32(0).I32(1)),
      A(Ans(47)),
      C(Cmd(48)),
      A(Ans(48).I32(1).I32(0).I32(1).I32(0).I32(0).I32(1).I32(0).I32(1).I32(-7)),
  };
}

Conversation MeasurementModeFallbacks() {
  return {
      C(Cmd(24).I32(12)),
      A(Ans(25).I32(-1)),
      C(Cmd(30).I32(0).I32(0).I32(1).I32(2)),
      A(Ans(33).F64(0.0).I32(0).I32(1).I32(-1)),
      C(Cmd(38).F64(0.0).F64(0.0).F64(0.0).I32(0).I32(1).I32(INT_MAX)),
      C(Cmd(47).I32(3).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0)),
  };
}

Conversation MeasurementModesTruncated() {
  return {
      A(Ans(39).F64(1.0).F64(2.0).F64(3.0).I32(4).I32(5)),  // 48 bytes: no region type
      C(Cmd(32).F64(1.0).Zeros(4)),                         // 24 bytes
      A(Ans(48).I32(2).I32(1).I32(1)),                       // 28 bytes
  };
}

// ---- Messages behind a message in the same segment --------------------------

// Each message occupies its packet size: what follows it in the same segment
// is decoded too, whether the message carries its exact layout, less or more.
void FollowOn(TcpSession& s) {
  s.ServerSends(Concat({Ans(1).Zeros(40).Build(), Ans(2).I32(1).Build()}));
  s.ServerSends(Concat({Ans(3).Build(), Ans(7).Build(), Ans(4).I32(0).Build()}));
  s.ServerSends(Concat({Ans(15).Zeros(56).Build(), Ans(10, 1).Build()}));
  s.ServerSends(Concat({Ans(39).Zeros(36).Build(), Ans(44).F64(1.0).I32(2).Build()}));
  // More bytes than the layout: the rest is skipped, not decoded as a message.
  s.ServerSends(Concat({Ans(6).I32(1).I32(1).I32(1).I32(1).I32(0).I32(12).I32(0).I32(7).Build(),
                        Ans(23).F64(1.25).F64(1.5).Build()}));
  s.ClientSends(Concat({Cmd(19).I32(12).I32(0).Build(), Cmd(11).I32(0).Build(), Cmd(0).Build(),
                        Cmd(46).Build()}));
}

// The server's ExitApplication is shown in the command colour, an answer in
// the answer colour.
Conversation Colours() {
  return {
      A(Ans(0)),
      C(Cmd(0)),
      A(Ans(11)),
  };
}

// ---- The cases --------------------------------------------------------------

std::function<void(TcpSession&)> Play(Conversation (*messages)()) {
  return [messages](TcpSession& s) {
    for (const Sent& m : messages()) {
      if (m.from_client)
        s.ClientSends(m.bytes);
      else
        s.ServerSends(m.bytes);
    }
  };
}

const std::vector<std::string> kHigh{"--network-info=off", "--detail=high"};
// Without the blank line of the common end, so that each message's own
// extra blank line stands out.
const std::vector<std::string> kLow{"--network-info=off", "--detail=low", "--reflector-pos=off"};
const std::vector<std::string> kMax{"--network-info=off", "--detail=max", "--reflector-pos=off"};

const GoldenCase kCases[] = {
    {"tracker_state_high", Session(Play(TrackerState)), kHigh},
    {"tracker_state_low", Session(Play(TrackerState)), kLow},
    {"tracker_state_max", Session(Play(TrackerState)), kMax},
    {"tracker_state_fallbacks", Session(Play(TrackerStateFallbacks)), kHigh},
    {"tracker_state_truncated", Session(Play(TrackerStateTruncated)), kHigh},
    {"frames_high", Session(Play(CoordinateFrames)), kHigh},
    {"frames_low", Session(Play(CoordinateFrames)), kLow},
    {"frames_fallbacks", Session(Play(CoordinateFrameFallbacks)), kHigh},
    {"frames_truncated", Session(Play(CoordinateFramesTruncated)), kHigh},
    {"modes_high", Session(Play(MeasurementModes)), kHigh},
    {"modes_max", Session(Play(MeasurementModes)), kMax},
    {"modes_fallbacks", Session(Play(MeasurementModeFallbacks)), kHigh},
    {"modes_truncated", Session(Play(MeasurementModesTruncated)), kHigh},
    {"colours", Session(Play(Colours)), {"--network-info=off", "--color=always"}},
    {"follow_on_high", Session(FollowOn), kHigh},
    {"follow_on_low", Session(FollowOn), kLow},
};

INSTANTIATE_TEST_SUITE_P(StateFramesModes, GoldenCases, ::testing::ValuesIn(GoldenSuite("state_", kCases)),
                         GoldenCaseName);

}  // namespace
}  // namespace kesto::e2e
