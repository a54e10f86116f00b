#include "capture/stream_assembler.h"

#include <random>

#include <gtest/gtest.h>

#include "capture/flow_table.h"
#include "capture_builder/capture_builder.h"

namespace kesto {
namespace {

using builder::Bytes;
using builder::MessageBuilder;

struct Collector : StreamEvents {
  void OnMessage(std::span<const std::uint8_t> m) override { messages.emplace_back(m.begin(), m.end()); }
  void OnFramingProblem() override { ++problems; }
  void OnOverflow() override { ++overflows; }
  void OnGap(std::uint32_t missing) override { gaps.push_back(missing); }
  std::vector<Bytes> messages;
  int problems = 0;
  int overflows = 0;
  std::vector<std::uint32_t> gaps;
};

// Messages of sizes 12 (the smallest), 16, 3000 and 30000 (the largest).
std::vector<Bytes> SampleMessages() {
  std::vector<Bytes> out;
  int n = 0;
  for (std::size_t size : {12u, 16u, 3000u, 12u, 30000u, 57u}) {
    MessageBuilder m = MessageBuilder::Command(++n);
    while (m.size() < size) m.I16(static_cast<std::int16_t>(m.size()));
    Bytes b = m.Build();
    b.resize(size);
    b[0] = static_cast<std::uint8_t>(size);
    b[1] = static_cast<std::uint8_t>(size >> 8);
    out.push_back(b);
  }
  return out;
}

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(StreamAssembler, DeliversEveryMessageOnceWhateverTheSegmentation) {
  const auto messages = SampleMessages();
  const Bytes stream = Join(messages);
  for (std::size_t chunk : {1u, 2u, 3u, 4u, 5u, 11u, 12u, 13u, 1460u, 29999u, 65535u}) {
    StreamAssembler assembler;
    Collector c;
    for (std::size_t at = 0; at < stream.size(); at += chunk)
      assembler.Feed(std::span(stream).subspan(at, std::min(chunk, stream.size() - at)), c);
    EXPECT_EQ(c.messages, messages) << "chunk " << chunk;
    EXPECT_EQ(c.problems, 0);
    EXPECT_EQ(assembler.held(), 0u);
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    StreamAssembler assembler;
    Collector c;
    std::size_t at = 0;
    while (at < stream.size()) {
      const std::size_t n = std::min<std::size_t>(1 + rng() % 2000, stream.size() - at);
      assembler.Feed(std::span(stream).subspan(at, n), c);
      at += n;
    }
    EXPECT_EQ(c.messages, messages) << "round " << round;
  }
}

TEST(StreamAssembler, BadSizeDropsHeldBytesAndRestOfPayload) {
  struct Case {
    std::uint32_t size;
    bool sane;
  };
  for (Case k : {Case{0, false}, Case{11, false}, Case{12, true}, Case{30000, true}, Case{30001, false},
                 Case{0xFFFFFFFFu, false}}) {
    StreamAssembler assembler;
    Collector c;
    Bytes payload = MessageBuilder::Command(7).Build();
    Bytes bad(12, 0);
    for (int i = 0; i < 4; ++i) bad[i] = static_cast<std::uint8_t>(k.size >> (8 * i));
    payload.insert(payload.end(), bad.begin(), bad.end());
    payload.insert(payload.end(), payload.begin(), payload.begin() + 12);  // a good message behind the bad size
    assembler.Feed(payload, c);
    if (k.sane) continue;
    EXPECT_EQ(c.messages.size(), 1u) << k.size;
    EXPECT_EQ(c.problems, 1) << k.size;
    EXPECT_EQ(assembler.held(), 0u);
    // The next payload starts afresh.
    assembler.Feed(MessageBuilder::Command(8).Build(), c);
    EXPECT_EQ(c.messages.size(), 2u);
  }
}

TEST(StreamAssembler, PartialSizeFieldWaitsForTheNextBytes) {
  StreamAssembler assembler;
  Collector c;
  const Bytes m = MessageBuilder::Command(7).Build();
  assembler.Feed(std::span(m).subspan(0, 2), c);
  EXPECT_EQ(assembler.expected(), 0u);
  assembler.Feed(std::span(m).subspan(2, 3), c);
  EXPECT_EQ(assembler.expected(), 12u);
  assembler.Feed(std::span(m).subspan(5), c);
  ASSERT_EQ(c.messages.size(), 1u);
  EXPECT_EQ(c.messages[0], m);
}

TEST(StreamAssembler, PayloadThatWouldOverflowTheBufferIsDroppedWithItsMessage) {
  StreamAssembler assembler;
  Collector c;
  const Bytes partial = MessageBuilder::Command(1).Zeros(88).Build();
  assembler.Feed(std::span(partial).subspan(0, 50), c);
  const Bytes huge(StreamAssembler::kBufferSize - 50, 0);
  assembler.Feed(huge, c);
  EXPECT_EQ(c.overflows, 1);
  EXPECT_EQ(assembler.held(), 0u);
  assembler.Feed(MessageBuilder::Command(2).Build(), c);
  EXPECT_EQ(c.messages.size(), 1u);
}

// ---- Sequence tracking of one TCP direction --------------------------------

TcpSegment Segment(std::uint32_t seq, std::span<const std::uint8_t> bytes, std::uint8_t flags = 0x18) {
  TcpSegment s;
  s.sequence = seq;
  s.flags = flags;
  s.payload = bytes;
  s.payload_length = bytes.size();
  return s;
}

struct Piece {
  std::size_t from;
  std::size_t length;
};

TEST(TcpDirection, ReordersDropsDuplicatesAndTrimsOverlaps) {
  const auto messages = SampleMessages();
  const Bytes stream = Join(messages);
  const std::uint32_t isn = 0xFFFFFF00u;  // the stream wraps around 2^32
  // Pieces in arrival order: out of order, duplicated, overlapping.
  const std::vector<std::vector<Piece>> orders = {
      {{0, 1000}, {2000, 1000}, {1000, 1000}, {3000, stream.size() - 3000}},
      {{0, 500}, {0, 500}, {200, 900}, {1100, stream.size() - 1100}, {50, 100}},
      {{1, stream.size() - 1}, {0, 1}},
  };
  for (std::size_t o = 0; o < orders.size(); ++o) {
    TcpDirection direction;
    Collector c;
    const std::uint8_t none[1] = {0};
    direction.OnSegment(Segment(isn - 1, std::span(none, 0), 0x02), c);  // SYN
    for (const Piece& p : orders[o])
      direction.OnSegment(Segment(isn + static_cast<std::uint32_t>(p.from), std::span(stream).subspan(p.from, p.length)),
                          c);
    EXPECT_EQ(c.messages, messages) << "order " << o;
    EXPECT_TRUE(c.gaps.empty());
  }
}

TEST(TcpDirection, GapThatNeverFillsIsReportedAndFramingRestarts) {
  const Bytes first = MessageBuilder::Command(1).Zeros(88).Build();  // 100 bytes
  const Bytes later = MessageBuilder::Command(2).Build();
  TcpDirection direction;
  Collector c;
  direction.OnSegment(Segment(1000, std::span(first).subspan(0, 40)), c);
  // 60 bytes lost; the following segments begin on message boundaries.
  std::uint32_t seq = 1100;
  for (std::size_t i = 0; i <= TcpDirection::kMaxPendingSegments; ++i, seq += 12) direction.OnSegment(Segment(seq, later), c);
  ASSERT_EQ(c.gaps.size(), 1u);
  EXPECT_EQ(c.gaps[0], 60u);
  EXPECT_EQ(c.messages.size(), TcpDirection::kMaxPendingSegments + 1);
  EXPECT_EQ(c.problems, 0);
}

TEST(TcpDirection, FlushDeliversBytesWaitingBehindAGap) {
  const Bytes m = MessageBuilder::Command(2).Build();
  TcpDirection direction;
  Collector c;
  direction.OnSegment(Segment(0, m), c);
  direction.OnSegment(Segment(50, m), c);
  EXPECT_EQ(c.messages.size(), 1u);
  direction.Flush(c);
  EXPECT_EQ(c.messages.size(), 2u);
  ASSERT_EQ(c.gaps.size(), 1u);
  EXPECT_EQ(c.gaps[0], 38u);
}

TEST(TcpDirection, SegmentCutByTheSnapshotLengthIsAGap) {
  const Bytes m = MessageBuilder::Command(2).Zeros(88).Build();
  TcpDirection direction;
  Collector c;
  TcpSegment cut = Segment(0, std::span(m).subspan(0, 60));
  cut.payload_length = 100;
  direction.OnSegment(cut, c);
  ASSERT_EQ(c.gaps.size(), 1u);
  EXPECT_EQ(c.gaps[0], 40u);
  direction.OnSegment(Segment(100, m), c);
  EXPECT_EQ(c.messages.size(), 1u);
}

}  // namespace
}  // namespace kesto
