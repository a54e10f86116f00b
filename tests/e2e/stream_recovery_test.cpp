// End-to-end tests of loss and forged frames: captures built with the
// capture builder, decoded by the real program. What was captured is
// decoded; what was lost is reported once, where it was lost; nothing is
// invented.
#include <functional>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "capture_builder/measurement_stream.h"
#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::Bytes;
using builder::Concat;
using builder::FrameWriter;
using builder::MessageBuilder;
using builder::PcapWriter;
using builder::TcpSession;

// A measurement stream: single results (156 bytes), reflector positions
// (36 bytes) and status changes (12 bytes).
std::vector<Bytes> Measurements(int count) {
  std::vector<Bytes> out;
  for (int i = 0; i < count; ++i) {
    if (i % 5 == 4) {
      out.push_back(MessageBuilder::OfType(8).I32(i % 30).Build());
      continue;
    }
    const bool position = i % 5 == 2;
    MessageBuilder m = MessageBuilder::Result(position ? 7 : 2, 0);
    if (!position) m.I32(0).I32(i % 2);  // measurement mode, try mode
    for (int k = 0; k < (position ? 3 : 17); ++k) m.F64(1234.5 + i * 0.25 - k * 17.0625);
    out.push_back(m.Build());
  }
  return out;
}

// Writes every frame cut to a snapshot length.
class SnapWriter : public FrameWriter {
 public:
  SnapWriter(FrameWriter& inner, std::size_t snap) : inner_(inner), snap_(snap) {}
  void Write(std::int64_t seconds, std::int32_t microseconds, std::span<const std::uint8_t> frame,
             std::size_t captured) override {
    inner_.Write(seconds, microseconds, frame, std::min(captured, snap_));
  }

 private:
  FrameWriter& inner_;
  std::size_t snap_;
};

// A server frame with explicit sequence number and flags (forged frames).
void ServerFrame(PcapWriter& w, std::uint32_t seq, std::uint8_t flags, std::span<const std::uint8_t> payload,
                 std::int32_t micros) {
  builder::SegmentFields f;
  f.source = kServer;
  f.destination = kClient;
  f.sequence = seq;
  f.flags = flags;
  f.payload = payload;
  w.Write(1700000000, micros, builder::BuildTcpFrame(f));
}

constexpr std::uint32_t kServerIsn = 0xFFFFF000;  // the capture builder's first server sequence number

