// Loss, forged frames and bounds: what one TCP direction and the flow table
// do when bytes go missing, when frames lie about their sequence numbers,
// and when a capture holds more connections than the table may keep.
#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "capture/flow_table.h"
#include "capture_builder/capture_builder.h"
#include "protocol/registry.h"
#include "render/packet_decoder.h"

namespace kesto {
namespace {

// The protocol's framing, which every assembler and direction is handed.
const Framing& Framed() { return Registry::Get().framing(); }

using builder::Bytes;
using builder::Concat;
using builder::MessageBuilder;

// Records every event in order, as text, and the messages themselves.
struct Log : StreamEvents {
  void OnMessage(const StreamPlace& at, std::span<const std::uint8_t> m, std::span<const std::uint64_t>) override {
    messages.emplace_back(m.begin(), m.end());
    const bool to_server = at.flow != nullptr && at.flow->destination_port == 700;
    events.push_back(std::string(to_server ? "C" : "S") + std::to_string(m.size()));
  }
  void OnFramingProblem(const StreamPlace&) override { events.push_back("problem"); }
  void OnOverflow(const StreamPlace&) override { events.push_back("overflow"); }
  void OnGap(const StreamPlace&, std::uint64_t missing, std::uint64_t skipped) override {
    gaps.push_back(missing);
    events.push_back("gap " + std::to_string(missing) + "/" + std::to_string(skipped));
  }
  void OnCutMessage(const StreamPlace&, std::span<const std::uint8_t> captured, std::uint32_t size,
                    std::span<const std::uint64_t>) override {
    events.push_back("cut " + std::to_string(captured.size()) + "/" + std::to_string(size));
  }
  void OnSegmentDropped(const StreamPlace&, std::size_t bytes) override {
    ++dropped;
    events.push_back("dropped " + std::to_string(bytes));
  }
  void OnUnfinishedMessage(const StreamPlace&, StreamEnd why, std::size_t held, std::uint32_t) override {
    events.push_back("unfinished " + std::to_string(static_cast<int>(why)) + " " + std::to_string(held));
  }
  std::vector<Bytes> messages;
  std::vector<std::string> events;
  std::vector<std::uint64_t> gaps;
  int dropped = 0;
};

// A measurement stream: results, status changes and answers of varied sizes.
std::vector<Bytes> MeasurementMessages(int count) {
  std::vector<Bytes> out;
  for (int i = 0; i < count; ++i) {
    switch (i % 4) {
      case 0: {
        MessageBuilder m = MessageBuilder::Result(2, 0);
        for (int k = 0; k < 3 + i % 7; ++k) m.F64(0.125 * (i * 7 + k) - 3.5);
        out.push_back(m.Build());
        break;
      }
      case 1: out.push_back(MessageBuilder::OfType(8).I32(i % 40).Build()); break;
      case 2: out.push_back(MessageBuilder::Answer(42, 0).I32(3).Zeros(8 * (i % 9)).Build()); break;
      default: {
        MessageBuilder m = MessageBuilder::Result(7, 0);
        for (int k = 0; k < 6; ++k) m.F64(1000.0 + i + k * 0.5);
        out.push_back(m.Build());
      }
    }
  }
  return out;
}

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The messages that lie wholly outside the byte ranges [from, to) of `lost`.
std::vector<Bytes> Surviving(const std::vector<Bytes>& messages,
                             const std::vector<std::pair<std::size_t, std::size_t>>& lost) {
  std::vector<Bytes> out;
  std::size_t at = 0;
  for (const Bytes& m : messages) {
    bool hit = false;
    for (auto [from, to] : lost) hit = hit || (at < to && from < at + m.size());
    if (!hit) out.push_back(m);
    at += m.size();
  }
  return out;
}

TcpSegment Segment(std::uint32_t seq, std::span<const std::uint8_t> bytes, std::uint8_t flags = 0x18) {
  TcpSegment s;
  s.source_address = IpAddress::V4({192, 168, 1, 5});
  s.destination_address = IpAddress::V4({192, 168, 1, 20});
  s.source_port = 700;
  s.destination_port = 51000;
  s.sequence = seq;
  s.flags = flags;
  s.payload = bytes;
  s.payload_length = bytes.size();
  return s;
}

// The same segment's other direction (client to server), acknowledging `ack`.
TcpSegment ClientSegment(std::uint32_t seq, std::uint32_t ack, std::span<const std::uint8_t> bytes) {
  TcpSegment s = Segment(seq, bytes, 0x18);
  std::swap(s.source_address, s.destination_address);
  std::swap(s.source_port, s.destination_port);
  s.acknowledgement = ack;
  return s;
}

// Sends stream[from, to) as segments of `size` bytes starting at sequence isn + from.
void SendRange(TcpDirection& d, std::uint32_t isn, const Bytes& stream, std::size_t from, std::size_t to,
               std::size_t size, Log& log) {
  for (std::size_t at = from; at < to; at += size)
    d.OnSegment(Segment(isn + static_cast<std::uint32_t>(at), std::span(stream).subspan(at, std::min(size, to - at))),
                0, log);
}

TEST(StreamRecovery, GapCostsOnlyTheMessagesItOverlaps) {
  const auto messages = MeasurementMessages(40);
  const Bytes stream = Join(messages);
  const std::uint32_t isn = 0xFFFFFE00u;
  for (std::size_t length : {1u, 5u, 13u, 100u, 700u}) {
    for (std::size_t start = 1; start + length < stream.size(); start += 11) {
      TcpDirection d(Framed());
      Log log;
      d.OnSegment(Segment(isn - 1, {}, 0x12), 0, log);
      SendRange(d, isn, stream, 0, start, 333, log);
      SendRange(d, isn, stream, start + length, stream.size(), 333, log);
      d.Flush(log, StreamEnd::CaptureEnded);
      const auto expected = Surviving(messages, {{start, start + length}});
      ASSERT_EQ(log.messages.size(), expected.size()) << "lost " << length << " bytes at " << start;
      EXPECT_EQ(log.messages, expected) << "lost " << length << " bytes at " << start;
      ASSERT_EQ(log.gaps.size(), 1u);
      EXPECT_EQ(log.gaps[0], length);
      EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "problem"), 0);
    }
  }
}

TEST(StreamRecovery, GapInsideAMessageOfKnownSizeResumesAtItsEnd) {
  const Bytes big = MessageBuilder::Answer(42, 0).Zeros(484).Build();  // 500 bytes
  const Bytes small = MessageBuilder::Answer(7, 0).Build();
  const Bytes stream = Concat({big, small, small});
  TcpDirection d(Framed());
  Log log;
  d.OnSegment(Segment(99, {}, 0x12), 0, log);
  SendRange(d, 100, stream, 0, 100, 100, log);
  SendRange(d, 100, stream, 300, stream.size(), 100, log);  // bytes 100..300 of the big one lost
  d.Flush(log, StreamEnd::CaptureEnded);
  EXPECT_EQ(log.events, (std::vector<std::string>{"gap 200/300", "S16", "S16"}));
}

