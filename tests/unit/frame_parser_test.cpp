/*
 * Builds whole Ethernet frames around one TCP segment, damages or rewraps them, and checks what
 * ParseFrame takes or rejects. Frame makes IPv4 and Frame6 IPv6, and the tests then patch bytes at
 * fixed offsets: the IP header starts at 14, and without options or extensions the TCP header
 * starts at 34 or 54 and the payload at 54 or 74. Other link types are made by dropping the first
 * 14 bytes and putting another header, or none, in front. An empty result means the frame was
 * rejected.
 */
#include "capture/frame_parser.h"

#include <gtest/gtest.h>

#include "capture_builder/capture_builder.h"

namespace kesto {
namespace {

using builder::Bytes;

// The two ends differ in address and port, so a parser that swaps source and destination fails.
const builder::Endpoint kA{{10, 1, 2, 3}, 40000};
const builder::Endpoint kB{{10, 9, 8, 7}, 700};

// The options must fill whole 4-byte words, because the TCP data offset counts in words. Payload
// and options are borrowed until the frame is built; the returned bytes are the caller's own.
Bytes Frame(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> options = {}) {
  builder::SegmentFields segment;
  segment.source = kA;
  segment.destination = kB;
  // Four different bytes, so a wrong byte order shows.
  segment.sequence = 0x01020304;
  segment.tcp_options = options;
  segment.payload = payload;
  return builder::BuildTcpFrame(segment);
}

TEST(FrameParser, TakesHeaderLengthsFromTheHeaders) {
  const std::uint8_t payload[5] = {1, 2, 3, 4, 5};
  // 40 is the most a TCP header can hold: the data offset ends at 15 words, 60 bytes, and 20 of
  // them are the fixed part. Assuming 20 bytes would put the options into the payload.
  for (std::size_t option_bytes : {0u, 4u, 12u, 40u}) {
    const Bytes options(option_bytes, 1);  // NOPs
    const Bytes frame = Frame(payload, options);
    const auto s = ParseFrame(frame, kLinkEthernet);
    ASSERT_TRUE(s) << option_bytes;
    EXPECT_EQ(s->source_port, 40000);
    EXPECT_EQ(s->destination_port, 700);
    EXPECT_EQ(s->sequence, 0x01020304u);
    EXPECT_EQ(Bytes(s->payload.begin(), s->payload.end()), Bytes(payload, payload + 5)) << option_bytes;
    EXPECT_EQ(s->source_address, IpAddress::V4(kA.address));
  }
}

// The headers take 14 + 20 + 20 = 54 bytes, so 6 bytes of padding follow. The IP total length of
// 40 is what shows that they are not payload.
TEST(FrameParser, PaddingIsNotPayload) {
  const Bytes frame = Frame({});  // padded to 60 bytes
  ASSERT_EQ(frame.size(), 60u);
  const auto s = ParseFrame(frame, kLinkEthernet);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->payload.empty());
}

TEST(FrameParser, IpOptionsMoveTheTcpHeader) {
  const std::uint8_t payload[3] = {7, 8, 9};
  Bytes frame = Frame(payload);
  // Insert 4 bytes of IPv4 options (IHL 6) and fix the lengths.
  frame.insert(frame.begin() + 34, {1, 1, 1, 0});
  // Version 4 with a header of 6 words, 24 bytes. The total length has to grow from 43 to 47 as
  // well: with 43, the two headers of 24 and 20 bytes would already run past the packet's end.
  frame[14] = 0x46;
  const std::uint16_t total = static_cast<std::uint16_t>((frame[16] << 8 | frame[17]) + 4);
  frame[16] = static_cast<std::uint8_t>(total >> 8);
  frame[17] = static_cast<std::uint8_t>(total);
  const auto s = ParseFrame(frame, kLinkEthernet);
  ASSERT_TRUE(s);
  EXPECT_EQ(Bytes(s->payload.begin(), s->payload.end()), Bytes(payload, payload + 3));
}

// Each case spoils one field of a frame that is otherwise accepted. A data offset of 0xF0 claims a
// TCP header of 60 bytes where the packet has 40 left, 20 of header and 20 of payload.
TEST(FrameParser, RejectsWhatIsNotAnIpv4TcpSegment) {
  const std::uint8_t payload[20] = {};
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
  };
  for (Case c : {Case{"IPv6 EtherType", 13, 0xDD}, Case{"IP version 6", 14, 0x65}, Case{"IHL below 5", 14, 0x44},
                 Case{"UDP", 23, 17}, Case{"TCP data offset below 5", 46, 0x40},
                 Case{"TCP data offset past the packet", 46, 0xF0}, Case{"later fragment", 20, 0x40 | 0x01},
                 Case{"more fragments", 20, 0x20}}) {
    Bytes frame = Frame(payload);
    // The IPv6 EtherType is 0x86DD, so this one case needs its high byte changed too.
    if (c.offset == 13) frame[12] = 0x86;
    frame[c.offset] = c.value;
    EXPECT_FALSE(ParseFrame(frame, kLinkEthernet)) << c.what;
  }
  const Bytes frame = Frame(payload);
  // The cuts fall inside the Ethernet, IP and TCP headers in turn; 53 is one byte short of the end
  // of the TCP header.
  for (std::size_t cut : {0u, 13u, 20u, 33u, 40u, 53u})
    EXPECT_FALSE(ParseFrame(std::span(frame).subspan(0, cut), kLinkEthernet)) << "cut at " << cut;
}

