// End-to-end tests of the reflector, motion and pointing messages and of the
// transformation and compensation messages: captures built message by
// message, decoded by the real program and compared with the exact expected
// text (tests/golden/motion_*.txt).
#include <functional>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::Bytes;
using builder::Concat;
using builder::MessageBuilder;
using builder::TcpSession;

Bytes Bare(std::int32_t id) { return Cmd(id).Build(); }
Bytes Ok(std::int32_t id) { return Ans(id).Build(); }

// ---- Reflector, motion and pointing -----------------------------------------

Bytes GetReflectorsAnswer(std::int32_t total, std::int32_t id, std::int32_t type, double offset,
                          std::u16string_view name) {
  return Ans(42).I32(total).I32(id).I32(type).F64(offset).Text(name, 32).Build();
}
Bytes GoPosition(double a, double b, double c, std::int32_t use_adm) {
  return Cmd(55).F64(a).F64(b).F64(c).I32(use_adm).Build();
}
Bytes LookForTargetAnswer() { return Ans(65).F64(12.5).F64(-87.25).Build(); }
Bytes GetDirectionAnswer() { return Ans(66).F64(1.000001).F64(2.0000004).Build(); }
Bytes OrientToGravityAnswer() { return Ans(67).F64(0.0125).F64(-0.0075).Build(); }

// Every message of the group in both directions, in id order.
void AllReflectorMotion(TcpSession& s) {
  s.ClientSends(Cmd(40).I32(3).Build());
  s.ServerSends(Ok(40));
  s.ClientSends(Bare(41));
  s.ServerSends(Ans(41).I32(-2).Build());
  s.ClientSends(Bare(42));
  s.ServerSends(GetReflectorsAnswer(5, 17, 2, 0.0254, u"CCR 1.5in"));
  for (std::int32_t id : {49, 51, 52, 53, 54}) {
    s.ClientSends(Bare(id));
    s.ServerSends(Ok(id));
  }
  s.ServerSends(Ans(49, 28).Build());  // a status other than AllOK
  s.ClientSends(GoPosition(1000.5, -250.125, 3.0, 1));
  s.ServerSends(Ok(55));
  s.ClientSends(Cmd(56).F64(45.0).F64(90.5).F64(2500.0).I32(0).Build());
  s.ServerSends(Ok(56));
  s.ClientSends(Cmd(57).F64(0.5).F64(-0.25).Build());
  s.ServerSends(Ok(57));
  s.ClientSends(Cmd(58).F64(1.0).F64(2.0).F64(3.0).Build());
  s.ServerSends(Ok(58));
  s.ClientSends(Cmd(59).F64(180.0).F64(-45.125).F64(12.75).Build());
  s.ServerSends(Ok(59));
  s.ClientSends(Cmd(60).I32(-1200).I32(800).Build());
  s.ServerSends(Ok(60));
  for (std::int32_t position : {0, 1, 2, 3}) s.ClientSends(Cmd(61).I32(position).Build());
  s.ServerSends(Ok(61));
  s.ClientSends(Bare(62));
  s.ServerSends(Ans(62, 28).Build());
  s.ClientSends(Cmd(63).F64(4321.5).Build());
  s.ServerSends(Ok(63));
  s.ClientSends(Cmd(65).F64(10.0).F64(20.0).F64(30.0).F64(50.0).Build());
  s.ServerSends(LookForTargetAnswer());
  s.ClientSends(Bare(66));
  s.ServerSends(GetDirectionAnswer());
  s.ClientSends(Bare(67));
  s.ServerSends(OrientToGravityAnswer());
  s.ClientSends(Cmd(135).F64(-1.5).F64(2.5).F64(-3.5).Build());
  s.ServerSends(Ok(135));
}

// The lines printed at every detail level, and those printed at HIGH only.
void ReflectorMotionGates(TcpSession& s) {
  s.ClientSends(Cmd(40).I32(3).Build());
  s.ServerSends(Ans(41).I32(9).Build());
  s.ServerSends(GetReflectorsAnswer(1, 1, 1, 0.0, u"A"));
  s.ClientSends(GoPosition(1.0, 2.0, 3.0, 1));
  s.ClientSends(Cmd(61).I32(4).Build());
  s.ServerSends(LookForTargetAnswer());
  s.ServerSends(GetDirectionAnswer());
  s.ServerSends(OrientToGravityAnswer());
  s.ClientSends(Bare(64));
  s.ClientSends(Bare(50));
}

// ---- Transformation and compensation ----------------------------------------