TEST(StreamRecovery, CaptureStartingInsideAMessageInventsNothing) {
  // The tail of an answer whose values look like a status change head (12
  // bytes, data type 8) that no other head confirms.
  const Bytes answer = MessageBuilder::Answer(42, 0).I32(7).I32(12).I32(8).I32(5).I32(-77).I32(99).Build();
  const Bytes next = MessageBuilder::Answer(7, 0).Build();
  const Bytes stream = Concat({answer, next, next});
  for (std::size_t start : {1u, 4u, 17u, 20u}) {
    TcpDirection d(Framed());
    Log log;
    SendRange(d, 5000, stream, start, stream.size(), 1460, log);
    d.Flush(log, StreamEnd::CaptureEnded);
    EXPECT_EQ(log.events, (std::vector<std::string>{"problem", "S16", "S16"})) << start;
  }
  // Starting on a boundary: nothing skipped, nothing reported.
  TcpDirection d(Framed());
  Log log;
  SendRange(d, 5000, stream, answer.size(), stream.size(), 1460, log);
  EXPECT_EQ(log.events, (std::vector<std::string>{"S16", "S16"}));
}

TEST(StreamRecovery, NotFooledByOneFrame) {
  const auto messages = MeasurementMessages(12);
  const Bytes stream = Join(messages);
  const std::uint32_t isn = 70000;
  struct Case {
    const char* name;
    // Called after the first half of the stream was sent; may send forged frames.
    std::function<void(TcpDirection&, Log&)> forge;
    int dropped;
  };
  const Bytes junk = MessageBuilder::Answer(7, 0).Build();
  const Case cases[] = {
      {"SYN-ACK retransmitted after data", [&](TcpDirection& d, Log& l) { d.OnSegment(Segment(isn - 1, {}, 0x12), 0, l); },
       0},
      {"SYN-ACK with another initial sequence number",
       [&](TcpDirection& d, Log& l) { d.OnSegment(Segment(isn + 40000, {}, 0x12), 0, l); }, 0},
      {"33 segments far ahead",
       [&](TcpDirection& d, Log& l) {
         for (int i = 0; i < 33; ++i) d.OnSegment(Segment(isn + (1u << 30), junk), 0, l);
       },
       33},
      {"a segment far behind",
       [&](TcpDirection& d, Log& l) { d.OnSegment(Segment(isn - (3u << 20), junk), 0, l); }, 1},
  };
  for (const Case& c : cases) {
    TcpDirection d(Framed());
    Log log;
    d.OnSegment(Segment(isn - 1, {}, 0x12), 0, log);
    const std::size_t half = stream.size() / 2;
    SendRange(d, isn, stream, 0, half, 100, log);
    c.forge(d, log);
    SendRange(d, isn, stream, half, stream.size(), 100, log);
    d.Flush(log, StreamEnd::CaptureEnded);
    EXPECT_EQ(log.messages, messages) << c.name;
    EXPECT_TRUE(log.gaps.empty()) << c.name;
    EXPECT_EQ(log.dropped, c.dropped) << c.name;
  }
}

TEST(StreamRecovery, ForgedSynAheadBeforeAnyDataDoesNotHideTheData) {
  const auto messages = MeasurementMessages(6);
  const Bytes stream = Join(messages);
  TcpDirection d(Framed());
  Log log;
  d.OnSegment(Segment(999, {}, 0x12), 0, log);
  d.OnSegment(Segment(999 + 50000, {}, 0x12), 0, log);  // forged, ahead of the real one
  SendRange(d, 1000, stream, 0, stream.size(), 200, log);
  EXPECT_EQ(log.messages, messages);
}

TEST(StreamRecovery, StreamFollowsContiguousSegmentsFarAwayOnlyWhenNothingContinuesItsPlace) {
  // A long loss (or ports reused without a close seen): a run of segments
  // that continue each other far away moves the stream there, all of them
  // delivered, once nothing captured continues the old position.
  const Bytes m = MessageBuilder::Answer(7, 0).Build();
  const std::uint32_t far = 100 + (8u << 20);
  struct Case {
    const char* name;
    std::size_t run;        // segments far away, contiguous
    bool old_continues;     // then one at the old position
    std::size_t dropped;
    std::size_t messages;   // in all, with the one before the run
  };
  const Case cases[] = {
      {"a run as long as moves at once", TcpDirection::kStrayRunToMove, false, 0, 1 + TcpDirection::kStrayRunToMove},
      {"a shorter run, then the end of the direction", TcpDirection::kStrayRunToFollow, false, 0,
       1 + TcpDirection::kStrayRunToFollow},
      {"too short a run to move", TcpDirection::kStrayRunToFollow - 1, false, TcpDirection::kStrayRunToFollow - 1, 1},
      {"a run, then the old position continues", TcpDirection::kStrayRunToMove - 1, true,
       TcpDirection::kStrayRunToMove - 1, 2},
  };
  for (const Case& c : cases) {
    TcpDirection d(Framed());
    Log log;
    d.OnSegment(Segment(99, {}, 0x12), 0, log);
    d.OnSegment(Segment(100, m), 0, log);
    for (std::uint32_t i = 0; i < c.run; ++i) d.OnSegment(Segment(far + 16 * i, m), 0, log);
    if (c.old_continues) d.OnSegment(Segment(116, m), 0, log);
    d.Flush(log, StreamEnd::CaptureEnded);
    EXPECT_EQ(static_cast<std::size_t>(log.dropped), c.dropped) << c.name;
    EXPECT_EQ(log.messages.size(), c.messages) << c.name;
    EXPECT_TRUE(log.gaps.empty()) << c.name;
  }
}

TEST(StreamRecovery, APlaceLeftAndNeverContinuedReportsWhatItHeld) {
  const Bytes m = MessageBuilder::Answer(7, 0).Build();
  TcpDirection d(Framed());
  Log log;
  d.OnSegment(Segment(99, {}, 0x12), 0, log);
  d.OnSegment(Segment(100, std::span(m).first(7)), 0, log);  // part of a message
  for (std::uint32_t i = 0; i < TcpDirection::kStrayRunToMove; ++i)
    d.OnSegment(Segment(100 + (8u << 20) + 16 * i, m), 0, log);
  d.Flush(log, StreamEnd::CaptureEnded);
  EXPECT_EQ(log.messages.size(), TcpDirection::kStrayRunToMove);
  EXPECT_EQ(log.events.back(), "dropped 7");
}

