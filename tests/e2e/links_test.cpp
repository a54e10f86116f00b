// End-to-end tests of what a capture can hold: every link type a capture
// tool writes, IPv6, pcapng files with several interfaces, forged frames,
// timestamps, and the files libpcap refuses. Each capture is written by the
// capture builder (or rewritten by a real tool) and read by the real
// program through libpcap.
#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::Bytes;
using builder::Concat;
using builder::Endpoint;
using builder::Link;
using builder::LinkLayer;
using builder::MessageBuilder;
using builder::PcapWriter;
using builder::TcpSession;

const Endpoint kClient6 = builder::Ipv6Endpoint("2001:db8:0:1::20", 51000);
const Endpoint kServer6 = builder::Ipv6Endpoint("2001:db8:0:1::5", 700);

// The conversation every link-type capture holds: a handshake, a command,
// its answer, a long answer in three segments, a closing.
void Conversation(TcpSession& s) {
  s.Handshake();
  s.ClientSends(Command(7));
  s.ServerSends(Answer(7, 0));
  s.ClientSends(Command(1));
  s.ServerSendsSegments(LongAnswer(1, 3000), {1460, 1460, 80});
  s.ServerAcks();
  s.Close();
}

// `file_link_type`: the number in the file header, when not the link's LINKTYPE_ number.
std::string ConversationCapture(const std::string& name, const LinkLayer& link, bool ipv6,
                                std::uint32_t file_link_type = 0) {
  const std::string path = TempPath(name + ".pcap");
  PcapWriter file(path, file_link_type != 0 ? file_link_type : builder::LinkTypeNumber(link.kind));
  builder::LinkWriter writer(file, link);
  TcpSession s(writer, ipv6 ? kClient6 : kClient, ipv6 ? kServer6 : kServer);
  Conversation(s);
  return path;
}

struct LinkCase {
  const char* name;
  LinkLayer link;
  bool ipv4;
  bool ipv6;
  std::uint32_t file_link_type = 0;  // 0: the link's LINKTYPE_ number
};

const LinkCase kLinks[] = {
    {"ethernet", {Link::Ethernet}, true, true},
    {"ethernet_one_vlan_tag", {Link::Ethernet, 1}, true, true},
    {"ethernet_qinq_three_tags", {Link::Ethernet, 3}, true, true},
    {"raw_101", {Link::Raw}, true, true},
    // Raw IP under its DLT numbers, as files of older tools hold them: the
    // library hands 12 and 14 over unchanged.
    {"raw_12", {Link::Raw}, true, true, 12},
    {"raw_14_bsdos", {Link::Raw}, true, true, 14},
    {"ipv4_228", {Link::Ipv4}, true, false},
    {"ipv6_229", {Link::Ipv6}, false, true},
    {"null_little_endian_darwin", {Link::Null, 0, 30, false}, true, true},
    {"null_big_endian_freebsd", {Link::Null, 0, 28, true}, true, true},
    {"null_linux", {Link::Null, 0, 10, false}, true, true},
    {"null_openbsd", {Link::Null, 0, 24, false}, true, true},
    {"loop_108", {Link::Loop, 0, 24, true}, true, true},
    {"linux_cooked_v1", {Link::LinuxSll}, true, true},
    {"linux_cooked_v2", {Link::LinuxSll2}, true, true},
};