const GoldenCase kCases[] = {
    {"ack_declared_gap",
     Written([](PcapWriter& w) {
       // One answer lost: the client's next segment acknowledges it, so the
       // answers behind it are printed once a frame captured out of order
       // can no longer bring it (here: 50 ms later), not at the end of the
       // capture.
       TcpSession s(w, kClient, kServer);
       s.Handshake();
       s.ClientSends(Command(7));
       s.ServerAdvance(16);  // Answer(7) never captured
       s.ServerSends(Answer(10, 0));
       s.ServerSends(Answer(8, 0));
       s.ClientSends(Command(9));
       s.ServerSends(Answer(9, 0));
       for (std::int32_t id : {12, 13, 14}) {
         if (id == 14) s.SetTime(1700000000, 60000);
         s.ClientSends(Command(id));
         s.ServerSends(Answer(id, 0));
       }
     }),
     {}},
    {"resync_after_gap",
     Written([](PcapWriter& w) {
       // Segments not aligned to messages; one lost in the middle.
       TcpSession s(w, kClient, kServer);
       s.Handshake();
       Bytes stream;
       for (const Bytes& m : Measurements(20)) stream = Concat({stream, m});
       for (std::size_t at = 0, n = 0; at < stream.size(); at += 150, ++n) {
         const std::size_t len = std::min<std::size_t>(150, stream.size() - at);
         if (n != 3) s.ServerSegmentAt(0, Bytes(stream.begin() + at, stream.begin() + at + len));
         s.ServerAdvance(len);
       }
     }),
     {"--network-info=off"}},
    {"mid_stream_fake_head",
     Written([](PcapWriter& w) {
       // The capture begins inside an answer whose values look like the head
       // of a status change; nothing confirms it, so it is not printed.
       TcpSession s(w, kClient, kServer);
       const Bytes a = MessageBuilder::Answer(42, 0).I32(7).I32(12).I32(8).I32(5).I32(-77).I32(99).Build();
       s.ServerSendsSegments(Bytes(a.begin() + 20, a.end()), {a.size() - 20});
       s.ServerSends(Answer(7, 0));
       s.ServerSends(Answer(10, 0));
     }),
     {"--network-info=off"}},
    {"snapshot_cut_message",
     Written([](PcapWriter& w) {
       // Snapshot length 200: a 3000-byte answer loses all but its first bytes;
       // the messages behind it are framed again.
       SnapWriter cut(w, 200);
       TcpSession s(cut, kClient, kServer);
       s.Handshake();
       s.ServerSends(Answer(7, 0));
       MessageBuilder m = MessageBuilder::Answer(13, 0);  // GetStationOrientationParams
       for (int i = 0; i < 6; ++i) m.F64(1.5 * i);
       m.Zeros(3000 - m.size());
       s.ServerSends(m.Build(), 1460);
       s.ServerSends(Answer(10, 0));
       // A cut behind whole messages: the next head was not captured.
       s.ServerSends(Concat({LongAnswer(94, 180), Answer(8, 0), LongAnswer(1, 100)}));
       s.ServerSends(Answer(9, 0));
     }),
     {"--network-info=off", "--detail=high"}},
    {"syn_ack_retransmitted_after_data",
     Written([](PcapWriter& w) {
       TcpSession s(w, kClient, kServer);
       s.Handshake();
       s.ServerSends(Answer(7, 0));
       ServerFrame(w, kServerIsn, 0x12, {}, 900000);  // the SYN-ACK again
       s.ServerSends(Answer(10, 0));
     }),
     {"--network-info=off"}},
    {"forged_syn_ack_ahead",
     Written([](PcapWriter& w) {
       TcpSession s(w, kClient, kServer);
       s.Handshake();
       ServerFrame(w, kServerIsn + 100000, 0x12, {}, 900000);  // before any data
       s.ServerSends(Answer(7, 0));
       ServerFrame(w, kServerIsn + 200000, 0x12, {}, 900001);  // after data
       s.ServerSends(Answer(10, 0));
     }),
     {"--network-info=off"}},
    {"segments_far_ahead",
     Written([](PcapWriter& w) {
       TcpSession s(w, kClient, kServer);
       s.Handshake();
       s.ServerSends(Answer(7, 0));
       const Bytes forged = Answer(8, 0);
       for (int i = 0; i < 3; ++i) ServerFrame(w, kServerIsn + 1 + 16 + (1u << 30), 0x18, forged, 900000 + i);
       ServerFrame(w, kServerIsn - (4u << 20), 0x18, forged, 900010);  // far behind
       s.ServerSends(Answer(10, 0));
     }),
     {"--network-info=off"}},
    {"idle_and_closed_connections",
     Written([](PcapWriter& w) {
       // A connection that falls silent inside a message and one closed
       // inside a message leave the table: their partial messages are
       // reported when they go, not at the end of the capture.
       TcpSession a(w, kClient, kServer);
       a.Handshake();
       a.ServerSendsSegments(LongAnswer(1, 3000), {1460});
       TcpSession b(w, {{192, 168, 1, 21}, 52000}, kServer, 1700000001);
       b.Handshake();
       b.ServerSendsSegments(LongAnswer(2, 100), {40});
       b.Close();
       TcpSession c(w, {{192, 168, 1, 22}, 53000}, kServer, 1700000005);
       c.Handshake();
       c.ServerSends(Answer(7, 0));
       c.SetTime(1700000009, 0);
       c.ServerSends(Answer(10, 0));
     }),
     {"--network-info=off", "--flow-idle=3"}},
};

INSTANTIATE_TEST_SUITE_P(StreamRecovery, GoldenCases, ::testing::ValuesIn(GoldenSuite("stream_", kCases)),
                         GoldenCaseName);

std::size_t CountLines(const std::string& text, std::string_view start) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (text.compare(at, start.size(), start) == 0) ++n;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return n;
}

