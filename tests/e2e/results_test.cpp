// End-to-end tests of the messages the server sends on its own: measurement
// results, multi-measurement and probe continuous results, raw results,
// errors and system status changes. Each case builds a capture, decodes it
// with the real program under every switch setting that changes its output,
// and compares the text with tests/golden/results_NAME.txt, where each run
// stands under a line naming its options.
//
// The values are chosen so that the golden files can be checked by eye: a real
// field holds its own offset (the f64 at offset 48 holds 48.048, in record k
// it holds 1000 * k more), a "%.8f" or "%.10f" field holds its offset in
// millionths plus 1.2e-9, so the two precisions show, and an integer field
// holds its offset.
#include <functional>
#include <ostream>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::Bytes;
using builder::Concat;
using builder::MessageBuilder;
using builder::TcpSession;

// F1/F2 ... bits: F2 G2 UD5 LR3 | DNO NF AR RMSOK LNO E0 S1.
constexpr std::int32_t kRotation = (1 << 16) | (2 << 14) | (5 << 11) | (3 << 8) | 0x55;

// `n` f64 fields, each holding base + its offset from `origin` (+ offset / 1000).
void Reals(MessageBuilder& m, int n, std::size_t origin = 0, double base = 0) {
  for (int i = 0; i < n; ++i) {
    const double off = static_cast<double>(m.size() - origin);
    m.F64(base + off + off / 1000.0);
  }
}
// `n` small f64 fields for the "%.8f" and "%.10f" lines.
void Smalls(MessageBuilder& m, int n) {
  for (int i = 0; i < n; ++i) m.F64(static_cast<double>(m.size()) * 1e-6 + 1.2e-9);
}
// `n` f32 fields, each holding base + its offset from `origin` + 0.25.
void Floats(MessageBuilder& m, int n, std::size_t origin, double base) {
  for (int i = 0; i < n; ++i) m.F32(static_cast<float>(base + static_cast<double>(m.size() - origin) + 0.25));
}
// An i32 holding base + its offset from `origin`.
void Offset(MessageBuilder& m, std::size_t origin = 0, std::int32_t base = 0) {
  m.I32(base + static_cast<std::int32_t>(m.size() - origin));
}

// ---- Single results -----------------------------------------------------------

Bytes SingleMeasResult(std::int32_t status, std::int32_t try_mode) {
  MessageBuilder m = MessageBuilder::Result(2, status);
  m.I32(5).I32(try_mode);  // offset 12 is not the mode: it is never read
  Reals(m, 3);
  Smalls(m, 11);
  Reals(m, 3);
  return m.Build();
}

Bytes SingleMeasResult2() {
  MessageBuilder m = MessageBuilder::Result(9, 0);
  m.I32(5).I32(0);
  Reals(m, 3);
  Smalls(m, 17);
  Reals(m, 3);
  return m.Build();
}

Bytes ProbeStationaryResult() {
  MessageBuilder m = MessageBuilder::Result(4, 0);
  m.I32(5).I32(1).I32(1).I32(kRotation);
  Offset(m);
  Offset(m);
  m.I32(2);
  Offset(m);
  Offset(m);
  Reals(m, 41);
  return m.Build();
}

Bytes ClinoResult(std::int32_t clino_status) {
  MessageBuilder m = MessageBuilder::Result(6, 0);
  m.I32(clino_status);
  Reals(m, 3);
  return m.Build();
}

Bytes ReflectorPosResult() {
  MessageBuilder m = MessageBuilder::Result(7, 0);
  Reals(m, 3);
  return m.Build();
}

Bytes ProbePosResult() {
  MessageBuilder m = MessageBuilder::Result(11, 0);
  m.I32(kRotation).I32(1);
  Offset(m);
  Offset(m);
  Reals(m, 10);
  return m.Build();
}

Bytes Error(std::int32_t status) { return MessageBuilder::OfType(1).I32(0).I32(status).Build(); }

// ---- Counted results ------------------------------------------------------------

// MeasStatus of record k: AllOK, SpeedExeeded, then the fallback.
std::int32_t RecordStatus(int k) { return k == 0 ? 0 : k == 1 ? 2 : 7; }