TEST(StreamRecovery, TheStreamThatContinuesWinsBackItsPlace) {
  // A run of forged segments long enough to move the stream, in the middle
  // of a message: the genuine stream continues where it was and takes its
  // place back with the partial message it held; only the forgery is lost.
  const auto messages = MeasurementMessages(40);
  const Bytes stream = Join(messages);
  const Bytes forged = MessageBuilder::Answer(8, 0).Build();
  const std::uint32_t isn = 70000;
  for (std::size_t run : {TcpDirection::kStrayRunToMove, std::size_t{33}}) {
    TcpDirection d(Framed());
    Log log;
    d.OnSegment(Segment(isn - 1, {}, 0x12), 0, log);
    const std::size_t half = stream.size() / 2 + 7;  // not on a message boundary
    SendRange(d, isn, stream, 0, half, 100, log);
    for (std::uint32_t i = 0; i < run; ++i)
      d.OnSegment(Segment(isn + (2u << 20) + 16 * i, forged), 0, log);
    SendRange(d, isn, stream, half, stream.size(), 100, log);
    d.Flush(log, StreamEnd::CaptureEnded);
    std::vector<Bytes> genuine;
    for (const Bytes& b : log.messages)
      if (b != forged) genuine.push_back(b);
    EXPECT_EQ(genuine, messages) << run;
    EXPECT_TRUE(log.gaps.empty()) << run;
  }
}

// ---- The flow table ---------------------------------------------------------

TEST(FlowTable, PeerAckDeclaresTheGapAfterItsGrace) {
  const Bytes answer = MessageBuilder::Answer(7, 0).Build();
  const Bytes command = MessageBuilder::Command(1).Build();
  FlowTable table(Framed());
  Log log;
  table.OnSegment(Segment(999, {}, 0x12), 0, log);
  table.OnSegment(Segment(1000, answer), 1, log);
  // 16 bytes lost; two answers wait behind the hole.
  table.OnSegment(Segment(1032, answer), 2, log);
  table.OnSegment(Segment(1048, answer), 3, log);
  EXPECT_EQ(log.events, (std::vector<std::string>{"S16"}));
  // The client acknowledges bytes the capture never saw: lost for good,
  // unless they were only captured late. They were not: once the hole has
  // been known for the grace's frames, it is a gap.
  table.OnSegment(ClientSegment(5000, 1064, command), 4, log);
  EXPECT_EQ(log.events, (std::vector<std::string>{"S16", "C12"}));
  for (std::uint32_t i = 0; i + 3 < TcpDirection::kAckGraceFrames; ++i)
    table.OnSegment(ClientSegment(5012, 1064, {}), 5 + i, log);
  EXPECT_EQ(log.events, (std::vector<std::string>{"S16", "C12"}));
  table.OnSegment(ClientSegment(5012, 1064, {}), 20, log);
  EXPECT_EQ(log.events, (std::vector<std::string>{"S16", "C12", "gap 16/0", "S16", "S16"}));
  // An acknowledgement of the FIN is no gap.
  table.OnSegment(Segment(1064, {}, 0x11), 21, log);
  table.OnSegment(ClientSegment(5012, 1065, {}), 22, log);
  table.Finish(log);
  EXPECT_EQ(log.gaps.size(), 1u);
}

// A caller that keeps each connection's directions for the table (as the
// connection tracker does) gets what a caller that leaves the look-ups to
// the table gets: the same messages of the same directions, evictions and
// ends, through records forgotten while their directions stay, directions
// evicted while their records stay, and a connection from an endpoint to
// itself.
TEST(FlowTable, DirectionsKeptByTheCallerAreTheDirectionsOfTheKeys) {
  struct FlowLog : Log {
    void OnMessage(const StreamPlace& at, std::span<const std::uint8_t> m, std::span<const std::uint64_t> f) override {
      Log::OnMessage(at, m, f);
      events.back() += "@" + std::to_string(at.flow->source_port) + ">" + std::to_string(at.flow->destination_port);
    }
  };
  struct Sent {
    TcpSegment segment;
    Bytes bytes;
  };
  std::vector<Sent> script;
  std::mt19937 random(7);
  std::uint32_t client_seq[8] = {}, server_seq[8] = {};
  for (int step = 0; step < 2000; ++step) {
    const int c = static_cast<int>(random() % 8);  // 7: the endpoint talking to itself
    const bool from_client = random() % 2 == 0;
    Sent sent;
    sent.bytes = from_client ? MessageBuilder::Command(1 + c).Build() : MessageBuilder::Answer(1 + c, 0).Build();
    TcpSegment& s = sent.segment;
    s.source_address = IpAddress::V4({10, 0, 0, static_cast<std::uint8_t>(c)});
    s.destination_address = IpAddress::V4({192, 168, 1, 5});
    s.source_port = static_cast<std::uint16_t>(5000 + c);
    s.destination_port = 700;
    if (c == 7) {
      s.destination_address = s.source_address;
      s.destination_port = s.source_port;
    } else if (!from_client) {
      std::swap(s.source_address, s.destination_address);
      std::swap(s.source_port, s.destination_port);
    }
    s.acknowledgement = 1000 + (from_client ? server_seq[c] : client_seq[c]);
    s.flags = 0x18;
    // In two segments: a direction that lost its state between them loses the message.
    std::uint32_t& seq = from_client || c == 7 ? client_seq[c] : server_seq[c];
    const Bytes message = sent.bytes;
    for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{0, 5}, {5, message.size()}}) {
      sent.bytes.assign(message.begin() + static_cast<std::ptrdiff_t>(from),
                        message.begin() + static_cast<std::ptrdiff_t>(to));
      s.sequence = 1000 + seq;
      seq += static_cast<std::uint32_t>(sent.bytes.size());
      script.push_back(sent);
    }
  }
  // Fewer than the 15 directions: evictions throughout, of most directions
  // before their next segment, or of some.
  for (const std::size_t bound : {6, 12}) {
  FlowLimits limits;
  limits.max_directions = bound;
  auto run = [&](bool keep_slots) {
    FlowTable table(Framed(), limits);
    FlowLog log;
    // The caller's records, under the key of both directions.
    using Address = std::array<std::uint8_t, 16>;
    std::map<std::tuple<Address, std::uint16_t, Address, std::uint16_t>, DirectionSlots> records;
    for (std::size_t i = 0; i < script.size(); ++i) {
      TcpSegment s = script[i].segment;
      s.payload = script[i].bytes;
      s.payload_length = script[i].bytes.size();
      if (!keep_slots) {
        table.OnSegment(s, static_cast<std::int64_t>(i), log, i + 1);
        continue;
      }
      const bool forward = std::tie(s.source_address.bytes, s.source_port) <=
                           std::tie(s.destination_address.bytes, s.destination_port);
      const auto key = forward ? std::tuple(s.source_address.bytes, s.source_port, s.destination_address.bytes,
                                            s.destination_port)
                               : std::tuple(s.destination_address.bytes, s.destination_port, s.source_address.bytes,
                                            s.source_port);
      DirectionSlots& slots = records[key];
      table.OnSegment(s, static_cast<std::int64_t>(i), log, i + 1, &slots, forward ? 0 : 1);
      if (i % 13 == 0) {  // the record is forgotten; its directions stay
        FlowTable::Detach(slots);
        records.erase(key);
      }
    }
    table.Finish(log);
    EXPECT_GT(table.evictions(), 100u) << bound;
    return log.events;
  };
  const std::vector<std::string> looked_up = run(false);
  EXPECT_EQ(run(true), looked_up) << bound;
  }
}

