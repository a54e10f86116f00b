// End-to-end tests of frames captured out of order: an acknowledgement
// captured before the data it acknowledges, as captures on hosts with
// several receive queues, `-i any`, mirror ports and files merged from two
// taps record it. The late data still fills its place and nothing is
// reported missing; a hole that no late frame fills is still reported, a
// few frames later, with the answers behind it printed there.
#include <cstdlib>
#include <functional>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::Bytes;
using builder::Concat;
using builder::MessageBuilder;
using builder::PcapWriter;
using builder::TcpSession;

Bytes Part(const Bytes& b, std::size_t from, std::size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

// The server's answer to each command, captured in order.
void Exchanges(TcpSession& s, std::initializer_list<std::int32_t> ids) {
  for (std::int32_t id : ids) {
    s.ClientSends(Command(id));
    s.ServerSends(Answer(id));
  }
}

// 150 status changes (events 0 to 45 in turn, all listed), one a segment,
// the client acknowledging every second one. Segment 100 is lost for good;
// segment 140 comes 10 frames late: after the grace of the first hole ended,
// but well within its own. One gap, and every other message in order.
constexpr int kStatusSegments = 150;
constexpr int kLostSegment = 100;
constexpr int kLateSegment = 140;
constexpr int kLateBy = 10;

// `as_captured`: the frames as the capture recorded them, segment 100
// missing and segment 140 written late. Otherwise every segment in order
// (for a tool to drop and reorder), `before` called with each segment's
// number before it is written.
void LostAndLate(TcpSession& s, bool as_captured, const std::function<void(int)>& before = {}) {
  int frames = 0;
  int late_due = -1;  // as captured: the frame after which the late segment is written
  std::size_t at = 0;
  std::size_t late_at = 0;
  const auto frame_written = [&] {
    if (++frames != late_due) return;
    s.ServerSegmentAt(static_cast<std::int64_t>(late_at) - static_cast<std::int64_t>(at),
                      StatusChange(kLateSegment % 46));
    ++frames;
  };
  for (int n = 1; n <= kStatusSegments; ++n) {
    const Bytes m = StatusChange(n % 46);
    if (as_captured && n == kLostSegment) {
      s.ServerAdvance(m.size());
    } else if (as_captured && n == kLateSegment) {
      late_at = at;
      late_due = frames + kLateBy;
      s.ServerAdvance(m.size());
    } else {
      if (before) before(n);
      s.ServerSends(m);
      frame_written();
    }
    at += m.size();
    if (n % 2 == 0) {
      s.ClientAcks();
      frame_written();
    }
  }
}

// Every case begins with an exchange captured in order, so that the
// server's direction already carries data when frames come out of order.
CaptureMaker Talk(std::function<void(TcpSession&)> rest) {
  return Session([rest = std::move(rest)](TcpSession& s) {
    Exchanges(s, {7});
    rest(s);
  });
}

const GoldenCase kCases[] = {
    {"ack_then_its_data",
     Talk([](TcpSession& s) {
       s.ClientSends(Command(8));
       s.ServerAdvance(16);  // the answer is on its way ...
       s.ClientAcks();       // ... and its acknowledgement is captured first
       s.ServerSegmentAt(-16, Answer(8));
       Exchanges(s, {10});
     }),
     {}},
    {"ack_command_then_its_data",
     Talk([](TcpSession& s) {
       // The acknowledgement rides on the client's next command.
       s.ClientSends(Command(8));
       s.ServerAdvance(16);
       s.ClientSends(Command(10));
       s.ServerSegmentAt(-16, Answer(8));
       s.ServerSends(Answer(10));
     }),
     {}},
    {"ack_other_direction_then_data",
     Talk([](TcpSession& s) {
       s.ClientSends(Command(8));
       s.ServerAdvance(16);
       s.ClientAcks();
       s.ClientSends(Command(10));
       s.ServerSegmentAt(-16, Answer(8));
       s.ServerSends(Answer(10));
     }),
     {}},
    {"two_segments_after_their_ack_swapped",
     Talk([](TcpSession& s) {
       // One 100-byte answer in two segments, both captured after the
       // acknowledgement of both, the second one first.
       const Bytes a = LongAnswer(1, 100);
       s.ClientSends(Command(1));
       s.ServerAdvance(100);
       s.ClientAcks();
       s.ServerSegmentAt(-40, Part(a, 60, 100));
       s.ServerSegmentAt(-100, Part(a, 0, 60));
       Exchanges(s, {10});
     }),
     {}},
    {"ack_of_data_and_fin_before_them",
     Talk([](TcpSession& s) {
       // The server's last answer carries its FIN; the client's
       // acknowledgement of both is captured before them.
       s.ClientSends(Command(8));
       s.ServerAdvance(16 + 1);
       s.ClientAcks();
       s.EditNextFrame([](Bytes& frame) { frame[47] |= 0x01; });  // FIN
       s.ServerSegmentAt(-17, Answer(8));
     }),
     {}},
    {"loss_declared_after_the_grace",
     Talk([](TcpSession& s) {
       // The answer is lost for good: the next command acknowledges it. The
       // gap is reported once 64 more frames of the connection have passed
       // since the answer behind the hole came, with the answers waiting
       // behind it; the rest in place.
       s.ClientSends(Command(8));
       s.ServerAdvance(16);
       s.ClientSends(Command(10));
       s.ServerSends(Answer(10));
       for (int i = 0; i < 34; ++i) Exchanges(s, {9});
     }),
     {"--network-info=off"}},
    {"loss_declared_after_the_grace_time",
     Talk([](TcpSession& s) {
       // A slow conversation: the next frame comes a second later, well
       // after the grace; the gap is reported before its bytes.
       s.ClientSends(Command(8));
       s.ServerAdvance(16);
       s.ClientSends(Command(10));
       s.SetTime(1700000001, 0);
       s.ServerSends(Answer(10));
     }),
     {}},
    {"data_later_than_the_grace",
     Talk([](TcpSession& s) {
       // The data comes after the gap was reported (the grace's 50 ms are
       // over): it is not dropped but decoded on its own, where it came.
       s.ClientSends(Command(8));
       s.ServerAdvance(16);
       s.ClientAcks();
       Exchanges(s, {10, 9, 12, 13});
       s.SetTime(1700000000, 80000);
       s.ServerSegmentAt(-16 - 4 * 16, Answer(8));
       s.ServerSegmentAt(-16 - 4 * 16, Answer(8));  // and again: decoded once
       Exchanges(s, {14});
     }),
     {}},
    {"second_hole_its_own_grace", Talk([](TcpSession& s) { LostAndLate(s, true); }),
     {"--network-info=off", "--reflector-pos=off"}},
};

INSTANTIATE_TEST_SUITE_P(StreamReorder, GoldenCases, ::testing::ValuesIn(GoldenSuite("reorder_", kCases)),
                         GoldenCaseName);

// A shell command's exit status (its standard output to `out`, its
// standard error to `out`.err).
int Shell(const std::string& command, const std::string& out) {
  const int status = std::system((command + " >" + out + " 2>" + out + ".err").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A capture as a host with several receive queues writes it: the
// acknowledgement is written first, but carries the later time stamp.
std::string QueuedCapture(const std::string& name) {
  const std::string path = TempPath(name + ".pcap");
  PcapWriter w(path);
  TcpSession s(w, kClient, kServer);
  s.Handshake();
  Exchanges(s, {7});
  s.ClientSends(Command(8));
  s.ServerAdvance(16);
  s.SetTime(1700000000, 3000);
  s.ClientAcks();
  s.SetTime(1700000000, 2800);
  s.ServerSegmentAt(-16, Answer(8));
  s.SetTime(1700000000, 4000);
  Exchanges(s, {10});
  return path;
}

TEST(StreamReorder, TheCaptureSortedByReordercapDecodesAlike) {
  if (!HaveTool("reordercap") || !HaveTool("tshark"))
    GTEST_SKIP() << "reordercap and tshark (wireshark-common, tshark) are not installed: nothing to compare with";
  const std::string queued = QueuedCapture("queued");
  const std::string sorted = TempPath("sorted.pcap");
  const std::string log = TempPath("tools.log");
  // tshark sees what we built: frame 7 acknowledges a segment not yet captured.
  ASSERT_EQ(Shell("tshark -n -r " + queued + " -Y tcp.analysis.ack_lost_segment -T fields -e frame.number", log), 0)
      << ReadFile(log);
  EXPECT_EQ(ReadFile(log), "7\n");
  // reordercap puts the frames in time order: the data before its acknowledgement.
  ASSERT_EQ(Shell("reordercap " + queued + " " + sorted, log), 0) << ReadFile(log + ".err");
  ASSERT_EQ(Shell("tshark -n -r " + sorted + " -Y tcp.analysis.ack_lost_segment -T fields -e frame.number", log), 0)
      << ReadFile(log);
  EXPECT_EQ(ReadFile(log), "");
  const RunResult in_time_order = RunAnalyzer({"-r", sorted, "--network-info=off"});
  const RunResult as_queued = RunAnalyzer({"-r", queued, "--network-info=off"});
  EXPECT_EQ(in_time_order.exit_code, 0) << in_time_order.err;
  EXPECT_EQ(as_queued.exit_code, 0) << as_queued.err;
  EXPECT_EQ(in_time_order.out,
            "[C] Initialize\n\n[A] Initialize\nStatus                    AllOK\n\n"
            "[C] ReleaseMotors\n\n[A] ReleaseMotors\nStatus                    AllOK\n\n"
            "[C] Park\n\n[A] Park\nStatus                    AllOK\n\n");
  EXPECT_EQ(as_queued.out, in_time_order.out);
}

// Counts the frames it passes on.
class CountingWriter : public builder::FrameWriter {
 public:
  explicit CountingWriter(builder::FrameWriter& inner) : inner_(inner) {}
  void Write(std::int64_t seconds, std::int32_t microseconds, std::span<const std::uint8_t> frame,
             std::size_t captured) override {
    ++frames;
    inner_.Write(seconds, microseconds, frame, captured);
  }
  int frames = 0;

 private:
  builder::FrameWriter& inner_;
};

// The capture of the lost and late segments made by well-known tools from
// one written in order: segment 140 stamped 10 frames late, reordercap puts
// it there, editcap drops segment 100. The text is the built capture's.
TEST(StreamReorder, LossAndLateSegmentMadeByEditcapAndReordercapDecodeAlike) {
  if (!HaveTool("reordercap") || !HaveTool("editcap"))
    GTEST_SKIP() << "reordercap and editcap (wireshark-common) are not installed: nothing to compare with";
  const std::string in_order = TempPath("in_order.pcap");
  int lost_frame = 0;
  {
    PcapWriter file(in_order);
    CountingWriter w(file);
    TcpSession s(w, kClient, kServer);
    s.Handshake();
    Exchanges(s, {7});
    // Frame k of the session is stamped 250 us * (k - 1).
    const auto stamp = [](int frames_before) { return static_cast<std::int32_t>(250 * frames_before); };
    LostAndLate(s, false, [&](int n) {
      if (n == kLostSegment) lost_frame = w.frames + 1;
      if (n == kLateSegment) s.SetTime(1700000000, stamp(w.frames + kLateBy) + 125);
      if (n == kLateSegment + 1) s.SetTime(1700000000, stamp(w.frames));
    });
  }
  ASSERT_GT(lost_frame, 0);
  const std::string sorted = TempPath("sorted.pcap");
  const std::string made = TempPath("made.pcap");
  const std::string log = TempPath("tools.log");
  ASSERT_EQ(Shell("reordercap " + in_order + " " + sorted, log), 0) << ReadFile(log + ".err");
  ASSERT_EQ(Shell("editcap " + sorted + " " + made + " " + std::to_string(lost_frame), log), 0)
      << ReadFile(log + ".err");
  const RunResult r = RunAnalyzer({"-r", made, "--network-info=off", "--reflector-pos=off"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Golden("reorder_second_hole_its_own_grace.txt"));
}

}  // namespace
}  // namespace kesto::e2e
