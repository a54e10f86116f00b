#include "capture/stream_assembler.h"

#include <random>

#include <gtest/gtest.h>

#include "capture/flow_table.h"
#include "capture_builder/capture_builder.h"
#include "protocol/registry.h"

namespace kesto {
namespace {

// The protocol's framing, which every assembler and direction is handed.
const Framing& Framed() { return Registry::Get().framing(); }

using builder::Bytes;
using builder::MessageBuilder;

struct Collector : StreamEvents {
  void OnMessage(const StreamPlace&, std::span<const std::uint8_t> m, std::span<const std::uint64_t>) override {
    messages.emplace_back(m.begin(), m.end());
  }
  void OnFramingProblem(const StreamPlace&) override { ++problems; }
  void OnOverflow(const StreamPlace&) override { ++overflows; }
  void OnGap(const StreamPlace&, std::uint64_t missing, std::uint64_t skipped_bytes) override {
    gaps.push_back(missing);
    skipped.push_back(skipped_bytes);
  }
  void OnCutMessage(const StreamPlace&, std::span<const std::uint8_t> captured, std::uint32_t size,
                    std::span<const std::uint64_t>) override {
    cut.emplace_back(captured.begin(), captured.end());
    cut_sizes.push_back(size);
  }
  void OnSegmentDropped(const StreamPlace&, std::size_t bytes) override { dropped.push_back(bytes); }
  void OnUnfinishedMessage(const StreamPlace&, StreamEnd, std::size_t held, std::uint32_t) override {
    unfinished.push_back(held);
  }
  std::vector<Bytes> messages;
  int problems = 0;
  int overflows = 0;
  std::vector<std::uint64_t> gaps;
  std::vector<std::uint64_t> skipped;
  std::vector<Bytes> cut;
  std::vector<std::uint32_t> cut_sizes;
  std::vector<std::size_t> dropped;
  std::vector<std::size_t> unfinished;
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
    StreamAssembler assembler(Framed());
    Collector c;
    for (std::size_t at = 0; at < stream.size(); at += chunk)
      assembler.Feed(std::span(stream).subspan(at, std::min(chunk, stream.size() - at)), {}, c);
    EXPECT_EQ(c.messages, messages) << "chunk " << chunk;
    EXPECT_EQ(c.problems, 0);
    EXPECT_EQ(assembler.held(), 0u);
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    StreamAssembler assembler(Framed());
    Collector c;
    std::size_t at = 0;
    while (at < stream.size()) {
      const std::size_t n = std::min<std::size_t>(1 + rng() % 2000, stream.size() - at);
      assembler.Feed(std::span(stream).subspan(at, n), {}, c);
      at += n;
    }
    EXPECT_EQ(c.messages, messages) << "round " << round;
  }
}

// A stream of long messages, each spread over many segments, is collected in
// the space the first one needed: no allocation per message.
TEST(StreamAssembler, KeepsTheSpaceOfItsLongestMessage) {
  Bytes message = SampleMessages()[4];  // 30000 bytes, the largest there is
  ASSERT_EQ(message.size(), 30000u);
  for (std::size_t chunk : {1448u, 1000u, 4096u}) {
    StreamAssembler assembler(Framed());
    Collector c;
    std::size_t first_capacity = 0;
    for (int round = 0; round < 4; ++round) {
      for (std::size_t at = 0; at < message.size(); at += chunk)
        assembler.Feed(std::span(message).subspan(at, std::min(chunk, message.size() - at)), {}, c);
      ASSERT_EQ(c.messages.size(), static_cast<std::size_t>(round + 1));
      if (round == 0) first_capacity = assembler.capacity();
      EXPECT_EQ(assembler.capacity(), first_capacity) << "chunk " << chunk << " round " << round;
    }
    EXPECT_GE(first_capacity, message.size()) << "chunk " << chunk;
    EXPECT_LE(first_capacity, 32768u) << "chunk " << chunk;
    assembler.Release();
    EXPECT_EQ(assembler.capacity(), 0u);
  }
}

TEST(StreamAssembler, BadSizeDropsHeldBytesAndRestOfPayload) {
  struct Case {
    std::uint32_t size;
    bool sane;
  };
  for (Case k : {Case{0, false}, Case{11, false}, Case{12, true}, Case{30000, true}, Case{30001, false},
                 Case{0xFFFFFFFFu, false}}) {
    StreamAssembler assembler(Framed());
    Collector c;
    Bytes payload = MessageBuilder::Command(7).Build();
    Bytes bad(12, 0);
    for (int i = 0; i < 4; ++i) bad[i] = static_cast<std::uint8_t>(k.size >> (8 * i));
    payload.insert(payload.end(), bad.begin(), bad.end());
    payload.insert(payload.end(), payload.begin(), payload.begin() + 12);  // a good message behind the bad size
    assembler.Feed(payload, {}, c);
    if (k.sane) continue;
    EXPECT_EQ(c.messages.size(), 1u) << k.size;
    EXPECT_EQ(c.problems, 1) << k.size;
    EXPECT_EQ(assembler.held(), 0u);
    // The next payload starts afresh.
    assembler.Feed(MessageBuilder::Command(8).Build(), {}, c);
    EXPECT_EQ(c.messages.size(), 2u);
  }
}

TEST(StreamAssembler, PartialSizeFieldWaitsForTheNextBytes) {
  StreamAssembler assembler(Framed());
  Collector c;
  const Bytes m = MessageBuilder::Command(7).Build();
  assembler.Feed(std::span(m).subspan(0, 2), {}, c);
  EXPECT_EQ(assembler.expected(), 0u);
  assembler.Feed(std::span(m).subspan(2, 3), {}, c);
  EXPECT_EQ(assembler.expected(), 12u);
  assembler.Feed(std::span(m).subspan(5), {}, c);
  ASSERT_EQ(c.messages.size(), 1u);
  EXPECT_EQ(c.messages[0], m);
}

TEST(StreamAssembler, PayloadOfWholeMessagesLargerThanTheBufferIsDecodedWhole) {
  // An offloaded frame can carry far more than the bound on the bytes held
  // for one partial message; its whole messages need no holding at all.
  const Bytes m = MessageBuilder::Command(1).Zeros(2988).Build();  // 3000 bytes
  Bytes payload;
  while (payload.size() <= StreamAssembler::kBufferSize) payload.insert(payload.end(), m.begin(), m.end());
  const std::size_t whole = payload.size() / m.size();
  payload.insert(payload.end(), m.begin(), m.begin() + 100);  // and the start of one more
  StreamAssembler assembler(Framed());
  Collector c;
  assembler.Feed(std::span(m).subspan(0, 50), {}, c);           // a partial message before it
  assembler.Feed(std::span(payload).subspan(50), {}, c);         // completes it, then whole messages
  EXPECT_EQ(c.overflows, 0);
  EXPECT_EQ(c.problems, 0);
  EXPECT_EQ(c.messages.size(), whole);
  EXPECT_EQ(assembler.held(), 100u);
  EXPECT_EQ(assembler.expected(), 3000u);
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

void Take(TcpDirection& direction, const TcpSegment& segment, Collector& c) { direction.OnSegment(segment, 0, c); }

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
    TcpDirection direction(Framed());
    Collector c;
    const std::uint8_t none[1] = {0};
    Take(direction, Segment(isn - 1, std::span(none, 0), 0x02), c);  // SYN
    for (const Piece& p : orders[o])
      Take(direction, Segment(isn + static_cast<std::uint32_t>(p.from), std::span(stream).subspan(p.from, p.length)),
                          c);
    EXPECT_EQ(c.messages, messages) << "order " << o;
    EXPECT_TRUE(c.gaps.empty());
  }
}