TEST(FlowTable, BytesCapturedAfterTheirAckFillTheirPlace) {
  // Frame orders a capture with several queues or taps records: the
  // acknowledgement first, its data within the grace.
  const Bytes a = MessageBuilder::Answer(7, 0).Build();
  const Bytes b = MessageBuilder::Answer(8, 0).Build();
  const Bytes command = MessageBuilder::Command(1).Build();
  using Step = std::function<void(FlowTable&, Log&)>;
  const auto server = [](std::uint32_t seq, const Bytes& bytes) -> Step {
    return [seq, &bytes](FlowTable& t, Log& l) { t.OnSegment(Segment(seq, bytes), 10, l); };
  };
  const auto client = [](std::uint32_t ack, const Bytes& bytes) -> Step {
    return [ack, &bytes](FlowTable& t, Log& l) { t.OnSegment(ClientSegment(5000, ack, bytes), 10, l); };
  };
  const Bytes none;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    long answers;  // 16-byte answers decoded in all
  };
  // The grace counts the frames of the connection since the first segment
  // captured beyond the hole.
  const auto within_grace = [&](std::size_t more) {
    std::vector<Step> steps = {server(1032, a), client(1048, none)};
    for (std::size_t i = 0; i < more; ++i) steps.push_back(client(1048, none));
    steps.push_back(server(1016, b));
    return steps;
  };
  // An acknowledgement with nothing captured beyond the hole moves nothing,
  // however long its data takes.
  std::vector<Step> ack_alone = {client(1032, none)};
  for (int i = 0; i < 500; ++i) ack_alone.push_back(client(1032, none));
  ack_alone.push_back(server(1016, b));
  const Case cases[] = {
      {"ack, data", {client(1032, none), server(1016, b)}, 2},
      {"ack, the other direction's data, data", {client(1032, none), client(1032, command), server(1016, b)}, 2},
      {"ack of two segments, both swapped", {client(1048, none), server(1032, a), server(1016, b)}, 3},
      {"ack, the later segment, then the missing one", {server(1032, a), client(1048, none), server(1016, b)}, 3},
      {"the later segment, ack, more frames, the missing one last in the grace",
       within_grace(TcpDirection::kAckGraceFrames - 2), 3},
      {"ack alone, 500 more frames, its data", ack_alone, 2},
  };
  for (const Case& c : cases) {
    FlowTable table(Framed());
    Log log;
    table.OnSegment(Segment(999, {}, 0x12), 0, log);
    table.OnSegment(Segment(1000, a), 1, log);
    for (const Step& step : c.steps) step(table, log);
    EXPECT_EQ(table.AckedHoleDeadline(), std::nullopt) << c.name << ": nothing waits any more";
    table.Finish(log);
    EXPECT_TRUE(log.gaps.empty()) << c.name;
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "S16"), c.answers) << c.name;
  }
}

// The events of connections, in `order`, each missing 16 * (k + 1) bytes
// before one answer: its gap, then the answer.
std::vector<std::string> GapsOf(std::span<const int> order) {
  std::vector<std::string> events;
  for (const int k : order) {
    events.push_back("gap " + std::to_string(16 * (k + 1)) + "/0");
    events.push_back("S16");
  }
  return events;
}

// Many connections whose acknowledged holes wait at once: each is declared
// when its own grace ends, in the order the graces end (not the order of the
// connections' keys or of the hash), and the next deadline is always the
// earliest one still waiting.
TEST(FlowTable, AckedHolesAreDeclaredInTheOrderTheirGraceEnds) {
  const Bytes answer = MessageBuilder::Answer(7, 0).Build();
  FlowTable table(Framed());
  Log log;
  // Connection k misses 16 * (k + 1) bytes; their graces begin in this order.
  const int order[] = {3, 0, 4, 1, 2};
  std::int64_t now = 0;
  for (const int k : order) {
    const auto port = static_cast<std::uint16_t>(51000 + k);
    const auto to = [&](TcpSegment seg) {
      seg.destination_port = port;
      return seg;
    };
    const std::uint32_t beyond = 1016 + 16 * static_cast<std::uint32_t>(k + 1);
    table.OnSegment(to(Segment(999, {}, 0x12)), now, log);
    table.OnSegment(to(Segment(1000, answer)), now, log);
    table.OnSegment(to(Segment(beyond, answer)), now, log);  // the grace runs from here
    TcpSegment ack = ClientSegment(5000, beyond + 16, {});
    ack.source_port = port;
    table.OnSegment(ack, now, log);
    now += 1000;
  }
  log.events.clear();
  EXPECT_EQ(table.AckedHoleDeadline(), TcpDirection::kAckGraceTime);
  for (int i = 0; i < 5; ++i) {
    table.Tick(i * 1000 + TcpDirection::kAckGraceTime, log);
    const auto next = table.AckedHoleDeadline();
    if (i < 4) EXPECT_EQ(next, (i + 1) * 1000 + TcpDirection::kAckGraceTime);
    else EXPECT_EQ(next, std::nullopt);
  }
  EXPECT_EQ(log.events, GapsOf(order));
}

// A hole given up because too many bytes wait behind it: the acknowledged
// hole behind it waits out a grace of its own, from the first segment
// captured beyond it, not the rest of the first hole's.
TEST(FlowTable, AHoleBehindOneGivenUpForItsBytesHasItsOwnGrace) {
  const Bytes answer = MessageBuilder::Answer(7, 0).Build();
  Bytes segment;
  for (int i = 0; i < 4000; ++i) segment.insert(segment.end(), answer.begin(), answer.end());  // 64,000 bytes
  const auto at = [&](int n) { return 1000 + static_cast<std::uint32_t>(n - 1) * 64000; };  // segment n
  FlowTable table(Framed());
  Log log;
  table.OnSegment(Segment(999, {}, 0x12), 0, log);
  // Segment 1 is lost; 2 and 3 wait behind it, and the client's
  // acknowledgement of all eleven is captured before most of them.
  table.OnSegment(Segment(at(2), segment), 10, log);
  table.OnSegment(Segment(at(3), segment), 10, log);
  for (int i = 0; i < 11; ++i) table.OnSegment(ClientSegment(5000, at(12), {}), 10, log);
  // Segment 4 comes late; 5 to 11 bring more than 512 KiB behind the first
  // hole, which is given up for it.
  for (int n = 5; n <= 11; ++n) table.OnSegment(Segment(at(n), segment), 10, log);
  EXPECT_EQ(log.gaps, (std::vector<std::uint64_t>{64000}));
  // 56 frames after segment 5 (but 69 after segment 2), segment 4 fills its place.
  for (int i = 0; i < 50; ++i) table.OnSegment(ClientSegment(5000, at(12), {}), 10, log);
  table.OnSegment(Segment(at(4), segment), 10, log);
  table.Finish(log);
  EXPECT_EQ(log.gaps, (std::vector<std::uint64_t>{64000}));
  EXPECT_EQ(log.dropped, 0u);
  EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "S16"), 10 * 4000);
  // In stream order: every answer of segments 2 to 11 after the one gap.
  const auto gap = std::find(log.events.begin(), log.events.end(), "gap 64000/0");
  EXPECT_EQ(gap, log.events.begin());
}