// `n` values first, first + 1, first + 2, ...
MessageBuilder& Values(MessageBuilder& m, int n, double first) {
  for (int i = 0; i < n; ++i) m.F64(first + i);
  return m;
}
Bytes AddPoint(std::int32_t id, double first) {
  MessageBuilder m = Cmd(id);
  return Values(m, 9, first).Build();
}
Bytes TransformationInput(MessageBuilder m, std::int32_t result_type) {
  m.I32(result_type);
  return Values(m, 14, 0.125).Build();
}
Bytes CallTransformationAnswer() {
  MessageBuilder m = Ans(74);
  return Values(m, 17, 100.25).Build();
}
Bytes GetTransformedPointsAnswer() {
  MessageBuilder m = Ans(75).I32(12);
  return Values(m, 13, -6.5).Build();
}
Bytes GetCompensationsAnswer() {
  return Ans(86)
      .I32(3)
      .I32(42)
      .Text(u"AT901 2023-05", 32)
      .Text(u"After \u00fcberholung; warm-up 2 h", 128)
      .Text(u"", 32)
      .I32(1)
      .Build();
}
Bytes GetCompensations2Answer(std::int32_t camera) {
  return Ans(123)
      .I32(2)
      .I32(7)
      .Text(u"Trk", 32)
      .Text(u"", 128)
      .Text(u"ADM 7", 32)
      .Text(u"Glass offset checked", 128)
      .I32(camera)
      .I32(-1)  // the 4 bytes at the end of the answer, never shown
      .Build();
}

void AllTransformation(TcpSession& s) {
  s.ClientSends(Bare(68));
  s.ServerSends(Ok(68));
  s.ClientSends(Bare(69));
  s.ServerSends(Ok(69));
  s.ClientSends(AddPoint(70, 1.5));
  s.ServerSends(Ok(70));
  s.ClientSends(AddPoint(71, -10.25));
  s.ServerSends(Ok(71));
  s.ClientSends(TransformationInput(Cmd(72), 0));
  s.ServerSends(Ok(72));
  s.ClientSends(Bare(73));
  s.ServerSends(TransformationInput(Ans(73), 1));
  s.ClientSends(Bare(74));
  s.ServerSends(CallTransformationAnswer());
  s.ClientSends(Bare(75));
  s.ServerSends(GetTransformedPointsAnswer());
  s.ClientSends(Bare(76));
  s.ServerSends(Ok(76));
  s.ClientSends(Cmd(77).I32(11).F64(1.0).F64(-2.0).F64(3.25).Build());
  s.ServerSends(Ok(77));
  s.ClientSends(Bare(78));
  s.ServerSends(Ans(78).F64(0.0123456).F64(0.05).I32(5).Build());
  s.ClientSends(Cmd(79).I32(42).Build());
  s.ServerSends(Ans(79, 3).Build());
  s.ClientSends(Bare(85));
  s.ServerSends(Ans(85).I32(42).Build());
  s.ClientSends(Bare(86));
  s.ServerSends(GetCompensationsAnswer());
  s.ClientSends(Bare(123));
  s.ServerSends(GetCompensations2Answer(0));
}

// ---- The cases ---------------------------------------------------------------