// The payload is what was captured, while payload_length is what was sent: the smaller of the IP
// length's 100 bytes and what the wire length leaves after 54 bytes of headers. With 84 bytes
// captured, wire lengths of 154, 84 and 114 give 100, 30 and 60.
TEST(FrameParser, CapturedBytesBoundThePayload) {
  const Bytes payload(100, 0xAB);
  const Bytes frame = Frame(payload);
  // Cut by the snapshot length: the wire length tells the rest was sent.
  const auto s = ParseFrame(std::span(frame).subspan(0, 54 + 30), kLinkEthernet, frame.size());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->payload.size(), 30u);
  EXPECT_EQ(s->payload_length, 100u);
  // Not cut (caplen equal to the wire length): an IP total length beyond
  // the frame is a lie, and the payload is what was on the wire.
  const auto lying = ParseFrame(std::span(frame).subspan(0, 54 + 30), kLinkEthernet, 54 + 30);
  ASSERT_TRUE(lying);
  EXPECT_EQ(lying->payload.size(), 30u);
  EXPECT_EQ(lying->payload_length, 30u);
  // The length field, not the wire length, ends a packet cut short.
  const auto cut_and_lying = ParseFrame(std::span(frame).subspan(0, 54 + 30), kLinkEthernet, 54 + 60);
  ASSERT_TRUE(cut_and_lying);
  EXPECT_EQ(cut_and_lying->payload_length, 60u);
}

TEST(FrameParser, VlanTagsAndCookedAndRawLinkTypes) {
  const std::uint8_t payload[4] = {1, 2, 3, 4};
  const Bytes eth = Frame(payload);
  Bytes vlan = eth;
  // The 4-byte tag goes in after the two MAC addresses and moves the real EtherType from 12 to 16.
  vlan.insert(vlan.begin() + 12, {0x81, 0x00, 0x00, 0x05});
  ASSERT_TRUE(ParseFrame(vlan, kLinkEthernet));
  EXPECT_EQ(ParseFrame(vlan, kLinkEthernet)->payload.size(), 4u);
  Bytes raw(eth.begin() + 14, eth.end());
  ASSERT_TRUE(ParseFrame(raw, kLinkRaw));
  // The Linux cooked header is 16 bytes with the protocol in its last two; 0x0800 for IPv4 needs
  // just the first of them set.
  Bytes sll(16, 0);
  sll[14] = 0x08;
  sll.insert(sll.end(), raw.begin(), raw.end());
  ASSERT_TRUE(ParseFrame(sll, kLinkLinuxSll));
  EXPECT_EQ(ParseFrame(sll, kLinkLinuxSll)->payload.size(), 4u);
  // An unknown link type is rejected even though the bytes are a good Ethernet frame.
  EXPECT_FALSE(ParseFrame(eth, 9999));
}

}  // namespace
}  // namespace kesto