TEST(FlowTable, AckedHoleIsDeclaredWhenTheGraceTimeIsOver) {
  // No more frames of the connection: the capture time other connections
  // bring, or a quiet live capture's clock, ends the grace.
  const Bytes answer = MessageBuilder::Answer(7, 0).Build();
  FlowTable table(Framed());
  Log log;
  table.OnSegment(Segment(999, {}, 0x12), 0, log);
  table.OnSegment(Segment(1000, answer), 0, log);
  table.OnSegment(Segment(1032, answer), 1000, log);        // waits behind 16 missing bytes
  EXPECT_EQ(table.AckedHoleDeadline(), std::nullopt);
  table.OnSegment(ClientSegment(5000, 1048, {}), 2000, log);  // acknowledged: the grace runs from 1000
  // A quiet live capture wakes then (to tick the table).
  EXPECT_EQ(table.AckedHoleDeadline(), 1000 + TcpDirection::kAckGraceTime);
  TcpSegment other = Segment(99, {}, 0x12);
  other.destination_port = 51001;
  table.OnSegment(other, 1000 + TcpDirection::kAckGraceTime - 1, log);
  EXPECT_EQ(log.events, (std::vector<std::string>{"S16"}));
  table.Tick(1000 + TcpDirection::kAckGraceTime, log);
  EXPECT_EQ(log.events, (std::vector<std::string>{"S16", "gap 16/0", "S16"}));
  EXPECT_EQ(table.AckedHoleDeadline(), std::nullopt);
  // The data captured after that is not dropped: its hole was given up, so
  // it is decoded on its own, once.
  table.OnSegment(Segment(1016, answer), 100'000, log);
  table.OnSegment(Segment(1016, answer), 100'001, log);
  table.Finish(log);
  EXPECT_EQ(log.events, (std::vector<std::string>{"S16", "gap 16/0", "S16", "S16"}));
}

TEST(FlowTable, HoleKnownLongBeforeItsAckIsDeclaredAtOnce) {
  // The segments behind the hole came the grace's frames before the
  // acknowledgement: the bytes missing, sent before them, would have come by now.
  const Bytes answer = MessageBuilder::Answer(7, 0).Build();
  FlowTable table(Framed());
  Log log;
  table.OnSegment(Segment(999, {}, 0x12), 0, log);
  table.OnSegment(Segment(1000, answer), 0, log);
  std::uint32_t seq = 1032;
  for (std::uint64_t i = 0; i < TcpDirection::kAckGraceFrames; ++i, seq += 16) table.OnSegment(Segment(seq, answer), 0, log);
  EXPECT_EQ(log.events, (std::vector<std::string>{"S16"}));
  table.OnSegment(ClientSegment(5000, 1032, {}), 0, log);
  EXPECT_EQ(log.gaps, (std::vector<std::uint64_t>{16}));
  EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "S16"), 1 + TcpDirection::kAckGraceFrames);
}

// A table as a live capture keeps it: a hole waits at most a second.
FlowTable LiveTable() {
  FlowLimits limits;
  limits.max_hole_wait = 1'000'000;
  return FlowTable(Framed(), limits);
}