// Every link type decodes the IPv4 and the IPv6 conversation into the text
// the Ethernet captures give.
std::vector<GoldenCase> LinkCases() {
  std::vector<GoldenCase> cases;
  for (const LinkCase& c : kLinks) {
    const auto capture = [c](bool ipv6) {
      return [c, ipv6](const std::string& name) { return ConversationCapture(name, c.link, ipv6, c.file_link_type); };
    };
    if (c.ipv4) cases.push_back({std::string(c.name) + "_ipv4", capture(false), {}, {}, "conversation_ipv4"});
    if (c.ipv6) cases.push_back({std::string(c.name) + "_ipv6", capture(true), {}, {}, "conversation_ipv6"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(LinkTypes, GoldenCases, ::testing::ValuesIn(GoldenSuite("links_", LinkCases())),
                         GoldenCaseName);

// A shell command's exit status (stdout and stderr to `log`).
int Shell(const std::string& command, const std::string& log) {
  const int status = std::system((command + " >" + log + " 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RealTools, CapturesRewrittenByEditcapDecodeAlike) {
  if (!HaveTool("editcap")) GTEST_SKIP() << "editcap (wireshark-common) is not installed: nothing to compare with";
  const std::string ethernet = ConversationCapture("ethernet", {Link::Ethernet}, false);
  const std::string ethernet6 = ConversationCapture("ethernet6", {Link::Ethernet}, true);
  const std::string log = TempPath("editcap.log");
  struct Case {
    const char* name;
    std::string input;
    const char* options;
    const char* golden;
  };
  // -C 14 -T rawip: the Ethernet header cut off, written as LINKTYPE_RAW by the tool itself.
  for (const Case& c : {Case{"pcapng", ethernet, "-F pcapng", "links_conversation_ipv4.txt"},
                        Case{"rawip", ethernet, "-C 14 -T rawip", "links_conversation_ipv4.txt"},
                        Case{"rawip_pcapng", ethernet, "-C 14 -T rawip -F pcapng", "links_conversation_ipv4.txt"},
                        Case{"rawip6", ethernet6, "-C 14 -T rawip", "links_conversation_ipv6.txt"},
                        Case{"nanoseconds", ethernet, "-F nsecpcap", "links_conversation_ipv4.txt"}}) {
    SCOPED_TRACE(c.name);
    const std::string out = TempPath(std::string(c.name) + ".out");
    ASSERT_EQ(Shell(std::string("editcap ") + c.options + " " + c.input + " " + out, log), 0) << ReadFile(log);
    ExpectDecodesToGolden(out, {}, c.golden);
  }
}

TEST(RealTools, TsharkReadsTheBuiltLinkTypesAsTcp) {
  if (!HaveTool("tshark")) GTEST_SKIP() << "tshark is not installed: the built captures are not cross-checked";
  struct Read {
    std::string what;
    bool v6;
    std::string out;
    pid_t pid;
  };
  // One tshark per capture, all at once (each takes about a second to start).
  std::vector<Read> reads;
  for (const LinkCase& c : kLinks) {
    for (bool v6 : {false, true}) {
      if (!(v6 ? c.ipv6 : c.ipv4)) continue;
      // No capture tool on Linux writes DLT_NULL; Wireshark does not take 10 for AF_INET6 there.
      if (v6 && c.link.kind == Link::Null && c.link.null_ipv6_family == 10) continue;
      const std::string name = std::string(c.name) + (v6 ? "_v6" : "_v4");
      const std::string capture = ConversationCapture(name, c.link, v6, c.file_link_type);
      const std::string out = TempPath("tshark-" + name + ".txt");
      const std::string command =
          "tshark -n -r " + capture + " -T fields -e ip.src -e ipv6.src -e tcp.srcport -e tcp.len >" + out + " 2>&1";
      const pid_t pid = fork();
      if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      ASSERT_GT(pid, 0);
      reads.push_back({std::string(c.name) + (v6 ? " IPv6" : " IPv4"), v6, out, pid});
    }
  }
  for (const Read& read : reads) {
    SCOPED_TRACE(read.what);
    int status = 0;
    ASSERT_EQ(waitpid(read.pid, &status, 0), read.pid);
    const std::string text = ReadFile(read.out);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(text.find(read.v6 ? "2001:db8:0:1::5\t700\t1460" : "192.168.1.5\t\t700\t1460"), std::string::npos)
        << text;
  }
}

TEST(Ipv6, ExtensionHeadersAreSkippedAndFragmentsIgnored) {
  const std::string path = TempPath("ipv6_extensions.pcap");
  {
    PcapWriter writer(path);
    TcpSession s(writer, kClient6, kServer6);
    s.Handshake();
    s.SetIpv6Extensions({0});
    s.ClientSends(Command(7));
    s.SetIpv6Extensions({0, 43, 60});
    s.ServerSends(Answer(7, 0));
    s.SetIpv6Extensions({60});
    s.ClientSends(Command(10));
    s.SetIpv6Extensions({44});  // an atomic fragment holds a whole segment
    s.ServerSends(Answer(10, 0));
    s.SetIpv6Extensions({44}, 0, true);  // the first of several fragments: ignored
    s.ServerSegmentAt(0, Command(8));
    s.SetIpv6Extensions({44}, 8);  // a later fragment: ignored
    s.ServerSegmentAt(0, Command(8));
    s.SetIpv6Extensions({59});  // no next header: nothing
    s.ServerSegmentAt(0, Command(8));
    s.SetIpv6Extensions({});
    s.ClientSends(Command(9));
  }
  ExpectDecodesToGolden(path, {}, "links_ipv6_extension_headers.txt");
}

TEST(Ipv6, FrameInfoWritesEndpointsInBrackets) {
  const RunResult r = RunAnalyzer(
      {"-r", ConversationCapture("frame_info", {Link::Ethernet}, true), "--frame-info", "--network-info=off", "-c", "1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  [2001:db8:0:1::20]:51000 > [2001:db8:0:1::5]:700  "), std::string::npos) << r.out;
}

TEST(Pcapng, InterfacesOfOneLinkTypeAreAllDecoded) {
  const std::string path = TempPath("two_interfaces.pcapng");
  {
    builder::PcapngWriter file(path, {1, 1});
    builder::PcapngInterface first(file, 0);
    builder::PcapngInterface second(file, 1);
    TcpSession a(first, kClient, kServer);
    TcpSession b(second, {{192, 168, 1, 21}, 52000}, kServer);
    a.Handshake();
    b.Handshake();
    a.ClientSends(Command(7));
    b.ClientSends(Command(10));
    b.ServerSends(Answer(10, 0));
    a.ServerSends(Answer(7, 0));
  }
  const RunResult r = RunAnalyzer({"-r", path, "--network-info=off"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "[C] Initialize\n\n[C] Park\n\n[A] Park\nStatus                    AllOK\n\n"
            "[A] Initialize\nStatus                    AllOK\n\n");
}

TEST(Pcapng, InterfacesOfDifferentLinkTypesGiveOneClearLine) {
  const std::string path = TempPath("mixed_interfaces.pcapng");
  {
    builder::PcapngWriter file(path, {1, 101});
    builder::PcapngInterface first(file, 0);
    builder::PcapngInterface second(file, 1);
    builder::LinkWriter raw(second, {Link::Raw});
    TcpSession a(first, kClient, kServer);
    TcpSession b(raw, {{192, 168, 1, 21}, 52000}, kServer);
    a.Handshake();
    b.Handshake();
    a.ClientSends(Command(7));
    b.ClientSends(Command(10));
  }
  const RunResult r = RunAnalyzer({"-r", path, "--network-info=off"});
  // The capture library stops at the second interface's description.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("interfaces of more than one link-layer type"), std::string::npos) << r.err;
}

TEST(LinkTypes, AnyOtherIsOneLineNamingFileAndType) {
  for (std::uint32_t link_type : {105u, 127u, 9u, 147u}) {
    const std::string path = TempPath("other_" + std::to_string(link_type) + ".pcap");
    {
      PcapWriter file(path, link_type);
      TcpSession s(file, kClient, kServer);
      Conversation(s);
    }
    const RunResult r = RunAnalyzer({"-r", path});
    EXPECT_EQ(r.exit_code, 1) << link_type;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("link-layer type " + std::to_string(link_type)), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace kesto::e2e

namespace kesto::e2e {
namespace {

void SetIpTotalLength(Bytes& frame, std::uint16_t total) {
  frame[16] = static_cast<std::uint8_t>(total >> 8);
  frame[17] = static_cast<std::uint8_t>(total);
}

const GoldenCase kForged[] = {
    {"ip_length_beyond_the_frame",
     Session([](TcpSession& s) {
       // A 70-byte frame, not cut (caplen equals the wire length), whose IP
       // total length says 1500: its 16 payload bytes are all there was.
       s.ClientSends(Command(7));
       s.EditNextFrame([](Bytes& frame) { SetIpTotalLength(frame, 1500); });
       s.ServerSends(Answer(7, 0));
       s.ClientSends(Command(10));
       s.ServerSends(Answer(10, 0));
       s.ServerSends(Concat({Answer(8, 0), Answer(9, 0)}));
     }),
     {}},
    {"zero_ip_length_pure_ack_with_padding",
     Session([](TcpSession& s) {
       // Pure ACKs from a host with segmentation offload: IP total length 0,
       // and Ethernet padding that reads like the start of a message.
       const auto forge = [](Bytes& frame) {
         SetIpTotalLength(frame, 0);
         const std::uint8_t padding[6] = {12, 0, 0, 0, 0, 0};
         std::copy(padding, padding + 6, frame.begin() + 54);
       };
       s.ClientSends(Command(7));
       s.EditNextFrame(forge);
       s.ServerAcks();
       s.ServerSends(Answer(7, 0));
       s.EditNextFrame(forge);
       s.ClientAcks();
       s.ClientSends(Command(10));
       const Bytes long_answer = LongAnswer(1, 100);
       s.ServerSendsSegments(long_answer, {60});
       s.EditNextFrame(forge);
       s.ClientAcks();
       s.ServerSendsSegments(Bytes(long_answer.begin() + 60, long_answer.end()), {40});
       s.ServerSends(Answer(10, 0));
     }),
     {}},
};

// Frames whose headers lie about their lengths invent nothing and lose nothing.
INSTANTIATE_TEST_SUITE_P(ForgedFrames, GoldenCases, ::testing::ValuesIn(GoldenSuite("links_forged_", kForged)),
                         GoldenCaseName);

}  // namespace
}  // namespace kesto::e2e