namespace kesto {
namespace {

// With 6 payload bytes the packet is 20 + 20 + 6 = 46 bytes and counts as empty; with 7 it is 47
// and the payload is taken whole.
TEST(FrameParser, ZeroTotalLengthFromSegmentationOffloadTakesTheWireBytesButNotPadding) {
  struct Case {
    std::size_t payload;
    std::size_t expected;  // payload bytes taken
  };
  // A packet of at most 46 bytes (a minimum-size Ethernet frame) cannot be
  // told from its padding: it holds no payload. Offloaded segments are large.
  for (Case c : {Case{0, 0}, Case{6, 0}, Case{7, 7}, Case{20, 20}, Case{1400, 1400}}) {
    const Bytes payload(c.payload, 0x33);
    builder::SegmentFields segment;
    segment.source = kA;
    segment.destination = kB;
    segment.payload = payload;
    Bytes frame = builder::BuildTcpFrame(segment);
    // Bytes 16 and 17 are the IPv4 total length; zero leaves the wire length as the one measure of
    // the packet.
    frame[16] = 0;
    frame[17] = 0;
    // Just the empty payload has padding to fill here, bytes 54 to 59; from 6 payload bytes on the
    // frame is already 60 long.
    for (std::size_t i = 54 + c.payload; i < frame.size(); ++i) frame[i] = 0x10;  // padding that looks like data
    const auto s = ParseFrame(frame, kLinkEthernet, frame.size());
    ASSERT_TRUE(s) << c.payload;
    EXPECT_EQ(s->payload.size(), c.expected) << c.payload;
    EXPECT_EQ(s->payload_length, c.expected) << c.payload;
  }
}

}  // namespace
}  // namespace kesto

namespace kesto {
namespace {

// Written in the shortened form that AddressText must give back, so the address test can compare
// against the same text.
const builder::Endpoint kA6 = builder::Ipv6Endpoint("fe80::1", 40000);
const builder::Endpoint kB6 = builder::Ipv6Endpoint("2001:db8::7", 700);

// `extensions` lists the header types placed between the IPv6 header and TCP, in order; with none,
// TCP follows directly at 54.
Bytes Frame6(std::span<const std::uint8_t> payload, std::vector<std::uint8_t> extensions = {}) {
  builder::SegmentFields segment;
  segment.source = kA6;
  segment.destination = kB6;
  segment.sequence = 0x0A0B0C0D;
  segment.payload = payload;
  return builder::BuildTcpFrame(segment, builder::Ipv6Extensions{extensions});
}

TEST(FrameParser, Ipv6AddressesAndTheirTextForm) {
  const std::uint8_t payload[3] = {1, 2, 3};
  const auto s = ParseFrame(Frame6(payload), kLinkEthernet);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->source_address.version, 6);
  EXPECT_EQ(AddressText(s->source_address), "fe80::1");
  EXPECT_EQ(AddressText(s->destination_address), "2001:db8::7");
  EXPECT_EQ(s->sequence, 0x0A0B0C0Du);
  EXPECT_EQ(s->payload.size(), 3u);
  // RFC 5952: the longest run of zeros shortened, lower case, IPv4 as dotted decimal.
  IpAddress a;
  a.version = 6;
  // There are two zero runs of equal length, two groups each. The first is shortened and the
  // second stays as "0:0"; leading zeros in a group are dropped, so 0DB8 becomes "db8".
  a.bytes = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0xAB};
  EXPECT_EQ(AddressText(a), "2001:db8::1:0:0:ab");
  EXPECT_EQ(AddressText(IpAddress::V4({10, 0, 0, 255})), "10.0.0.255");
  // The same numbers in the two versions are different addresses.
  IpAddress v6 = IpAddress::V4({10, 0, 0, 255});
  v6.version = 6;
  EXPECT_FALSE(v6 == IpAddress::V4({10, 0, 0, 255}));
}