TEST(FlowTable, HoleWaitsAtMostTheTimeBound) {
  const Bytes answer = MessageBuilder::Answer(7, 0).Build();
  FlowTable table = LiveTable();
  Log log;
  table.OnSegment(Segment(999, {}, 0x12), 0, log);
  table.OnSegment(Segment(1016, answer), 100'000, log);  // bytes 1000..1016 missing
  table.Tick(900'000, log);
  EXPECT_TRUE(log.events.empty());
  table.Tick(1'100'000, log);
  EXPECT_EQ(log.events, (std::vector<std::string>{"gap 16/0", "S16"}));
}

// Bytes that come after their hole was given up: whole messages in them are
// decoded where they come, once; the rest is reported with its byte count;
// bytes that were delivered before are a plain retransmission.
TEST(FlowTable, BytesCapturedAfterTheirHoleWasGivenUpAreDecodedOnTheirOwn) {
  const Bytes answer = MessageBuilder::Answer(7, 0).Build();
  const Bytes two = Concat({answer, MessageBuilder::Answer(8, 0).Build()});  // bytes 1016..1048
  const Bytes three = Concat({two, answer});                                 // and 1048..1064, delivered
  struct Case {
    const char* name;
    std::uint32_t sequence;
    std::span<const std::uint8_t> bytes;
    std::vector<std::string> after;  // the events the late segment adds
  };
  const Case cases[] = {
      {"both lost answers", 1016, two, {"S16", "S16"}},
      {"the second lost answer", 1032, std::span(two).subspan(16), {"S16"}},
      {"half an answer", 1016, std::span(two).first(8), {"dropped 8"}},
      // Nothing after the first answer confirms its head: not decoded.
      {"an answer and a half", 1016, std::span(two).first(24), {"dropped 24"}},
      {"a retransmission of bytes delivered", 1000, answer, {}},
      {"the lost answers and the one after them", 1016, three, {"S16", "S16"}},
  };
  for (const Case& c : cases) {
    FlowTable table(Framed());
    Log log;
    table.OnSegment(Segment(999, {}, 0x12), 0, log);
    table.OnSegment(Segment(1000, answer), 0, log);
    table.OnSegment(Segment(1048, answer), 1000, log);          // 32 bytes missing before it
    table.OnSegment(ClientSegment(5000, 1064, {}), 2000, log);  // acknowledged
    table.Tick(1000 + TcpDirection::kAckGraceTime, log);        // and given up
    ASSERT_EQ(log.events, (std::vector<std::string>{"S16", "gap 32/0", "S16"})) << c.name;
    const Bytes late(c.bytes.begin(), c.bytes.end());
    table.OnSegment(Segment(c.sequence, late), 100'000, log);
    table.OnSegment(Segment(c.sequence, late), 100'001, log);  // and again: nothing more
    table.Finish(log);
    std::vector<std::string> expected = {"S16", "gap 32/0", "S16"};
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(log.events, expected) << c.name;
  }
}

// A hole that filled leaves the direction's list of holes; a later hole in
// the same direction is waited for by the same bound.
TEST(FlowTable, EveryHoleOfADirectionWaitsAtMostTheTimeBound) {
  const Bytes answer = MessageBuilder::Answer(7, 0).Build();
  FlowTable table = LiveTable();
  Log log;
  table.OnSegment(Segment(999, {}, 0x12), 0, log);
  table.OnSegment(Segment(1016, answer), 100'000, log);  // bytes 1000..1016 late
  table.OnSegment(Segment(1000, answer), 200'000, log);  // and here they are
  EXPECT_EQ(log.events, (std::vector<std::string>{"S16", "S16"}));
  table.OnSegment(Segment(1048, answer), 300'000, log);  // bytes 1032..1048 missing
  table.Tick(1'200'000, log);
  EXPECT_EQ(log.events.size(), 2u);
  table.Tick(1'400'000, log);
  EXPECT_EQ(log.events, (std::vector<std::string>{"S16", "S16", "gap 16/0", "S16"}));
  // And a third one, after the second was given up.
  table.OnSegment(Segment(1080, answer), 1'500'000, log);  // bytes 1064..1080 missing
  table.Tick(2'600'000, log);
  EXPECT_EQ(log.events, (std::vector<std::string>{"S16", "S16", "gap 16/0", "S16", "gap 16/0", "S16"}));
}

// Holes of several connections that are due at one tick are given up in the
// order they began to wait, whatever their keys.
TEST(FlowTable, HolesDueTogetherAreGivenUpInTheOrderTheyBeganToWait) {
  const Bytes answer = MessageBuilder::Answer(7, 0).Build();
  FlowTable table = LiveTable();
  Log log;
  // Connection k misses 16 * (k + 1) bytes; their holes open in this order.
  const int order[] = {2, 0, 3, 1};
  std::int64_t now = 0;
  for (const int k : order) {
    TcpSegment syn = Segment(999, {}, 0x12);
    syn.destination_port = static_cast<std::uint16_t>(51000 + k);
    table.OnSegment(syn, now, log);
    TcpSegment data = Segment(1000 + 16 * static_cast<std::uint32_t>(k + 1), answer);
    data.destination_port = syn.destination_port;
    table.OnSegment(data, now + 10, log);
    now += 1000;
  }
  table.Tick(2'000'000, log);
  EXPECT_EQ(log.events, GapsOf(order));
}

// A connection from client `i`: SYN, a partial message, nothing more.
void OpenWithPartial(FlowTable& table, int i, std::int64_t now, Log& log, std::size_t held = 40) {
  static const Bytes big = MessageBuilder::Answer(42, 0).Zeros(984).Build();
  TcpSegment syn = Segment(0, {}, 0x12);
  syn.destination_address = IpAddress::V4({10, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
  table.OnSegment(syn, now, log);
  TcpSegment data = syn;
  data.flags = 0x18;
  data.sequence = 1;
  data.payload = std::span(big).first(held);
  data.payload_length = held;
  table.OnSegment(data, now, log);
}

TEST(FlowTable, CapEvictsTheLongestIdleFirst) {
  FlowLimits limits;
  limits.max_directions = 4;
  FlowTable table(Framed(), limits, FlowKeyHash{});
  Log log;
  for (int i = 0; i < 6; ++i) OpenWithPartial(table, i, i * 1000, log);
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(table.evictions(), 2u);
  // The first two connections went, each reporting the message it held.
  EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "unfinished 3 40"), 2);
  TcpSegment first = Segment(0, {});
  first.destination_address = IpAddress::V4({10, 0, 0, 0});
  EXPECT_EQ(table.Find(KeyOf(first)), nullptr);
  first.destination_address = IpAddress::V4({10, 0, 0, 5});
  EXPECT_NE(table.Find(KeyOf(first)), nullptr);
}

TcpSegment ToClient(int i, std::uint8_t flags) {
  TcpSegment t = Segment(0, {}, flags);
  t.destination_address = IpAddress::V4({10, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
  return t;
}

TEST(FlowTable, FullTableEvictsWhatCostsNothingFirst) {
  // Directions that never carried data (a SYN flood) go first, then one
  // that holds no bytes, and only then the least recently seen.
  FlowLimits limits;
  limits.max_directions = 4;
  FlowTable table(Framed(), limits, FlowKeyHash{});
  Log log;
  OpenWithPartial(table, 0, 0, log);        // holds 40 bytes of a message
  OpenWithPartial(table, 1, 1, log, 1000);  // carried a whole message, holds nothing
  for (int i = 2; i < 50; ++i) table.OnSegment(ToClient(i, 0x02), 2 + i, log);  // SYN only
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(table.evictions(), 46u);
  EXPECT_NE(table.Find(KeyOf(ToClient(0, 0x18))), nullptr);
  EXPECT_NE(table.Find(KeyOf(ToClient(1, 0x18))), nullptr);
  EXPECT_EQ(table.Find(KeyOf(ToClient(2, 0x02))), nullptr);
  // Two directions that hold data take the places of the SYNs, and a third
  // one the place of the direction that holds nothing.
  for (int i = 100; i < 103; ++i) OpenWithPartial(table, i, 100 + i, log);
  EXPECT_NE(table.Find(KeyOf(ToClient(0, 0x18))), nullptr);
  EXPECT_EQ(table.Find(KeyOf(ToClient(1, 0x18))), nullptr);
  EXPECT_EQ(std::count_if(log.events.begin(), log.events.end(),
                          [](const std::string& e) { return e.rfind("unfinished", 0) == 0; }),
            0);
  // Only when every direction holds data does the least recently seen go, with its message.
  OpenWithPartial(table, 103, 203, log);
  EXPECT_EQ(table.Find(KeyOf(ToClient(0, 0x18))), nullptr);
  EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "unfinished 3 40"), 1);
}

TEST(FlowTable, IdleAndClosedDirectionsLeave) {
  FlowLimits limits;
  limits.idle_timeout = 60'000'000;
  limits.close_linger = 2'000'000;
  FlowTable table(Framed(), limits);
  Log log;
  OpenWithPartial(table, 1, 0, log);
  OpenWithPartial(table, 2, 30'000'000, log);
  EXPECT_EQ(table.size(), 2u);
  // A closed connection: FIN both ways.
  const Bytes answer = MessageBuilder::Answer(7, 0).Build();
  table.OnSegment(Segment(99, {}, 0x12), 40'000'000, log);
  table.OnSegment(ClientSegment(499, 100, {}), 40'000'000, log);
  table.OnSegment(Segment(100, answer, 0x19), 40'000'000, log);
  TcpSegment client_fin = ClientSegment(500, 117, {});
  client_fin.flags = 0x11;
  table.OnSegment(client_fin, 40'000'001, log);
  EXPECT_EQ(table.size(), 4u);
  table.Tick(41'000'000, log);
  EXPECT_EQ(table.size(), 4u);  // lingering for late retransmissions
  table.Tick(43'000'000, log);
  EXPECT_EQ(table.size(), 2u);
  table.Tick(61'000'000, log);  // the first connection is idle for a minute
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "unfinished 2 40"), 1);
  table.Tick(91'000'000, log);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.evictions(), 0u);
  EXPECT_EQ(table.bytes_held(), 0u);
}

TEST(FlowTable, BytesHeldAcrossDirectionsAreCapped) {
  FlowLimits limits;
  limits.max_bytes_held = 10'000 + 50 * FlowTable::DirectionFootprint();
  FlowTable table(Framed(), limits);
  Log log;
  for (int i = 0; i < 50; ++i) OpenWithPartial(table, i, i, log, 900);
  EXPECT_LE(table.bytes_held(), limits.max_bytes_held);
  EXPECT_GT(table.evictions(), 0u);
  EXPECT_EQ(table.size(), 50u - table.evictions());
}

TEST(FlowTable, RoomKeptForLongMessagesIsGivenBackBeforeAnyConnectionIsEvicted) {
  FlowLimits limits;
  limits.max_bytes_held = 10'000 + 80 * FlowTable::DirectionFootprint();
  FlowTable table(Framed(), limits);
  Log log;
  // Each connection carries one whole 1000-byte message: it holds no data,
  // only the room that message took.
  for (int i = 0; i < 50; ++i) OpenWithPartial(table, i, i, log, 1000);
  EXPECT_LE(table.bytes_held(), limits.max_bytes_held);
  EXPECT_EQ(table.evictions(), 0u);
  EXPECT_EQ(table.size(), 50u);
  // Partial messages are data: over the cap, the longest idle still goes.
  for (int i = 50; i < 80; ++i) OpenWithPartial(table, i, i, log, 900);
  EXPECT_LE(table.bytes_held(), limits.max_bytes_held);
  EXPECT_GT(table.evictions(), 0u);
}

// The cap is on the memory the table takes: a direction's own state counts
// as well as the bytes it holds, so a flood of connections that hold
// nothing is bounded by it too, the oldest going first.
TEST(FlowTable, TheDirectionsOwnStateCountsTowardsTheCap) {
  FlowLimits limits;
  limits.max_bytes_held = 20 * FlowTable::DirectionFootprint();
  FlowTable table(Framed(), limits);
  Log log;
  for (int i = 0; i < 40; ++i) {
    TcpSegment syn = Segment(0, {}, 0x12);
    syn.destination_address = IpAddress::V4({10, 0, 0, static_cast<std::uint8_t>(i)});
    table.OnSegment(syn, i, log);
  }
  EXPECT_EQ(table.size(), 20u);
  EXPECT_EQ(table.evictions(), 20u);
  EXPECT_EQ(table.bytes_held(), 20 * FlowTable::DirectionFootprint());
  TcpSegment first = Segment(0, {});
  first.destination_address = IpAddress::V4({10, 0, 0, 0});
  EXPECT_EQ(table.Find(KeyOf(first)), nullptr);
}

// A connection stopped inside a long message holds the bytes it carried,
// not the room the message announced.
TEST(FlowTable, APartialMessageHoldsOnlyItsBytes) {
  FlowTable table(Framed());
  Log log;
  OpenWithPartial(table, 0, 0, log, 600);
  EXPECT_EQ(table.bytes_held(), 600 + FlowTable::DirectionFootprint());
}

// Every event, filed under the TCP direction it came from.
struct DirectionLog : StreamEvents {
  void OnMessage(const StreamPlace& at, std::span<const std::uint8_t> m, std::span<const std::uint64_t>) override {
    Add(at, "M" + std::to_string(m.size()) + ":" + std::to_string(m.empty() ? 0 : m.back()));
  }
  void OnFramingProblem(const StreamPlace& at) override { Add(at, "problem"); }
  void OnOverflow(const StreamPlace& at) override { Add(at, "overflow"); }
  void OnGap(const StreamPlace& at, std::uint64_t missing, std::uint64_t skipped) override {
    Add(at, "gap " + std::to_string(missing) + "/" + std::to_string(skipped));
  }
  void OnCutMessage(const StreamPlace& at, std::span<const std::uint8_t> c, std::uint32_t size,
                    std::span<const std::uint64_t>) override {
    Add(at, "cut " + std::to_string(c.size()) + "/" + std::to_string(size));
  }
  void OnSegmentDropped(const StreamPlace& at, std::size_t bytes) override { Add(at, "dropped " + std::to_string(bytes)); }
  void OnUnfinishedMessage(const StreamPlace& at, StreamEnd why, std::size_t held, std::uint32_t) override {
    Add(at, "unfinished " + std::to_string(static_cast<int>(why)) + " " + std::to_string(held));
  }
  // Each event is filed under the direction it names itself.
  void Add(const StreamPlace& at, std::string event) {
    ASSERT_NE(at.flow, nullptr) << event;
    const FlowKey& key = *at.flow;
    const std::string name = std::to_string(key.source_address.version) + " " + AddressText(key.source_address) +
                             ":" + std::to_string(key.source_port) + ">" + AddressText(key.destination_address) +
                             ":" + std::to_string(key.destination_port);
    events[name].push_back(std::move(event));
  }
  std::map<std::string, std::vector<std::string>> events;
};

// The segments of one connection: handshake, a server stream cut at odd
// places with one pair of segments swapped and one segment the capture
// missed (the client's acknowledgement declares it lost), client commands,
// pure acknowledgements, and a close.
std::vector<TcpSegment> Conversation(const IpAddress& server, const IpAddress& client, std::uint16_t client_port,
                                     const Bytes& stream, const Bytes& commands, int variant) {
  const auto make = [&](bool from_server, std::uint32_t seq, std::uint32_t ack, std::span<const std::uint8_t> bytes,
                        std::uint8_t flags) {
    TcpSegment t;
    t.source_address = from_server ? server : client;
    t.destination_address = from_server ? client : server;
    t.source_port = from_server ? 700 : client_port;
    t.destination_port = from_server ? client_port : 700;
    t.sequence = seq;
    t.acknowledgement = ack;
    t.flags = flags;
    t.payload = bytes;
    t.payload_length = bytes.size();
    return t;
  };
  const std::uint32_t server_isn = 1000u + 77u * static_cast<std::uint32_t>(variant);
  const std::uint32_t client_isn = 5000u + 13u * static_cast<std::uint32_t>(variant);
  std::vector<TcpSegment> out;
  out.push_back(make(false, client_isn, 0, {}, 0x02));
  out.push_back(make(true, server_isn, client_isn + 1, {}, 0x12));
  out.push_back(make(false, client_isn + 1, server_isn + 1, {}, 0x10));
  // The server's stream in pieces of varied sizes.
  const std::size_t sizes[] = {1448, 7, 300, 1, 700, 12, 13, 1448, 99};
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  for (std::size_t at = 0, k = static_cast<std::size_t>(variant); at < stream.size(); ++k) {
    const std::size_t n = std::min(sizes[k % std::size(sizes)], stream.size() - at);
    pieces.emplace_back(at, n);
    at += n;
  }
  const std::size_t swapped = 3 + static_cast<std::size_t>(variant) % 4;
  EXPECT_GT(pieces.size(), 20u);
  if (pieces.size() <= 20) return out;
  std::swap(pieces[swapped], pieces[swapped + 1]);
  const std::size_t lost = pieces.size() / 2;
  std::size_t command_at = 0;
  std::uint32_t acked = server_isn + 1;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto [at, n] = pieces[i];
    const std::uint32_t seq = server_isn + 1 + static_cast<std::uint32_t>(at);
    if (i != lost) out.push_back(make(true, seq, client_isn + 1 + static_cast<std::uint32_t>(command_at),
                                      std::span(stream).subspan(at, n), 0x18));
    acked = std::max(acked, seq + static_cast<std::uint32_t>(n));
    if (i % 3 == 2) {
      // The client acknowledges what the server sent, now and then with a command.
      const std::size_t c = i % 2 == 0 && command_at < commands.size() ? std::min<std::size_t>(12, commands.size() - command_at) : 0;
      out.push_back(make(false, client_isn + 1 + static_cast<std::uint32_t>(command_at), acked,
                         std::span(commands).subspan(command_at, c), c > 0 ? 0x18 : 0x10));
      command_at += c;
    }
  }
  const std::uint32_t server_end = server_isn + 1 + static_cast<std::uint32_t>(stream.size());
  const std::uint32_t client_end = client_isn + 1 + static_cast<std::uint32_t>(command_at);
  out.push_back(make(true, server_end, client_end, {}, 0x11));
  out.push_back(make(false, client_end, server_end + 1, {}, 0x11));
  out.push_back(make(true, server_end + 1, client_end + 1, {}, 0x10));
  return out;
}

// The flow table recognises the last segment's conversation without a
// lookup. Whatever order the segments of several connections come in (so
// that the remembered conversation changes at every segment, or seldom),
// each direction sees exactly what it sees when its connection is alone:
// connections that differ only in a port, only in an address, in the IP
// version, and in which end talks.
TEST(FlowTable, InterleavedConnectionsDecodeAsEachAlone) {
  const IpAddress server = IpAddress::V4({192, 168, 1, 5});
  IpAddress server6;
  server6.version = 6;
  server6.bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
  IpAddress client6 = server6;
  client6.bytes[15] = 20;
  // IPv6 addresses whose bytes are those of the IPv4 ones of the first connection.
  IpAddress server_lookalike = server;
  server_lookalike.version = 6;
  IpAddress client_lookalike = IpAddress::V4({192, 168, 1, 20});
  client_lookalike.version = 6;
  Bytes commands;
  for (int i = 0; i < 40; ++i) {
    const Bytes c = MessageBuilder::Command(42).Build();
    commands.insert(commands.end(), c.begin(), c.end());
  }
  const Bytes stream = Join(MeasurementMessages(400));
  std::vector<std::vector<TcpSegment>> connections = {
      Conversation(server, IpAddress::V4({192, 168, 1, 20}), 51000, stream, commands, 0),
      Conversation(server, IpAddress::V4({192, 168, 1, 20}), 51001, stream, commands, 1),  // another port
      Conversation(server, IpAddress::V4({192, 168, 1, 21}), 51000, stream, commands, 2),  // another address
      Conversation(server6, client6, 51000, stream, commands, 3),
      Conversation(server_lookalike, client_lookalike, 51000, stream, commands, 4),
  };
  // A connection whose client port is the server port of another: its
  // segments travel the reverse way of the first connection's keys' ports.
  connections.push_back(Conversation(IpAddress::V4({192, 168, 1, 20}), server, 51000, stream, commands, 5));

  // Each connection alone in its own table.
  std::map<std::string, std::vector<std::string>> alone;
  for (const auto& segments : connections) {
    FlowTable table(Framed());
    DirectionLog log;
    for (const TcpSegment& t : segments) table.OnSegment(t, 1, log);
    table.Finish(log);
    for (auto& [key, events] : log.events) {
      EXPECT_EQ(alone.count(key), 0u) << key;
      alone[key] = events;
    }
  }
  ASSERT_EQ(alone.size(), 2 * connections.size());
  for (const auto& [key, events] : alone) {
    if (key.find(":700>") == std::string::npos) continue;
    // The server's stream: its messages, and the one lost segment declared a gap.
    EXPECT_GT(events.size(), 300u) << key;
    EXPECT_GE(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("gap", 0) == 0; }),
              1)
        << key;
  }

  // All of them in one table, in orders from one segment each in turn to long runs of one.
  for (std::size_t run : {1u, 2u, 3u, 7u, 1000u}) {
    for (bool random_order : {false, true}) {
      std::mt19937 rng(static_cast<unsigned>(run * 2 + random_order));
      std::vector<std::size_t> next(connections.size(), 0);
      std::size_t left = 0;
      for (const auto& segments : connections) left += segments.size();
      FlowTable table(Framed());
      DirectionLog log;
      for (std::size_t c = 0; left > 0;) {
        c = random_order ? rng() % connections.size() : (c + 1) % connections.size();
        for (std::size_t k = 0; k < run && next[c] < connections[c].size(); ++k, --left)
          table.OnSegment(connections[c][next[c]++], 1, log);
      }
      table.Finish(log);
      EXPECT_EQ(log.events, alone) << "runs of " << run << (random_order ? ", random order" : "");
    }
  }
}

TEST(FlowKeyHash, SeededPerRun) {
  FlowKey key;
  key.source_port = 700;
  const FlowKeyHash a = FlowTable::SeededHash();
  const FlowKeyHash b = FlowTable::SeededHash();
  EXPECT_NE(a(key), b(key));
  EXPECT_EQ(a(key), a(key));
  // Keys that differ in one byte spread over the buckets.
  std::set<std::size_t> buckets;
  for (int i = 0; i < 256; ++i) {
    key.source_address.bytes[3] = static_cast<std::uint8_t>(i);
    buckets.insert(a(key) % 1024);
  }
  EXPECT_GT(buckets.size(), 200u);
}

TEST(PacketDecoder, PlausibleHead) {
  const PacketDecoder decoder;
  struct Case {
    std::uint32_t size;
    std::int32_t data_type;
    std::int32_t command_id;
    bool plausible;
  };
  for (Case c : {Case{12, 0, 7, true}, Case{11, 0, 7, false}, Case{30000, 0, 7, true}, Case{30001, 0, 7, false},
                 Case{16, 0, 50, false}, Case{16, 0, 999, false}, Case{16, 0, 1007, true}, Case{36, 7, 0, true},
                 Case{36, 12, 0, false}, Case{36, -1, 0, false}, Case{40, 5000, 0, true}, Case{0, 2, 0, false}}) {
    const Bytes head = MessageBuilder::OfType(c.data_type).I32(c.command_id).PacketSize(static_cast<std::int32_t>(c.size)).Build();
    EXPECT_EQ(decoder.PlausibleHead(std::span(head).first<12>()), c.plausible)
        << c.size << " " << c.data_type << " " << c.command_id;
  }
}

}  // namespace
}  // namespace kesto