// Data type 3 (36-byte records) or 10 (92-byte records) with count `n` and
// `records` records actually present.
Bytes MultiMeasurement(std::int32_t data_type, std::int32_t n, int records, std::int32_t mode = 1) {
  MessageBuilder m = MessageBuilder::Result(data_type, 0);
  m.I32(n).I32(mode).I32(1);
  Reals(m, 3);
  for (int k = 0; k < records; ++k) {
    const std::size_t start = m.size();
    m.I32(RecordStatus(k));
    Offset(m, start, 1000 * k);
    Offset(m, start, 1000 * k);
    Reals(m, data_type == 3 ? 3 : 10, start, 1000.0 * k);
  }
  return m.Build();
}

Bytes ProbeContinuousResult(std::int32_t n, int records) {
  MessageBuilder m = MessageBuilder::Result(5, 0);
  m.I32(n).I32(7).I32(0);
  Offset(m);
  Offset(m);
  m.I32(1);
  Offset(m);
  Offset(m);
  Reals(m, 3);
  for (int k = 0; k < records; ++k) {
    const std::size_t start = m.size();
    m.I32(RecordStatus(k)).I32(k % 2).I32(k == 0 ? kRotation : 0);
    Offset(m, start, 1000 * k);
    Offset(m, start, 1000 * k);
    Reals(m, 24, start, 1000.0 * k);
  }
  return m.Build();
}

// ---- Raw results ----------------------------------------------------------------

Bytes RawAdmMeasResult(std::int32_t status) {
  MessageBuilder m = MessageBuilder::Result(1000, status);
  Reals(m, 10);
  return m.Build();
}

Bytes RawAtrMeasResult() {
  MessageBuilder m = MessageBuilder::Result(1003, 0);
  m.I32(-3);
  Reals(m, 2);
  return m.Build();
}

// Offset 8 holds 5 (WrongParameter2): these results print no Status line.
Bytes RawSingleMeasResult() {
  MessageBuilder m = MessageBuilder::Result(1001, 5);
  m.I32(1);
  Reals(m, 17);
  return m.Build();
}

Bytes RawMultiMeasResult(std::int32_t n, int records) {
  MessageBuilder m = MessageBuilder::Result(1002, 5);
  m.I32(n);
  Reals(m, 3);
  for (int k = 0; k < records; ++k) {
    const std::size_t start = m.size();
    m.I32(RecordStatus(k));
    Offset(m, start, 1000 * k);
    Offset(m, start, 1000 * k);
    Reals(m, 6, start, 1000.0 * k);
  }
  return m.Build();
}

void ProbeHead(MessageBuilder& m, std::int32_t n) {
  m.I32(n);
  Offset(m);
  Offset(m);
  m.I32(0);
  Offset(m);
  Offset(m);
  Reals(m, 3);
}

Bytes Raw6DMultiMeasResult(std::int32_t n, int records) {
  MessageBuilder m = MessageBuilder::Result(2000, 5);
  ProbeHead(m, n);
  for (int k = 0; k < records; ++k) {
    const std::size_t start = m.size();
    m.I32(RecordStatus(k)).I32(1).I32(kRotation);
    Offset(m, start, 1000 * k);
    Offset(m, start, 1000 * k);
    Reals(m, 14, start, 1000.0 * k);
  }
  return m.Build();
}

struct Marker {
  std::int16_t id, area, peak;
  std::int32_t sum;
  float x, y;
};

// One continuous probe record: 184 bytes of fixed fields with `markers` as
// its marker count, then the 20 bytes of room for one entry.
void RawContinuousRecord(MessageBuilder& m, int k, std::int32_t markers, const Marker& entry) {
  const std::size_t start = m.size();
  m.I32(RecordStatus(k)).I32(0).I32(kRotation);
  Offset(m, start, 1000 * k);
  Offset(m, start, 1000 * k);
  Reals(m, 13, start, 1000.0 * k);
  Offset(m, start, 1000 * k);
  Floats(m, 13, start, 1000.0 * k);
  m.I32(markers);
  m.I16(entry.id).I16(entry.area).I16(entry.peak).I16(0x7777).I32(entry.sum).F32(entry.x).F32(entry.y);
}

Bytes RawContinuousProbeResult(std::int32_t n, std::initializer_list<std::int32_t> markers, std::size_t tail = 0) {
  MessageBuilder m = MessageBuilder::Result(5000, 5);
  ProbeHead(m, n);
  int k = 0;
  for (std::int32_t count : markers) {
    RawContinuousRecord(m, k, count, {static_cast<std::int16_t>(k == 0 ? -1 : 7), 2, 4, 8 + k, 12.5f, -16.5f});
    ++k;
  }
  // Bytes behind the last record: room for further entries of its marker list.
  for (std::size_t i = 0; i < tail; i += 20)
    m.I16(101).I16(102).I16(103).I16(0).I32(108).F32(112.25f).F32(116.75f);
  return m.Build();
}

