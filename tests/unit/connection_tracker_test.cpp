// The connection index of every segment, as Wireshark's tcp.stream counts
// it, and the steps of each connection's life.
#include "capture/connection_tracker.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kesto {
namespace {

// Feeds hand-made segments to a ConnectionTracker and compares the stream index and life steps
// reported for each, then which connections stay open and which a full table still remembers.
// Segment builds the input, and Observe condenses each result into a Seen. The order of segments
// matters, since indexes are given out as connections open. Apart from kSyn, every flag value here
// carries the ACK bit 0x10: kFin is FIN+ACK, kRst is RST+ACK and kData is PSH+ACK.
constexpr std::uint8_t kSyn = 0x02, kSynAck = 0x12, kAck = 0x10, kFin = 0x11, kRst = 0x14, kData = 0x18;

// A segment between the client port `port` and the server 10.0.0.1:700.
TcpSegment Segment(std::uint16_t port, bool from_client, std::uint8_t flags, std::uint32_t seq) {
  TcpSegment s;
  const IpAddress client = IpAddress::V4({10, 0, 0, 2});
  const IpAddress server = IpAddress::V4({10, 0, 0, 1});
  s.source_address = from_client ? client : server;
  s.destination_address = from_client ? server : client;
  s.source_port = from_client ? port : 700;
  s.destination_port = from_client ? 700 : port;
  s.flags = flags;
  s.sequence = seq;
  return s;
}

struct Seen {
  std::uint64_t stream;
  std::string steps;  // o: opened (O: by its SYN), c: closed, r: reset
  // EXPECT_EQ on vectors of Seen needs this; it compares both the stream and the steps.
  bool operator==(const Seen&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Seen.
// A failure then prints 0:O instead of raw bytes.
void PrintTo(const Seen& s, std::ostream* os) { *os << s.stream << ":" << s.steps; }

Seen Observe(ConnectionTracker& tracker, const TcpSegment& segment) {
  const ConnectionTracker::Step step = tracker.Observe(segment);
  std::string steps;
  // syn_captured is consulted only for a segment that opens a connection. Letters are appended in
  // a fixed order, so the expected strings must keep o or O first, then c, then r.
  if (step.opened) steps += step.syn_captured ? "O" : "o";
  if (step.closed) steps += "c";
  if (step.reset) steps += "r";
  return Seen{step.stream, steps};
}

TEST(ConnectionTracker, NumbersConnectionsAsWiresharkDoes) {
  struct Case {
    const char* name;
    std::vector<TcpSegment> segments;
    std::vector<Seen> expected;
  };
  // Each expected list has one entry per segment. A side's first FIN gives c and its repeat gives
  // nothing, so a full close shows c twice. In the third case the SYN's sequence changes from 100
  // to 77777, which moves the same ports from stream 0 to stream 1.
  const std::vector<Case> cases{
      {"a handshake, data both ways, a FIN from each side",
       {Segment(5000, true, kSyn, 100), Segment(5000, false, kSynAck, 900), Segment(5000, true, kAck, 101),
        Segment(5000, true, kData, 101), Segment(5000, false, kData, 901), Segment(5000, true, kFin, 113),
        Segment(5000, true, kFin, 113), Segment(5000, false, kFin, 917)},
       {{0, "O"}, {0, ""}, {0, ""}, {0, ""}, {0, ""}, {0, "c"}, {0, ""}, {0, "c"}}},
      {"a retransmitted SYN is the same connection",
       {Segment(5000, true, kSyn, 100), Segment(5000, true, kSyn, 100), Segment(5000, false, kSynAck, 900)},
       {{0, "O"}, {0, ""}, {0, ""}}},
      {"a SYN of another sequence number on the same ports is a new connection",
       {Segment(5000, true, kSyn, 100), Segment(5000, true, kFin, 101), Segment(5000, false, kFin, 901),
        Segment(5000, true, kSyn, 77777), Segment(5000, false, kSynAck, 5555), Segment(5000, true, kRst, 77778)},
       {{0, "O"}, {0, "c"}, {0, "c"}, {1, "O"}, {1, ""}, {1, "r"}}},
      {"a connection whose SYN was not captured opens with its first segment, of either side",
       {Segment(5000, false, kData, 900), Segment(5001, true, kSyn, 1), Segment(5000, true, kData, 100),
        Segment(5000, true, kRst, 112), Segment(5000, false, kRst, 901)},
       {{0, "o"}, {1, "O"}, {0, ""}, {0, "r"}, {0, ""}}},
      {"a SYN/ACK first is a connection whose SYN was not captured",
       {Segment(5000, false, kSynAck, 900), Segment(5000, true, kAck, 101)}, {{0, "o"}, {0, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tracker per case restarts the numbering at 0.
    ConnectionTracker tracker;
    std::vector<Seen> seen;
    for (const TcpSegment& s : c.segments) seen.push_back(Observe(tracker, s));
    EXPECT_EQ(seen, c.expected);
    // A flow key and its reverse must lead to the same stream, whichever side sent the segment.
    for (std::size_t i = 0; i < c.segments.size(); ++i)
      EXPECT_EQ(tracker.StreamOf(KeyOf(c.segments[i])), tracker.StreamOf(Reversed(KeyOf(c.segments[i]))));
  }
}

TEST(ConnectionTracker, TheConnectionsStillOpenAreTheWatchedOnesNeitherClosedNorReset) {
  ConnectionTracker tracker;
  for (std::uint16_t port : {5000, 5001, 5002, 5003}) {
    const TcpSegment syn = Segment(port, true, kSyn, 1);
    tracker.Observe(syn);
    if (port != 5003) tracker.Watch(KeyOf(syn), KeyOf(syn));
  }
  // One side's FIN is enough to take a connection off the open list; the client never closes here.
  tracker.Observe(Segment(5000, false, kFin, 9));  // the server closed it
  tracker.Observe(Segment(5001, true, kRst, 2));   // the client reset it
  std::vector<std::uint64_t> open;
  for (const ConnectionTracker::Open& c : tracker.StillOpen()) {
    open.push_back(c.stream);
    // The client key runs from client to server, so its destination is the server port.
    EXPECT_EQ(c.client.destination_port, 700);
  }
  EXPECT_EQ(open, (std::vector<std::uint64_t>{2}));  // 5003 is open too, but not watched
}

TEST(ConnectionTracker, RemembersABoundedNumberOfConnections) {
  ConnectionTracker tracker;
  const std::size_t n = ConnectionTracker::kMaxConnections + 10;
  for (std::size_t i = 0; i < n; ++i) {
    TcpSegment s = Segment(static_cast<std::uint16_t>(i % 60000 + 1000), true, kSyn, 1);
    // Ports repeat every 60000 connections, so the address has to change with them: i = 60000 is
    // port 1000 again, but from 10.0.1.2.
    s.source_address.bytes[2] = static_cast<std::uint8_t>(i / 60000);
    tracker.Observe(s);
  }
  EXPECT_EQ(tracker.size(), ConnectionTracker::kMaxConnections);
  // The first one was forgotten: its next segment is a new connection.
  EXPECT_EQ(Observe(tracker, Segment(1000, true, kData, 2)), (Seen{n, "o"}));
}

// Connections forgotten by the hundred thousand while others are seen again:
// every one still remembered is found under its own index in either
// direction, every one forgotten nowhere, and the one seen throughout stays.
TEST(ConnectionTracker, FindsEveryConnectionRememberedWhileOthersAreForgotten) {
  ConnectionTracker tracker;
  const std::size_t n = 3 * ConnectionTracker::kMaxConnections;
  auto client = [](std::size_t i) {
    TcpSegment s = Segment(static_cast<std::uint16_t>(i % 60000 + 1000), true, kSyn, 1);
    s.source_address.bytes[2] = static_cast<std::uint8_t>(i / 60000);
    return s;
  };
  for (std::size_t i = 0; i < n; ++i) {
    // This also guards connection 0: had it been forgotten, its repeated SYN below would open a
    // new connection, use up an index and put later ones out of step with i. The interval of 1000
    // must stay below kMaxConnections for it to survive.
    EXPECT_EQ(tracker.Observe(client(i)).stream, i);
    if (i % 1000 == 0) tracker.Observe(client(0));  // seen again: never the least recent
  }
  EXPECT_EQ(tracker.size(), ConnectionTracker::kMaxConnections);
  auto stream_of = [&](std::size_t i, bool from_server) {
    const FlowKey key = KeyOf(client(i));
    return tracker.StreamOf(from_server ? Reversed(key) : key);
  };
  EXPECT_EQ(stream_of(0, false), 0u);
  std::size_t found = 0;
  // Starts at 1 because StreamOf gives 0 for a forgotten connection, which is also the index of
  // connection 0.
  for (std::size_t i = 1; i < n; ++i) {
    // Connection 0 holds one place, leaving kMaxConnections - 1 for the latest others. With room
    // for 4 and n = 12, those would be 9, 10 and 11.
    const bool remembered = i >= n - ConnectionTracker::kMaxConnections + 1;
    const std::uint64_t expected = remembered ? i : 0;
    ASSERT_EQ(stream_of(i, false), expected) << i;
    ASSERT_EQ(stream_of(i, true), expected) << i;
    found += remembered;
  }
  // The added 1 is connection 0, which the loop skips.
  EXPECT_EQ(found + 1, ConnectionTracker::kMaxConnections);
}

}  // namespace
}  // namespace kesto
