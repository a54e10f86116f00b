// End-to-end tests of intake and framing: captures with real Ethernet, IPv4
// and TCP headers, decoded by the real program and compared with the exact
// expected text.
#include <functional>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::Bytes;
using builder::Concat;
using builder::MessageBuilder;
using builder::PcapWriter;
using builder::TcpSession;

// An answer of any length: the head, then filler up to `size` bytes.

void Session(PcapWriter& w, const std::function<void(TcpSession&)>& body) {
  TcpSession s(w, kClient, kServer);
  s.Handshake();
  body(s);
}

// Connections to the server on ports 700 and 800, and one to another port.
void ThreeServerPorts(PcapWriter& w) {
  TcpSession a(w, kClient, kServer);
  a.Handshake();
  TcpSession b(w, {{192, 168, 1, 21}, 52000}, {{192, 168, 1, 5}, 800});
  b.Handshake();
  TcpSession c(w, {{192, 168, 1, 22}, 53000}, {{192, 168, 1, 5}, 5000});
  c.Handshake();
  a.ClientSends(Command(7));
  b.ClientSends(Command(10));
  c.ClientSends(Command(8));
  b.ServerSends(Answer(10, 0));
  a.ServerSends(Answer(7, 0));
}

const GoldenCase kCases[] = {
    {"two_messages_in_one_payload",
     Written([](PcapWriter& w) {
       Session(w, [](TcpSession& s) {
         s.ClientSends(Concat({Command(7), Command(10)}));
         s.ServerSends(Concat({Answer(7, 0), StatusChange(999)}));
       });
     }),
     {}},
    {"split_1460_1460_80",
     Written([](PcapWriter& w) {
       Session(w, [](TcpSession& s) {
         s.ClientSends(Command(1));
         s.ServerSendsSegments(LongAnswer(1, 3000), {1460, 1460, 80});
       });
     }),
     {}},
    {"five_byte_tail",
     Written([](PcapWriter& w) {
       // The tail segment is shorter than any message; the next message
       // starts in the same payload as the tail of the first.
       Session(w, [](TcpSession& s) {
         const Bytes both = Concat({LongAnswer(2, 100), Answer(10, 3)});
         s.ServerSendsSegments(both, {95, 5 + 16});
         s.ServerSendsSegments(LongAnswer(4, 40), {35, 5});
       });
     }),
     {"--network-info=off"}},
    {"bad_sizes",
     Written([](PcapWriter& w) {
       Session(w, [](TcpSession& s) {
         s.ServerSends(MessageBuilder::Answer(7, 0).PacketSize(11).Build());
         s.ServerSends(Answer(7, 0));
         s.ServerSends(MessageBuilder::Answer(7, 0).Zeros(30001 - 16).PacketSize(30001).Build(), 30001);
         s.ServerSends(Answer(8, 0));
         // A bad size behind a whole message: the first is decoded, the rest dropped.
         s.ServerSends(Concat({Answer(10, 0), MessageBuilder::Answer(7, 0).PacketSize(30001).Build()}));
         s.ServerSends(Answer(9, 0));
       });
     }),
     {"--network-info=off"}},
    {"tcp_header_24_and_32_bytes",
     Written([](PcapWriter& w) {
       Session(w, [](TcpSession& s) {
         static const std::uint8_t kMss[4] = {0x02, 0x04, 0x05, 0xB4};
         s.SetOptions(kMss);
         s.ClientSends(Command(7));
         s.SetOptions(builder::TimestampOptions());
         s.ServerSends(Answer(7, 0));
       });
     }),
     {}},
    {"command_during_long_answer",
     Written([](PcapWriter& w) {
       Session(w, [](TcpSession& s) {
         const Bytes long_answer = LongAnswer(1, 3000);
         s.ServerSendsSegments(long_answer, {1460});
         s.ClientSends(Command(10));  // a 12-byte segment from the client in between
         s.ClientSends(Command(8));
         s.ServerSendsSegments(Bytes(long_answer.begin() + 1460, long_answer.end()), {1460, 80});
       });
     }),
     {"--network-info=off"}},
    {"acks_padding_and_other_frames",
     Written([](PcapWriter& w) {
       Session(w, [&w](TcpSession& s) {
         s.ClientSends(Command(7));
         s.ServerAcks();
         s.ServerSends(Answer(7, 0));
         s.ClientAcks();
         const std::uint8_t udp_payload[16] = {16, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};
         w.Write(1700000001, 0, builder::BuildUdpFrame(kClient, kServer, udp_payload));
         const std::uint8_t arp[28] = {0, 1, 8, 0, 6, 4, 0, 1};
         w.Write(1700000001, 1, builder::BuildEtherFrame(0x0806, arp));
         std::vector<std::uint8_t> ipv6(60, 0);
         ipv6[0] = 0x60;
         ipv6[6] = 6;
         w.Write(1700000001, 2, builder::BuildEtherFrame(0x86DD, ipv6));
         s.ClientSends(Command(10));
       });
     }),
     {}},
    {"unlisted_types_and_ids",
     Written([](PcapWriter& w) {
       Session(w, [](TcpSession& s) {
         s.ServerSends(MessageBuilder::OfType(12).Zeros(8).Build());
         s.ServerSends(MessageBuilder::OfType(-3).Zeros(4).Build());
         s.ClientSends(Command(50));
         s.ServerSends(Answer(144, 0));
         s.ClientSends(Command(-1));
         s.ClientSends(Concat({Command(999), Command(7)}));  // the unlisted id is skipped, the next one decoded
       });
     }),
     {"--network-info=off"}},
    {"direction_tags_and_status",
     Written([](PcapWriter& w) {
       Session(w, [](TcpSession& s) {
         s.ClientSends(Command(9));
         s.ServerSends(Answer(9, 38));
         s.ServerSends(Answer(9, 100));
         s.ServerSends(Answer(9, -1));
         s.ServerSends(Answer(9, 701));
         s.ClientSends(Command(1007));
         s.ServerSends(Answer(1007, 10017));
         s.ClientSends(Command(0));
         s.ServerSends(Answer(0, 0));  // ExitApplication prints the command form both ways
         s.ClientSends(Command(64));
         s.ServerSends(Answer(82, 0));
         s.ClientSends(Command(2001));
         s.ServerSends(Answer(2002, 0));
         s.ServerSends(Answer(120, 0));
         s.ServerSends(MessageBuilder::Answer(121, 0).I32(5).I32(42).Build());
         s.ServerSends(Answer(134, 0));  // RestoreStartupConditions: no Status line
         s.ServerSends(Answer(139, 0));
         s.ClientSends(Command(139));
       });
     }),
     {"--network-info=off"}},
    {"retransmission_reorder_and_gap",
     Written([](PcapWriter& w) {
       Session(w, [](TcpSession& s) {
         const Bytes a = Answer(7, 0);
         s.ServerSends(a);
         s.ServerSegmentAt(-16, a);  // a retransmission of what was delivered: dropped
         // Out of order: the second half of a 40-byte message, then the first.
         const Bytes b = LongAnswer(4, 40);
         s.ServerSegmentAt(20, Bytes(b.begin() + 20, b.end()));
         s.ServerSegmentAt(0, Bytes(b.begin(), b.begin() + 20));
         s.ServerAdvance(40);
         // A segment that overlaps delivered bytes carries new ones too.
         const Bytes c = Concat({Answer(8, 0), Answer(10, 0)});
         s.ServerSegmentAt(0, Bytes(c.begin(), c.begin() + 20));
         s.ServerSegmentAt(0, c);
         s.ServerAdvance(c.size());
         // 100 bytes never captured; the capture goes on behind them.
         s.ServerAdvance(100);
         s.ServerSends(Answer(9, 0));
       });
     }),
     {"--network-info=off"}},
    {"ports_700_and_800",
     Written(ThreeServerPorts),
     {}},
    {"ports_700_and_800_with_port800",
     Written(ThreeServerPorts),
     {"--port800", "--color=always"}},
    {"two_clients_interleaved",
     Written([](PcapWriter& w) {
       // Each connection has its own assembler: halves of two messages interleave.
       TcpSession a(w, kClient, kServer);
       TcpSession b(w, {{192, 168, 1, 21}, 52000}, kServer);
       a.Handshake();
       b.Handshake();
       const Bytes x = LongAnswer(1, 56);
       const Bytes y = LongAnswer(6, 36);
       a.ServerSendsSegments(x, {30});
       b.ServerSendsSegments(y, {10});
       a.ServerSendsSegments(Bytes(x.begin() + 30, x.end()), {26});
       b.ServerSendsSegments(Bytes(y.begin() + 10, y.end()), {26});
     }),
     {"--network-info=off"}},
    {"mid_stream_start",
     Written([](PcapWriter& w) {
       // The capture begins inside a message: its tail cannot be framed.
       TcpSession s(w, kClient, kServer);
       const Bytes x = LongAnswer(1, 56);
       s.ServerSendsSegments(Bytes(x.begin() + 30, x.end()), {26});
       s.ServerSends(Answer(7, 0));
     }),
     {"--network-info=off"}},
    {"capture_ends_inside_message",
     Written([](PcapWriter& w) {
       Session(w, [](TcpSession& s) {
         s.ServerSends(Answer(7, 0));
         s.ServerSendsSegments(LongAnswer(1, 3000), {1460});
       });
     }),
     {"--network-info=off"}},
    {"reflector_pos_off_and_detail_high",
     Written([](PcapWriter& w) {
       Session(w, [](TcpSession& s) {
         s.ClientSends(Command(7));
         s.ServerSends(LongAnswer(117, 64));  // Status line only at HIGH
         s.ServerSends(Answer(7, 0));
       });
     }),
     {"--network-info=off", "--reflector-pos=off", "--detail=high"}},
    {"detail_low_and_max",
     Written([](PcapWriter& w) {
       Session(w, [](TcpSession& s) {
         s.ServerSends(LongAnswer(117, 64));
         s.ServerSends(LongAnswer(94, 40));
       });
     }),
     {"--network-info=off", "--detail=max"}},
    {"truncated_answer",
     Written([](PcapWriter& w) {
       Session(w, [](TcpSession& s) {
         // 12 bytes leave no room for the answer's status.
         s.ServerSends(MessageBuilder::Command(7).Build());
         s.ServerSends(Answer(7, 0));
       });
     }),
     {"--network-info=off"}},
};

INSTANTIATE_TEST_SUITE_P(Intake, GoldenCases, ::testing::ValuesIn(GoldenSuite("intake_", kCases)),
                         GoldenCaseName);

}  // namespace
}  // namespace kesto::e2e