// ---- The cases -------------------------------------------------------------------

const Options kDefault{};
const Options kMeasurementsOff{"--measurements=off"};
const Options kReflectorPosOff{"--reflector-pos=off"};
const Options kHigh{"--detail=high"};
const Options kMax{"--detail=max"};

// Each message in its own segment.
void Sends(TcpSession& s, std::initializer_list<Bytes> messages) {
  for (const Bytes& m : messages) s.ServerSends(m);
}

const GoldenCase kCases[] = {
    // Part of the single results: detail plays no part (checked separately below).
    {"single_meas",
     Session([](TcpSession& s) { Sends(s, {SingleMeasResult(0, 1), SingleMeasResult(701, 0), SingleMeasResult(100, -1)}); }),
     {"--network-info=off"}, {kDefault, kMeasurementsOff, kReflectorPosOff}},
    {"single_meas2", Session([](TcpSession& s) { Sends(s, {SingleMeasResult2()}); }),
     {"--network-info=off"}, {kDefault, kMeasurementsOff}},
    {"probe_stationary", Session([](TcpSession& s) { Sends(s, {ProbeStationaryResult()}); }),
     {"--network-info=off"}, {kDefault, kMeasurementsOff}},
    {"clino",
     Session([](TcpSession& s) { Sends(s, {ClinoResult(0), ClinoResult(1), ClinoResult(2), ClinoResult(3), ClinoResult(4),
                                   ClinoResult(-1)}); }),
     {"--network-info=off"}, {kDefault, kMeasurementsOff}},
    // Between two status changes, so that "nothing at all" shows.
    {"position_results",
     Session([](TcpSession& s) { Sends(s, {StatusChange(27), ReflectorPosResult(), ProbePosResult(), StatusChange(26)}); }),
     {"--network-info=off"},
     {kDefault, kMeasurementsOff, kReflectorPosOff, {"--reflector-pos=off", "--measurements=off"}}},
    // Shorter than their layouts: the lines before the first missing field,
    // then the truncation line; the next message still decodes. Longer than
    // its layout: the tail is skipped with the message, and the status change
    // behind it in the same payload decodes.
    {"short_and_long_fixed_results",
     Session([](TcpSession& s) {
       Sends(s, {Cut(SingleMeasResult(0, 1), 100), Cut(ProbePosResult(), 30), Cut(ClinoResult(1), 12), Error(0)});
       s.ServerSends(Concat({Cut(ClinoResult(3), 48), StatusChange(25)}));
     }),
     {"--network-info=off"}, {kDefault, kMeasurementsOff}},

    {"multi_meas",
     Session([](TcpSession& s) { Sends(s, {MultiMeasurement(3, 2, 2)}); }),
     {"--network-info=off"}, {kDefault, kHigh, kMax, kMeasurementsOff}},
    {"multi_meas2",
     Session([](TcpSession& s) { Sends(s, {MultiMeasurement(10, 2, 2, 12)}); }),
     {"--network-info=off"}, {kDefault, kHigh, kMax, kMeasurementsOff}},
    {"probe_continuous",
     Session([](TcpSession& s) { Sends(s, {ProbeContinuousResult(2, 2)}); }),
     {"--network-info=off"}, {kDefault, kHigh, kMax, kMeasurementsOff}},
    // N = 0; N larger than the message holds (two whole records and half a
    // third); N below zero; N smaller than the records present, with a status
    // change behind it in the same payload: the message still ends at its
    // packet size.
    {"counted_framing",
     Session([](TcpSession& s) {
       s.ServerSends(MultiMeasurement(3, 0, 0));
       s.ServerSends(Cut(MultiMeasurement(3, 5, 3), 48 + 36 * 2 + 18));
       s.ServerSends(MultiMeasurement(3, -1, 1));
       s.ServerSends(Concat({MultiMeasurement(3, 1, 2), StatusChange(28)}));
       s.ServerSends(ProbeContinuousResult(0, 0));
       s.ServerSends(ProbeContinuousResult(3, 1));
       s.ServerSends(MultiMeasurement(10, 2147483647, 1));
     }),
     {"--network-info=off"}, {kDefault}},

    {"raw_adm_atr",
     Session([](TcpSession& s) { Sends(s, {RawAdmMeasResult(0), RawAdmMeasResult(10018), RawAtrMeasResult()}); }),
     {"--network-info=off"}, {kDefault, kMeasurementsOff}},
    // A raw result occupies its packet size: the status change behind it in
    // the same payload is decoded.
    {"raw_single",
     Session([](TcpSession& s) { s.ServerSends(Concat({RawSingleMeasResult(), StatusChange(29)})); }),
     {"--network-info=off"}, {kDefault, kMeasurementsOff}},
    {"raw_multi",
     Session([](TcpSession& s) { Sends(s, {RawMultiMeasResult(3, 3), Cut(RawMultiMeasResult(2, 2), 40 + 60 + 30)}); }),
     {"--network-info=off"}, {kDefault, kHigh, kMax, kMeasurementsOff}},
    {"raw_6d_multi",
     Session([](TcpSession& s) { Sends(s, {Raw6DMultiMeasResult(2, 2), Raw6DMultiMeasResult(0, 0)}); }),
     {"--network-info=off"}, {kDefault, kHigh, kMax, kMeasurementsOff}},
    // Marker counts 0, 1, 2 and -1. With 2 the second entry lies in the bytes
    // of the next record; in the last record, in the tail behind it or, when
    // there is none, past the message's end.
    {"raw_continuous_probe",
     Session([](TcpSession& s) {
       Sends(s, {RawContinuousProbeResult(1, {0}), RawContinuousProbeResult(1, {1}),
                 RawContinuousProbeResult(2, {2, -1}), RawContinuousProbeResult(1, {2}, 20),
                 RawContinuousProbeResult(1, {2})});
     }),
     {"--network-info=off"}, {kDefault, kHigh, kMax, kMeasurementsOff}},

    {"errors",
     Session([](TcpSession& s) { Sends(s, {Error(38), Error(12345), Error(-1), Cut(Error(0), 12)}); }),
     {"--network-info=off"}, {kDefault, kMeasurementsOff, kReflectorPosOff, kMax}},
    // Named values at the edges of the table's ranges, the texts spelled
    // unlike their neighbours, and the fallback; one status change travels to
    // the server.
    {"status_changes",
     Session([](TcpSession& s) {
       Sends(s, {StatusChange(0), StatusChange(45), StatusChange(46), StatusChange(99), StatusChange(143),
                 StatusChange(151), StatusChange(152), StatusChange(800), StatusChange(853), StatusChange(999),
                 StatusChange(-7)});
       s.ClientSends(StatusChange(999));
     }),
     {"--network-info=off"}, {kDefault, kReflectorPosOff}},
    {"two_status_changes_in_one_payload",
     Session([](TcpSession& s) { s.ServerSends(Concat({StatusChange(30), StatusChange(31)})); }),
     {"--network-info=off"}, {kDefault, kReflectorPosOff}},
    // The colours of a result, an error and a status change.
    {"colours",
     Session([](TcpSession& s) { Sends(s, {ReflectorPosResult(), RawAtrMeasResult(), Error(38), StatusChange(999)}); }),
     {"--network-info=off"}, {{"--color=always"}}},
};