TEST(FrameParser, RejectsIpv6ThatHoldsNoWholeTcpHeader) {
  const std::uint8_t payload[4] = {1, 2, 3, 4};
  const Bytes plain = Frame6(payload);
  // 53 is one byte short of the 40-byte IPv6 header's end, and 73 one short of the TCP header's
  // end; 14 and 54 leave nothing at all of the header due next.
  for (std::size_t cut : {14u, 53u, 54u, 73u})
    EXPECT_FALSE(ParseFrame(std::span(plain).subspan(0, cut), kLinkEthernet)) << "cut at " << cut;
  // An extension header whose length runs past the packet.
  Bytes long_header = Frame6(payload, {0});
  // The second byte of an extension header gives its length in units of 8 bytes, not counting the
  // first 8, so 200 claims 1608 bytes.
  long_header[14 + 40 + 1] = 200;
  EXPECT_FALSE(ParseFrame(long_header, kLinkEthernet));
  // UDP behind the extension headers.
  Bytes udp = Frame6(payload, {60});
  // The first byte of an extension header names what follows it; 17 is UDP in place of TCP.
  udp[14 + 40] = 17;
  EXPECT_FALSE(ParseFrame(udp, kLinkEthernet));
  // A version field that disagrees with the link type.
  const Bytes raw6(plain.begin() + 14, plain.end());
  // The raw link type takes either IP version by the packet's version field, while the IPv4 and
  // IPv6 link types each accept their own version alone.
  EXPECT_TRUE(ParseFrame(raw6, kLinkIpv6));
  EXPECT_TRUE(ParseFrame(raw6, kLinkRaw));
  EXPECT_FALSE(ParseFrame(raw6, kLinkIpv4));
  const Bytes raw4 = [] {
    const std::uint8_t p[2] = {9, 9};
    const Bytes f = Frame(p);
    return Bytes(f.begin() + 14, f.end());
  }();
  EXPECT_FALSE(ParseFrame(raw4, kLinkIpv6));
}

// A 4-byte address family stands before the IP packet. Family 2 goes with IPv4 and the five values
// 10, 23, 24, 28 and 30 with IPv6. The family must be known and must agree with the packet: 2
// before IPv6, 30 before IPv4 and the unlisted 7 are rejected.
TEST(FrameParser, LoopbackFamiliesOfEverySystem) {
  const std::uint8_t payload[2] = {5, 6};
  const Bytes v4 = Frame(payload);
  const Bytes v6 = Frame6(payload);
  struct Case {
    std::uint32_t family;
    // Refers to v4 or v6 above without copying, so both must outlive the cases.
    const Bytes& frame;
    bool taken;
  };
  for (const Case& c : {Case{2, v4, true}, Case{10, v6, true}, Case{23, v6, true}, Case{24, v6, true},
                        Case{28, v6, true}, Case{30, v6, true}, Case{2, v6, false}, Case{30, v4, false},
                        Case{7, v4, false}}) {
    for (bool big_endian : {false, true}) {
      Bytes null_frame(4, 0);
      for (int i = 0; i < 4; ++i)
        null_frame[static_cast<std::size_t>(big_endian ? 3 - i : i)] = static_cast<std::uint8_t>(c.family >> (8 * i));
      null_frame.insert(null_frame.end(), c.frame.begin() + 14, c.frame.end());
      EXPECT_EQ(ParseFrame(null_frame, kLinkNull).has_value(), c.taken) << c.family << " " << big_endian;
      // kLinkLoop is tried with the big-endian form alone, as its family field is in network byte
      // order.
      if (big_endian) {
        EXPECT_EQ(ParseFrame(null_frame, kLinkLoop).has_value(), c.taken) << c.family;
      }
    }
  }
}

}  // namespace
}  // namespace kesto