TEST(TcpDirection, GapThatNeverFillsIsReportedAndFramingRestarts) {
  const Bytes first = MessageBuilder::Command(1).Zeros(88).Build();  // 100 bytes
  const Bytes later = MessageBuilder::Command(2).Build();
  TcpDirection direction(Framed());
  Collector c;
  Take(direction, Segment(1000, std::span(first).subspan(0, 40)), c);
  // 60 bytes lost; the following segments begin on message boundaries.
  std::uint32_t seq = 1100;
  for (std::size_t i = 0; i <= TcpDirection::kMaxPendingSegments; ++i, seq += 12) Take(direction, Segment(seq, later), c);
  // The capture began inside the connection: the first bytes are only
  // trusted once a head is confirmed, so the 40 bytes before the gap are skipped.
  ASSERT_EQ(c.gaps.size(), 1u);
  EXPECT_EQ(c.gaps[0], 60u);
  EXPECT_EQ(c.skipped[0], 40u);
  EXPECT_EQ(c.messages.size(), TcpDirection::kMaxPendingSegments + 1);
  EXPECT_EQ(c.problems, 0);
}

TEST(TcpDirection, FlushDeliversBytesWaitingBehindAGap) {
  const Bytes m = MessageBuilder::Command(2).Build();
  TcpDirection direction(Framed());
  Collector c;
  Take(direction, Segment(0, m), c);
  Take(direction, Segment(50, m), c);
  EXPECT_EQ(c.messages.size(), 1u);
  direction.Flush(c, StreamEnd::CaptureEnded);
  EXPECT_EQ(c.messages.size(), 2u);
  ASSERT_EQ(c.gaps.size(), 1u);
  EXPECT_EQ(c.gaps[0], 38u);
}

TEST(TcpDirection, MessageCutByTheSnapshotLengthIsHandedOnAsFarAsCaptured) {
  const Bytes m = MessageBuilder::Command(2).Zeros(88).Build();  // 100 bytes
  TcpDirection direction(Framed());
  Collector c;
  direction.OnSegment(Segment(0, {}, 0x02), 0, c);  // SYN
  TcpSegment cut = Segment(1, std::span(m).subspan(0, 60));
  cut.payload_length = 100;
  Take(direction, cut, c);
  ASSERT_EQ(c.cut.size(), 1u);
  EXPECT_EQ(c.cut[0], Bytes(m.begin(), m.begin() + 60));
  EXPECT_EQ(c.cut_sizes[0], 100u);
  EXPECT_TRUE(c.gaps.empty());  // the cut cost that message only
  Take(direction, Segment(101, m), c);
  EXPECT_EQ(c.messages.size(), 1u);

  // A cut that reaches past the message's end loses the next head: a gap,
  // then framing resumes at the next plausible head.
  const Bytes two = builder::Concat({m, m});
  TcpSegment past = Segment(201, std::span(two).subspan(0, 40));
  past.payload_length = 130;  // 60 bytes of the first message and 30 of the next were not captured
  Take(direction, past, c);
  Take(direction, Segment(331, std::span(two).subspan(130)), c);  // the rest of the second message
  Take(direction, Segment(401, m), c);
  EXPECT_EQ(c.cut.size(), 2u);
  ASSERT_EQ(c.gaps.size(), 1u);
  EXPECT_EQ(c.gaps[0], 30u);
  EXPECT_EQ(c.skipped[0], 70u);
  EXPECT_EQ(c.messages.size(), 2u);
}

}  // namespace
}  // namespace kesto