const GoldenCase kCases[] = {
    {"reflector_motion_high", Session(AllReflectorMotion),
     {"--network-info=off", "--detail=high"}},
    {"reflector_motion_low", Session(ReflectorMotionGates),
     {"--network-info=off", "--detail=low"}},
    {"reflector_motion_max", Session(ReflectorMotionGates),
     {"--network-info=off", "--detail=max"}},
    {"reflector_values_and_fallbacks", Session([](TcpSession& s) {
       for (std::int32_t type : {0, 1, 2, 3, 4, 5, -1})
         s.ServerSends(GetReflectorsAnswer(7, type + 100, type, -0.5, u"R"));
       for (std::int32_t position : {4, -1, 0x7fffffff}) s.ClientSends(Cmd(61).I32(position).Build());
       s.ClientSends(GoPosition(0.0, -0.0, 1e-7, -1));  // any non-zero flag is True
       s.ClientSends(GoPosition(123456789.123456789, -5e-7, 5e-7, 2));
       s.ClientSends(Cmd(60).I32(-2147483647 - 1).I32(2147483647).Build());
     }),
     {"--network-info=off", "--detail=high"}},
    {"reflector_names", Session([](TcpSession& s) {
       // Three whole answers in one payload: three blocks.
       s.ServerSends(Concat({GetReflectorsAnswer(3, 1, 1, 0.0, u"First"), GetReflectorsAnswer(3, 2, 2, 0.0, u"Second"),
                             GetReflectorsAnswer(3, 3, 3, 0.0, u"Third")}));
       // A name that fills all 32 units, with no zero behind it.
       s.ServerSends(GetReflectorsAnswer(1, 4, 4, 0.0, u"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"));
       // Text after the first zero unit is not shown; control characters are escaped.
       s.ServerSends(GetReflectorsAnswer(1, 5, 1, 0.0, std::u16string_view(u"Cut\0Hidden", 10)));
       s.ServerSends(GetReflectorsAnswer(1, 6, 1, 0.0, u"\x1b[31mRed\x07 \u00b0\u20ac"));
       s.ServerSends(GetReflectorsAnswer(1, 7, 1, 0.0, u""));
     }),
     {"--network-info=off", "--detail=high"}},
    {"reflector_messages_behind_each_other", Session([](TcpSession& s) {
       // Each message occupies its own packet size: what follows a command, a
       // placeholder or an answer in the same payload is decoded too.
       s.ClientSends(Concat({Cmd(40).I32(1).Build(), GoPosition(1.0, 2.0, 3.0, 0), Bare(64), Bare(62)}));
       s.ServerSends(Concat({Ok(55), LookForTargetAnswer(), Ans(41).I32(8).Build(), Ok(52)}));
       // Bytes behind the fields of a message belong to it and are not shown.
       s.ClientSends(Cmd(63).F64(1.25).Zeros(20).Build());
       s.ServerSends(Ans(66).F64(1.0).F64(2.0).Zeros(8).Build());
     }),
     {"--network-info=off", "--detail=high"}},
    {"reflector_truncated", Session([](TcpSession& s) {
       const Bytes go = GoPosition(1.0, 2.0, 3.0, 1);
       s.ClientSends(Cut(go, 36));  // all three coordinates, no UseADM flag
       s.ClientSends(Cut(go, 30));  // Val3 cut in the middle
       s.ClientSends(Cut(Cmd(40).I32(3).Build(), 14));
       s.ServerSends(Cut(Ans(41).I32(3).Build(), 18));
       const Bytes list = GetReflectorsAnswer(2, 9, 1, 0.5, u"Name");
       s.ServerSends(Cut(list, 98));  // the name reaches past the end
       s.ServerSends(Cut(list, 12));  // not even the status
       s.ServerSends(Cut(LookForTargetAnswer(), 24));
       s.ServerSends(Concat({Cut(OrientToGravityAnswer(), 20), Ok(49)}));  // the next message still decodes
     }),
     {"--network-info=off", "--detail=high"}},
    {"reflector_truncated_low", Session([](TcpSession& s) {
       // At LOW the gated fields are not read, so a short command is not cut.
       s.ClientSends(Cut(GoPosition(1.0, 2.0, 3.0, 1), 20));
       s.ServerSends(Cut(LookForTargetAnswer(), 24));
       s.ServerSends(Cut(GetDirectionAnswer(), 24));
     }),
     {"--network-info=off", "--detail=low"}},
    {"colours", Session([](TcpSession& s) {
       // The placeholder id sets no colour: it prints in the colour left by
       // the message before it, whatever its own direction.
       s.ServerSends(OrientToGravityAnswer());
       s.ClientSends(Bare(64));
       s.ClientSends(Cmd(79).I32(1).Build());
       s.ServerSends(Bare(64));
       s.ServerSends(Ans(85).I32(1).Build());
     }),
     {"--network-info=off", "--detail=high", "--color=always"}},
    {"transformation_high", Session(AllTransformation),
     {"--network-info=off", "--detail=high"}},
    {"transformation_max", Session(AllTransformation),
     {"--network-info=off", "--detail=max"}},
    {"transformation_low", Session([](TcpSession& s) {
       s.ClientSends(AddPoint(70, 1.5));
       s.ClientSends(Cmd(79).I32(42).Build());
       s.ServerSends(Ans(85).I32(-7).Build());
       s.ServerSends(CallTransformationAnswer());
     }),
     {"--network-info=off", "--detail=low"}},
    {"transformation_values_and_fallbacks", Session([](TcpSession& s) {
       for (std::int32_t type : {2, -1, 0x7fffffff}) s.ClientSends(TransformationInput(Cmd(72), type));
       s.ServerSends(TransformationInput(Ans(73), -2147483647 - 1));
       s.ServerSends(GetCompensations2Answer(-5));  // any non-zero flag is True
       s.ServerSends(Ans(78).F64(-0.0).F64(1e12).I32(-1).Build());
     }),
     {"--network-info=off", "--detail=high"}},
    {"transformation_messages_behind_each_other", Session([](TcpSession& s) {
       // 672 and 412 bytes: the next message starts right behind each.
       s.ServerSends(Concat({GetCompensations2Answer(1), Ans(85).I32(1).Build(), GetCompensationsAnswer(), Ok(76)}));
       s.ClientSends(Concat({Bare(68), Cmd(79).I32(5).Build(), AddPoint(71, 0.0)}));
     }),
     {"--network-info=off", "--detail=high"}},
    {"transformation_truncated", Session([](TcpSession& s) {
       s.ServerSends(Cut(GetCompensations2Answer(1), 500));  // inside the ADM comment
       s.ServerSends(Cut(GetCompensations2Answer(1), 668));  // only the unshown tail is missing
       s.ServerSends(Cut(GetCompensationsAnswer(), 410));
       s.ClientSends(Cut(TransformationInput(Cmd(72), 1), 14));  // not even the result type
       s.ServerSends(Cut(CallTransformationAnswer(), 150));
       s.ClientSends(Cut(Cmd(79).I32(42).Build(), 12));
       s.ServerSends(Cut(Ans(78).F64(1.0).F64(2.0).I32(3).Build(), 35));
     }),
     {"--network-info=off", "--detail=high"}},
};

INSTANTIATE_TEST_SUITE_P(MotionTransformation, GoldenCases, ::testing::ValuesIn(GoldenSuite("motion_", kCases)),
                         GoldenCaseName);

}  // namespace
}  // namespace kesto::e2e