TEST(StreamCapture, LargeOffloadedFrameOfWholeMessagesDecodesFully) {
  // One 259,200-byte segment (total length 0, as segmentation offload
  // records it) of 16-byte answers: far more than the bound on the bytes
  // held for one partial message.
  const std::string path = TempPath("stream_offloaded.pcap");
  const std::size_t count = 16200;
  {
    PcapWriter w(path, 1, 262144);
    TcpSession s(w, kClient, kServer);
    s.Handshake();
    const Bytes answer = Answer(7, 0);
    Bytes all;
    for (std::size_t i = 0; i < count; ++i) all.insert(all.end(), answer.begin(), answer.end());
    s.ServerSends(all, all.size());
    s.ServerSends(Answer(10, 0));
  }
  const RunResult r = RunAnalyzer({"-r", path, "--network-info=off"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(CountLines(r.out, "[A] Initialize"), count);
  EXPECT_EQ(CountLines(r.out, "[A] Park"), 1u);
  EXPECT_EQ(r.out.find(">>>"), std::string::npos);
}

// The loss figure: server segments removed at random from a measurement
// stream whose segments do not start on message boundaries. Every message
// that does not overlap a removed segment must be decoded, and no other.
struct LossRun {
  std::size_t messages = 0;
  std::size_t recoverable = 0;
  std::size_t decoded = 0;
  std::size_t gap_lines = 0;
  std::size_t problem_lines = 0;
};

LossRun RunWithLoss(const std::string& name, int count, double loss, unsigned seed) {
  const std::vector<Bytes> messages = Measurements(count);
  Bytes stream;
  for (const Bytes& m : messages) stream.insert(stream.end(), m.begin(), m.end());
  std::mt19937 rng(seed);
  std::bernoulli_distribution removed(loss);
  std::vector<std::pair<std::size_t, std::size_t>> lost;
  const std::string path = TempPath(name + ".pcap");
  {
    PcapWriter w(path);
    TcpSession s(w, kClient, kServer);
    s.Handshake();
    s.ClientSends(Command(49));
    std::size_t at = 0;
    int segments = 0;
    while (at < stream.size()) {
      const std::size_t len = std::min<std::size_t>(1448, stream.size() - at);
      if (removed(rng)) lost.emplace_back(at, at + len);
      else s.ServerSegmentAt(0, Bytes(stream.begin() + at, stream.begin() + at + len));
      s.ServerAdvance(len);
      at += len;
      if (++segments % 8 == 0) s.ClientAcks();  // the client acknowledges now and then
    }
  }
  LossRun run;
  run.messages = messages.size();
  std::size_t offset = 0;
  for (const Bytes& m : messages) {
    bool hit = false;
    for (auto [from, to] : lost) hit = hit || (offset < to && from < offset + m.size());
    if (!hit) ++run.recoverable;
    offset += m.size();
  }
  const RunResult r = RunAnalyzer({"-r", path, "--network-info=off", "--measurements=off"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  run.decoded = CountLines(r.out, "[R] ") + CountLines(r.out, "[S] ");
  run.gap_lines = CountLines(r.out, ">>> TCP stream gap");
  run.problem_lines = CountLines(r.out, ">>>-- Decoding");
  return run;
}

void PrintLoss(double loss, const LossRun& run) {
  std::printf("loss %.0f %%: %zu messages, %zu overlap a removed segment (%.2f %%), %zu decoded, %zu gap lines\n",
              loss * 100, run.messages, run.messages - run.recoverable,
              100.0 * static_cast<double>(run.messages - run.recoverable) / static_cast<double>(run.messages),
              run.decoded, run.gap_lines);
}

TEST(StreamCapture, RandomLossCostsOnlyTheMessagesThatOverlapIt) {
  for (double loss : {0.01, 0.05}) {
    const LossRun run = RunWithLoss("stream_loss_" + std::to_string(static_cast<int>(loss * 100)), 6000, loss, 20261218);
    PrintLoss(loss, run);
    EXPECT_LT(run.recoverable, run.messages) << "some messages must be lost at " << loss;
    EXPECT_EQ(run.decoded, run.recoverable) << "loss " << loss;
    EXPECT_GT(run.gap_lines, 0u);
    EXPECT_EQ(run.problem_lines, 0u);
  }
}

// One client acknowledgement 500 kB ahead of the server's data (a corrupt
// frame does the same: checksums are not checked, since offloading makes
// them wrong): the stream does not jump on an acknowledgement alone, so the
// server's data that follows is decoded, all of it.
TEST(StreamCapture, AcknowledgementFarAheadOfTheDataMovesNothing) {
  struct Case {
    const char* name;
    int messages;
    std::size_t segment;  // of the server's stream after the acknowledgement
  };
  for (const Case c : {Case{"40 answers, one a segment", 40, 0}, Case{"4000 measurements in 1448-byte segments", 4000, 1448}}) {
    const std::string path = SessionCapture(std::string("ack_ahead_") + std::to_string(c.messages), [&](TcpSession& s) {
      s.ClientSends(Command(7));
      s.ServerSends(Answer(7, 0));
      s.EditNextFrame([](Bytes& frame) {
        std::uint32_t ack = (std::uint32_t{frame[42]} << 24) | (std::uint32_t{frame[43]} << 16) |
                            (std::uint32_t{frame[44]} << 8) | frame[45];
        ack += 500000;
        for (int i = 0; i < 4; ++i) frame[42 + i] = static_cast<std::uint8_t>(ack >> (24 - 8 * i));
      });
      s.ClientAcks();
      if (c.segment == 0) {
        for (int i = 0; i < c.messages; ++i) s.ServerSends(Answer(8, 0));
      } else {
        Bytes stream;
        for (const Bytes& m : Measurements(c.messages)) stream.insert(stream.end(), m.begin(), m.end());
        for (std::size_t at = 0, n = 0; at < stream.size(); at += c.segment, ++n) {
          s.ServerSends(std::span(stream).subspan(at, std::min(c.segment, stream.size() - at)));
          if (n % 2 == 1) s.ClientAcks();
        }
      }
    });
    const RunResult r = RunAnalyzer({"-r", path, "--network-info=off", "--measurements=off"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::size_t after = c.segment == 0 ? CountLines(r.out, "[A] ReleaseMotors")
                                             : CountLines(r.out, "[R] ") + CountLines(r.out, "[S] ");
    EXPECT_EQ(after, static_cast<std::size_t>(c.messages)) << c.name;
    EXPECT_EQ(r.out.find(">>>"), std::string::npos) << c.name << "\n" << r.out.substr(0, 2000);
  }
}

// Frames captured out of order, as several receive queues or merged taps
// record them: 1 % of the server's segments moved by up to N frames, or to N
// frames past the acknowledgement of their bytes. Within the bounds (a hole
// waits behind up to 128 segments, 512 KiB and 64 frames of grace), it costs
// no message and reports no gap.
TEST(StreamCapture, ReorderingWithinTheBoundsCostsNothing) {
  const std::vector<Bytes> messages = Measurements(20000);
  Bytes stream;
  for (const Bytes& m : messages) stream.insert(stream.end(), m.begin(), m.end());
  struct Case {
    const char* name;
    bool past_ack;
    int frames;
  };
  for (const Case c : {Case{"by up to 8 frames", false, 8}, Case{"by up to 32 frames", false, 32},
                       Case{"by up to 50 frames", false, 50}, Case{"9 frames past their ack", true, 9},
                       Case{"50 frames past their ack", true, 50}}) {
    const std::string path = TempPath(std::string("reordered_") + (c.past_ack ? "past_ack_" : "by_") +
                                      std::to_string(c.frames) + ".pcap");
    std::uint64_t moved = 0;
    {
      PcapWriter file(path);
      builder::DisorderWriter::Options options;
      options.moved = 0.01;
      options.frames = c.frames;
      options.past_ack = c.past_ack;
      options.seed = 20261219;
      builder::DisorderWriter w(file, options);
      TcpSession s(w, kClient, kServer);
      s.Handshake();
      s.ClientSends(Command(49));
      for (std::size_t at = 0, n = 0; at < stream.size(); at += 1448, ++n) {
        s.ServerSends(std::span(stream).subspan(at, std::min<std::size_t>(1448, stream.size() - at)));
        if (n % 2 == 1) s.ClientAcks();  // delayed acknowledgements
      }
      s.Close();
      w.Finish();
      moved = w.moved_segments();
    }
    EXPECT_GT(moved, 5u) << c.name;
    const RunResult r = RunAnalyzer({"-r", path, "--network-info=off", "--measurements=off", "--stats"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(CountLines(r.out, "[R] ") + CountLines(r.out, "[S] "), messages.size()) << c.name;
    EXPECT_EQ(r.out.find(">>>"), std::string::npos) << c.name;
    EXPECT_NE(r.err.find(" 0 gaps (0 bytes lost)"), std::string::npos) << c.name << "\n" << r.err;
  }
}

// Forged segments far ahead of the stream (2 MiB), in runs that continue
// each other: they move the stream only when nothing captured continues
// where it was, and the genuine stream that continues takes its place back
// with what it held. Only the forgery is lost.
TEST(StreamCapture, ForgedRunsAheadCostOnlyThemselves) {
  const std::vector<Bytes> genuine = Measurements(40);
  Bytes stream;
  for (const Bytes& m : genuine) stream.insert(stream.end(), m.begin(), m.end());
  const Bytes forged = Answer(8, 0);
  struct Case {
    const char* name;
    int run;    // forged segments in a row
    int every;  // after every so many genuine segments; 0: once, in the middle
  };
  for (const Case c : {Case{"four ahead after every fifth segment", 4, 5}, Case{"four ahead after every segment", 4, 1},
                       Case{"eight ahead after every fifth segment", 8, 5}, Case{"33 ahead in a row once", 33, 0}}) {
    const std::string path = TempPath(std::string("forged_") + std::to_string(c.run) + "_" +
                                      std::to_string(c.every) + ".pcap");
    {
      PcapWriter w(path);
      TcpSession s(w, kClient, kServer);
      s.Handshake();
      std::uint32_t forged_seq = kServerIsn + 1 + (2u << 20);
      std::int32_t micros = 500000;
      const auto forge = [&] {
        for (int i = 0; i < c.run; ++i, forged_seq += static_cast<std::uint32_t>(forged.size()))
          ServerFrame(w, forged_seq, 0x18, forged, micros++);
      };
      const std::size_t segments = (stream.size() + 149) / 150;
      for (std::size_t n = 0; n < segments; ++n) {
        const std::size_t at = n * 150;
        s.SetTime(1700000000, micros);
        micros += 250;
        s.ServerSends(std::span(stream).subspan(at, std::min<std::size_t>(150, stream.size() - at)));
        if (c.every == 0 ? n == segments / 2 : (n + 1) % static_cast<std::size_t>(c.every) == 0) forge();
      }
    }
    const RunResult r = RunAnalyzer({"-r", path, "--network-info=off", "--measurements=off"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(CountLines(r.out, "[R] ") + CountLines(r.out, "[S] "), genuine.size()) << c.name << "\n" << r.out;
    EXPECT_EQ(CountLines(r.out, ">>> TCP stream gap"), 0u) << c.name;
  }
}

// A SYN flood fills the flow table (both directions of 51,200 connections):
// the directions that never carried data go first, and the one connection
// that holds half a message keeps it; its rest completes it. --stats counts the evictions under their own name.
TEST(StreamCapture, SynFloodSparesTheConnectionThatHoldsData) {
  const std::string path = TempPath("syn_flood.pcap");
  const Bytes answer = LongAnswer(1, 3000);
  {
    PcapWriter w(path);
    TcpSession s(w, kClient, kServer);
    s.Handshake();
    s.ServerSends(std::span(answer).first(1500), 1500);
    for (std::uint32_t i = 0; i < 106864; ++i) {
      builder::SegmentFields f;
      f.source = {{10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)},
                  static_cast<std::uint16_t>(1024 + i % 50000)};
      f.destination = kServer;
      f.sequence = i * 7919;
      f.flags = 0x02;
      w.Write(1700000001, static_cast<std::int32_t>(i), builder::BuildTcpFrame(f));
    }
    s.SetTime(1700000002, 0);
    s.ServerSends(std::span(answer).subspan(1500));
  }
  const RunResult r = RunAnalyzer({"-r", path, "--network-info=off", "--stats"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(CountLines(r.out, "[A] GetSystemStatus"), 1u) << r.out;
  EXPECT_EQ(r.out.find("inside a message"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(">>> Flow table full: 4466 TCP directions evicted <<<"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("TCP directions evicted from the full flow table: 4466\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("messages cut off by their connection"), std::string::npos) << r.err;
}

// The same on the realistic stream of kesto-make-stream: multi-measurement
// results whose records hold time counters that read like message heads.
// Loss may cost a short message between two gaps besides those it overlaps,
// but nothing is invented: no data type is decoded more often than it was
// sent untouched, and no framing problem is reported.
TEST(StreamCapture, LossOnTheMeasurementStreamInventsNothing) {
  for (double loss : {0.01, 0.05}) {
    for (std::uint64_t seed : {1u, 4u}) {
      const std::string path =
          TempPath("make_stream_loss_" + std::to_string(static_cast<int>(loss * 100)) + "_" + std::to_string(seed) + ".pcap");
      std::map<std::int32_t, std::uint64_t> untouched;
      {
        PcapWriter file(path);
        builder::DisorderWriter::Options options;
        options.loss = loss;
        options.seed = seed;
        builder::DisorderWriter w(file, options);
        const builder::StreamFigures figures = builder::WriteMeasurementStream(w, 0, seed, 6000);
        w.Finish();
        untouched = builder::UntouchedByType(figures, w.removed());
      }
      const RunResult r = RunAnalyzer({"-r", path, "--format=json", "--measurements=off"});
      EXPECT_EQ(r.exit_code, 0) << r.err;
      std::map<std::int32_t, std::uint64_t> decoded;
      std::uint64_t all_untouched = 0;
      std::uint64_t all_decoded = 0;
      for (std::size_t at = r.out.find("\"data_type\":"); at != std::string::npos;
           at = r.out.find("\"data_type\":", at + 1)) {
        ++decoded[std::atoi(r.out.c_str() + at + 12)];
        ++all_decoded;
      }
      for (const auto& [type, count] : decoded)
        EXPECT_LE(count, untouched[type]) << "data type " << type << ", loss " << loss << ", seed " << seed;
      for (const auto& [type, count] : untouched) all_untouched += count;
      EXPECT_GE(all_decoded * 1000, all_untouched * 995) << "loss " << loss << ", seed " << seed;
      EXPECT_EQ(r.out.find("framing-problem"), std::string::npos) << "loss " << loss << ", seed " << seed;
      std::printf("make_stream loss %.0f %% seed %llu: %llu untouched, %llu decoded\n", loss * 100,
                  static_cast<unsigned long long>(seed), static_cast<unsigned long long>(all_untouched),
                  static_cast<unsigned long long>(all_decoded));
    }
  }
}

// What one decode of a kesto-make-stream capture shows: the header lines of
// each direction in order, the messages by data type, the gap lines and the
// lines of dropped segments.
struct StreamDecode {
  std::vector<std::string> commands;       // [C] lines
  std::vector<std::string> from_server;    // [A], [R] and [S] lines
  std::map<std::int32_t, std::uint64_t> by_type;
  std::size_t gaps = 0;
  std::size_t dropped = 0;
};

StreamDecode DecodeStream(const std::string& path) {
  const RunResult r = RunAnalyzer({"-r", path, "--network-info=off", "--measurements=off", "--reflector-pos=off"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The data types of the stream's messages, by the start of their header lines.
  const std::pair<const char*, std::int32_t> kTypes[] = {
      {"[C] ", 0}, {"[A] ", 0}, {"[R] SingleMeasResult", 2}, {"[R] MultiMeasurement", 3},
      {"[R] ProbeContinuousResult", 5}, {"[S] ", 8}};
  StreamDecode d;
  std::size_t at = 0;
  while (at < r.out.size()) {
    std::size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    const std::string line = r.out.substr(at, end - at);
    at = end + 1;
    if (line.starts_with(">>> TCP stream gap")) ++d.gaps;
    if (line.find("outside the stream's window") != std::string::npos) ++d.dropped;
    EXPECT_EQ(line.find("Decoding"), std::string::npos) << path << ": " << line;
    if (!line.starts_with("[")) continue;
    (line.starts_with("[C] ") ? d.commands : d.from_server).push_back(line);
    bool known = false;
    for (const auto& [start, type] : kTypes)
      if (line.starts_with(start)) {
        ++d.by_type[type];
        known = true;
        break;
      }
    EXPECT_TRUE(known) << path << ": " << line;
  }
  return d;
}

// Where two runs' lines first differ ("" when they do not).
std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return "line " + std::to_string(i) + ": " + a[i] + " against " + b[i];
  if (a.size() != b.size()) return std::to_string(a.size()) + " lines against " + std::to_string(b.size());
  return "";
}

// Loss and reordering together: the generator removes the same segments
// with or without moving others, so reordering within the bounds must cost
// nothing on top of the loss. Each hole waits out its own grace; a late
// segment of a second hole is never dropped because the first one was
// given up. (docs/loss.md has the same on the 100 MB stream, from make bench.)
TEST(StreamCapture, LossWithReorderingCostsOnlyTheLoss) {
  struct Variant {
    const char* name;
    double moved;
    bool past_ack;
  };
  for (std::uint64_t seed : {1u, 4u}) {
    StreamDecode loss_alone;
    std::map<std::int32_t, std::uint64_t> untouched;
    for (const Variant v : {Variant{"loss 1 %", 0, false}, Variant{"and 1 % moved by up to 50 frames", 0.01, false},
                            Variant{"and 1 % moved 50 frames past their ack", 0.01, true}}) {
      const std::string path = TempPath("loss_reorder_" + std::to_string(seed) + ".pcap");
      std::uint64_t moved = 0;
      {
        PcapWriter file(path);
        builder::DisorderWriter::Options options;
        options.loss = 0.01;
        options.moved = v.moved;
        options.frames = 50;
        options.past_ack = v.past_ack;
        options.seed = seed;
        builder::DisorderWriter w(file, options);
        const builder::StreamFigures figures = builder::WriteMeasurementStream(w, 0, seed, 15000);
        w.Finish();
        untouched = builder::UntouchedByType(figures, w.removed());
        moved = w.moved_segments();
      }
      const StreamDecode d = DecodeStream(path);
      const std::string where = std::string(v.name) + ", seed " + std::to_string(seed);
      EXPECT_EQ(d.dropped, 0u) << where;
      std::uint64_t ideal = 0;
      std::uint64_t decoded = 0;
      for (const auto& [type, count] : untouched) ideal += count;
      for (const auto& [type, count] : d.by_type) {
        EXPECT_LE(count, untouched[type]) << "data type " << type << ", " << where;
        decoded += count;
      }
      EXPECT_GE(decoded * 1000, ideal * 999) << where;
      if (v.moved == 0) {
        loss_alone = d;
      } else {
        // Each direction's messages in the same order; the directions may
        // interleave otherwise, as the moved segments come later.
        EXPECT_GT(moved, 100u) << where;
        EXPECT_EQ(FirstDifference(d.from_server, loss_alone.from_server), "") << where;
        EXPECT_EQ(FirstDifference(d.commands, loss_alone.commands), "") << where;
        EXPECT_EQ(d.gaps, loss_alone.gaps) << where;
      }
      std::printf("%s: %llu of %llu messages, %zu gaps\n", where.c_str(), static_cast<unsigned long long>(decoded),
                  static_cast<unsigned long long>(ideal), d.gaps);
    }
  }
}

TEST(StreamCapture, FlowIdleTakesAPositiveNumberOfSeconds) {
  const std::string path = SessionCapture("stream_flow_idle", [](TcpSession& s) { s.ServerSends(Answer(7, 0)); });
  for (const char* bad : {"--flow-idle=0", "--flow-idle=-5", "--flow-idle=ten", "--flow-idle=5s"}) {
    const RunResult r = RunAnalyzer({"-r", path, bad});
    EXPECT_EQ(r.exit_code, 2) << bad;
    EXPECT_NE(r.err.find("--flow-idle"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
  const RunResult r = RunAnalyzer({"-r", path, "--flow-idle=1", "--network-info=off"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "[A] Initialize\nStatus                    AllOK\n\n");
}

// The figure of docs/loss.md: the same on a long stream (run with
// --gtest_also_run_disabled_tests).
TEST(StreamCapture, DISABLED_RandomLossOnALongStream) {
  for (double loss : {0.01, 0.05}) {
    const LossRun run = RunWithLoss("stream_long_loss_" + std::to_string(static_cast<int>(loss * 100)), 400000, loss, 7);
    PrintLoss(loss, run);
    EXPECT_EQ(run.decoded, run.recoverable) << "loss " << loss;
  }
}

}  // namespace
}  // namespace kesto::e2e