INSTANTIATE_TEST_SUITE_P(Results, GoldenCases, ::testing::ValuesIn(GoldenSuite("results_", kCases)),
                         GoldenCaseName);

std::string Decode(const std::string& path, const Options& options) {
  std::vector<std::string> args{"-r", path, "--network-info=off"};
  args.insert(args.end(), options.begin(), options.end());
  const RunResult r = RunAnalyzer(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ExpectJsonAgreesWithText(path, std::vector<std::string>(args.begin() + 2, args.end()), r.out);
  return r.out;
}

// The results that carry one measurement, the errors and the status changes
// print the same at every detail level.
TEST(ResultsDetail, SingleResultsErrorsAndStatusChangesIgnoreTheDetailLevel) {
  const std::string path = SessionCapture("single", [](TcpSession& s) {
    Sends(s, {SingleMeasResult(0, 1), SingleMeasResult2(), ProbeStationaryResult(), ClinoResult(2),
              ReflectorPosResult(), ProbePosResult(), Error(38), StatusChange(999)});
  });
  const std::string low = Decode(path, {"--detail=low"});
  EXPECT_NE(low.find("[R] ProbePosResult\n"), std::string::npos);
  EXPECT_EQ(Decode(path, {"--detail=high"}), low);
  EXPECT_EQ(Decode(path, {"--detail=max"}), low);
}

}  // namespace
}  // namespace kesto::e2e
