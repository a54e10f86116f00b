// The options a tcpdump or tshark user reaches for: capture filters, ports,
// counts, display selection, context lines, time formats, hex, writing while
// decoding and the summary, on a capture of two clients of one server.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::Bytes;
using builder::Endpoint;
using builder::MessageBuilder;
using builder::PcapWriter;
using builder::TcpSession;

// Each test runs the analyzer as a separate process on a capture built here and compares its exit
// code, standard output and standard error with exact texts. TwoClientCapture supplies the shared
// conversation, and the tests of gaps, short messages, cut frames and roles build small captures
// of their own. Decode names the capture to read, With silences the lines a test does not look at,
// and Headers reduces the text to its header lines. The shared capture is timed in offsets from
// this second, so expected times such as 22:13:21 are this value plus one, printed in UTC.
constexpr std::int64_t kStart = 1700000000;  // 2023-11-14 22:13:20 UTC
const Endpoint kClientA{{192, 168, 1, 20}, 51000};
const Endpoint kClientB{{192, 168, 1, 21}, 51001};
const Endpoint kTracker{{192, 168, 1, 5}, 700};

// The result is 12 header bytes and 18 doubles of 8 bytes, 156 in all. The doubles hold 0 to 17,
// so the end of a hex dump can be predicted: the last eight bytes are 17.0, stored as 0000 0000
// 0000 3140.
Bytes SingleMeasResult() {
  MessageBuilder m = MessageBuilder::Result(2, 0);
  for (int i = 0; i < 18; ++i) m.F64(i);
  return m.Build();
}

// Two clients of one tracker server, their frames interleaved:
//  1- 3  A handshake            4- 6  B handshake
//  7     A [C] Initialize        8     B [C] Initialize
//  9     A [A] Initialize AllOK  10    B [A] Initialize WrongParameter (5.000 ms after its command)
// 11     A [S] status change     12    A result, first part
// 13     B [C] unlisted id 4711  14    A result, rest
// 15     B [R] Error ServerBusy  16    A [C] Park (never answered)
// 17     B unlisted data type 99
std::string TwoClientCapture(std::uint16_t server_port = 700) {
  // The port is part of the file name, so one test can hold the capture for port 700 and the one
  // for port 7000 side by side.
  const std::string path = TempPath("two-clients-" + std::to_string(server_port) + ".pcap");
  PcapWriter writer(path);
  const Endpoint tracker{kTracker.address, server_port};
  // Both sessions append to one writer, so the order of the calls below is the order of the frames
  // in the file. A new message has to be inserted at its place in time, and it shifts the frame
  // numbers and counts that the tests expect.
  TcpSession a(writer, kClientA, tracker, kStart);
  TcpSession b(writer, kClientB, tracker, kStart);
  // SetTime takes seconds and microseconds. It is called before each step because the two sessions
  // are timed separately: B's command at 500 and its answer at 5500 give the latency of 5.000 ms.
  a.SetTime(kStart, 0);
  a.Handshake();
  b.SetTime(kStart, 1000);
  b.Handshake();
  a.SetTime(kStart + 1, 0);
  a.ClientSends(MessageBuilder::Command(7).Build());
  b.SetTime(kStart + 1, 500);
  b.ClientSends(MessageBuilder::Command(7).Build());
  a.SetTime(kStart + 1, 2000);
  a.ServerSends(MessageBuilder::Answer(7, 0).Build());
  b.SetTime(kStart + 1, 5500);
  b.ServerSends(MessageBuilder::Answer(7, 3).Build());
  a.SetTime(kStart + 2, 0);
  a.ServerSends(MessageBuilder::OfType(8).I32(1).Build());
  const Bytes result = SingleMeasResult();
  a.SetTime(kStart + 2, 100000);
  // The first 40 bytes end inside the fourth double, which occupies bytes 36 to 43, so the result
  // can't be decoded from this frame alone. ServerSegmentAt places bytes relative to the current
  // stream position without moving it; ServerAdvance then moves it, and the remaining 116 bytes go
  // out at offset 0 again.
  a.ServerSegmentAt(0, std::span(result).first(40));
  a.ServerAdvance(40);
  b.SetTime(kStart + 2, 200000);
  // The four bytes of the value all differ, so a hex dump shows their order: 0x01020304 appears as
  // 0403 0201.
  b.ClientSends(MessageBuilder::Command(4711).I32(0x01020304).Build());
  a.SetTime(kStart + 2, 300000);
  a.ServerSegmentAt(0, std::span(result).subspan(40));
  a.ServerAdvance(result.size() - 40);
  b.SetTime(kStart + 3, 0);
  b.ServerSends(MessageBuilder::OfType(1).I32(0).I32(1).Build());
  a.SetTime(kStart + 3, 500000);
  a.ClientSends(MessageBuilder::Command(10).Build());
  b.SetTime(kStart + 4, 0);
  b.ServerSends(MessageBuilder::OfType(99).I32(1).I32(2).Build());
  return path;
}

// The -r pair goes in front of the caller's options, so a filter expression at the end of the list
// stays behind it. The options are taken by value because the list is changed here.
RunResult Decode(const std::string& capture, std::vector<std::string> options) {
  options.insert(options.begin(), {"-r", capture});
  return RunAnalyzer(options);
}

// The header lines ("[C] Initialize") of a decode, in order.
std::vector<std::string> Headers(const std::string& text) {
  // A line counts as a header only when it starts with "[". Messages that print something else,
  // such as the buffer overflow notice for data type 99, or nothing, such as command id 4711 by
  // default, are therefore missing from the expected lists even when a term selects them.
  std::vector<std::string> headers;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("[")) headers.push_back(line);
  return headers;
}

// Without network lines the text holds no times or addresses, so decodes of different captures can
// be compared as whole strings.
const std::vector<std::string> kQuiet{"--network-info=off", "--measurements=off"};

// The quiet options are added at the end, which keeps an option and its separate value, such as
// "-c" and "3", next to each other. They also land behind any filter words, so these tests rely on
// options being accepted after the expression.
std::vector<std::string> With(std::vector<std::string> options) {
  options.insert(options.end(), kQuiet.begin(), kQuiet.end());
  return options;
}

// Network lines stay on here, so the golden text covers the default time format and the addresses
// too.
TEST(Options, DefaultOutputOfTheTwoClientsIsTheSeeds) {
  ExpectDecodesToGolden(TwoClientCapture(), {"--measurements=off"}, "options_two_clients.txt");
}

TEST(Options, FrameInfoNamesFramesStreamsAndTimeSincePrevious) {
  // The result was rebuilt from frames 12 and 14, with B's frame 13 between.
  ExpectDecodesToGolden(TwoClientCapture(), With({"--frame-info"}), "options_frame_info.txt");
}

TEST(Options, TimeFormatsOfTheNetworkLines) {
  // first_three holds the first three lines that contain "Len:". They belong to frames 7, 8 and 9,
  // since the six handshake frames carry no message and print nothing.
  struct Case {
    const char* option;
    std::vector<std::string> first_three;
  };
  // With -ttt the first line shows zero although six handshake frames come before it, so the
  // difference is taken between printed lines. The third line is 1.002000 less 1.000500, which is
  // 0.001500.
  const std::vector<Case> cases{
      {"-t", {"Len:12 Bytes", "Len:12 Bytes", "Len:16 Bytes"}},
      {"-tt", {"1700000001.000000 Len:12 Bytes", "1700000001.000500 Len:12 Bytes", "1700000001.002000 Len:16 Bytes"}},
      {"-ttt", {"00:00:00.000000 Len:12 Bytes", "00:00:00.000500 Len:12 Bytes", "00:00:00.001500 Len:16 Bytes"}},
      {"-tttt",
       {"2023-11-14 22:13:21.000000 Len:12 Bytes", "2023-11-14 22:13:21.000500 Len:12 Bytes",
        "2023-11-14 22:13:21.002000 Len:16 Bytes"}},
      // Since the first frame read, the SYN at 22:13:20.
      {"-ttttt", {"00:00:01.000000 Len:12 Bytes", "00:00:01.000500 Len:12 Bytes", "00:00:01.002000 Len:16 Bytes"}},
  };
  const std::string path = TwoClientCapture();
  for (const Case& c : cases) {
    const RunResult r = Decode(path, {c.option, "--measurements=off"});
    EXPECT_EQ(r.exit_code, 0) << c.option << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      if (line.find("Len:") != std::string::npos) lines.push_back(line);
    // The length is asserted before the resize, because resize would fill a shorter list with
    // empty strings and hide the real count.
    ASSERT_GE(lines.size(), 3u) << c.option;
    lines.resize(3);
    EXPECT_EQ(lines, c.first_three) << c.option;
  }
  // The last frame is sent four seconds after the first SYN, so this line shows that the reference
  // stays at the first frame and does not move to the previous one.
  const RunResult since = Decode(path, {"-ttttt", "--measurements=off"});
  EXPECT_NE(since.out.find("00:00:04.000000 Len:16 Bytes\n"), std::string::npos) << since.out;
}

TEST(Options, OnlyTermsSelectMessages) {
  struct Case {
    std::vector<std::string> only;
    std::vector<std::string> headers;
  };
  const std::vector<Case> cases{
      {{"Initialize"}, {"[C] Initialize", "[C] Initialize", "[A] Initialize", "[A] Initialize"}},
      {{"*Result"}, {"[R] SingleMeasResult"}},
      {{"name=P*"}, {"[C] Park"}},
      {{"tag=A"}, {"[A] Initialize", "[A] Initialize"}},
      {{"tag=s"}, {"[S] SystemStatusChange -->KV_SSC_LaserWarmedUp"}},
      {{"to-server"}, {"[C] Initialize", "[C] Initialize", "[C] Park"}},
      {{"from-server"},
       {"[A] Initialize", "[A] Initialize", "[S] SystemStatusChange -->KV_SSC_LaserWarmedUp", "[R] SingleMeasResult",
        "[R] Error"}},
      {{"status!=AllOK"}, {"[A] Initialize", "[R] Error"}},
      {{"status=Wrong*"}, {"[A] Initialize"}},
      {{"type=1"}, {"[R] Error"}},
      {{"id=10"}, {"[C] Park"}},
      {{"id=0x7"}, {"[C] Initialize", "[C] Initialize", "[A] Initialize", "[A] Initialize"}},
      {{"Park,tag=S"}, {"[S] SystemStatusChange -->KV_SSC_LaserWarmedUp", "[C] Park"}},
      {{"Initialize", "from-server"}, {"[A] Initialize", "[A] Initialize"}},
      {{"Initialize", "to-server", "status!=AllOK"}, {}},
      {{"NoSuchMessage*"}, {}},
  };
  const std::string path = TwoClientCapture();
  for (const Case& c : cases) {
    std::vector<std::string> options;
    std::string shown;
    for (const std::string& only : c.only) {
      options.push_back("--only=" + only);
      shown += only + " ";
    }
    const RunResult r = Decode(path, With(options));
    EXPECT_EQ(r.exit_code, 0) << shown << r.err;
    EXPECT_EQ(Headers(r.out), c.headers) << shown;
  }
  // The network lines of a frame are shown with its first shown message.
  const RunResult r = Decode(path, {"--only=Error", "--measurements=off"});
  EXPECT_EQ(r.out, "22:13:23.000000 Len:16 Bytes\nSAddr : 192.168.1.5  DAddr : 192.168.1.21\n[R] Error\n"
                   "Status                    ServerBusy\n\n");
}

TEST(Options, OnlyHidesButStillCountsAndFrames) {
  // Hidden messages are still decoded: the result that spans frames is whole,
  // and the summary counts every message.
  const RunResult r = Decode(TwoClientCapture(), With({"--only=tag=R", "--stats"}));
  // The result arrives in two pieces with a frame of the other client between them, so its header
  // appears only if reassembly goes on while other messages are hidden.
  EXPECT_EQ(Headers(r.out), (std::vector<std::string>{"[R] SingleMeasResult", "[R] Error"}));
  // The ten are the eleven data frames less one, as the result takes two. The two unlisted
  // messages are among them.
  EXPECT_NE(r.err.find("10 messages\n"), std::string::npos) << r.err;
}

TEST(Options, CountStopsAfterThatManyShownMessages) {
  const std::string path = TwoClientCapture();
  // Three shown messages end the run before B's answer, which would be the fourth header.
  EXPECT_EQ(Headers(Decode(path, With({"-c", "3"})).out),
            (std::vector<std::string>{"[C] Initialize", "[C] Initialize", "[A] Initialize"}));
  // The value may be attached to the option, as in -c2. The two commands that come first are
  // hidden and do not use up the count, so both answers are still shown.
  EXPECT_EQ(Headers(Decode(path, With({"-c2", "--only=from-server"})).out),
            (std::vector<std::string>{"[A] Initialize", "[A] Initialize"}));
  // The summary ends with the last message shown.
  const RunResult r = Decode(path, With({"-c", "1", "--stats"}));
  EXPECT_NE(r.err.find("1 messages\n"), std::string::npos) << r.err;
}

TEST(Options, PortNamesTheServerPorts) {
  const std::string other = TwoClientCapture(7000);
  // Traffic on a port that was not chosen is not an error: the run succeeds and prints nothing.
  const RunResult plain = Decode(other, kQuiet);
  EXPECT_EQ(plain.exit_code, 0);
  EXPECT_EQ(plain.out, "");
  // The two captures differ only in the server port, and kQuiet removes the lines that depend on
  // the frames, so the two texts must be identical.
  const RunResult chosen = Decode(other, With({"--port=7000"}));
  EXPECT_EQ(chosen.out, Decode(TwoClientCapture(), kQuiet).out);  // commands recognised by the port
  EXPECT_EQ(Decode(other, With({"--port=700,7000"})).out, chosen.out);
  const RunResult wrong = Decode(other, With({"--port=7001"}));
  EXPECT_EQ(wrong.out, "");
}

TEST(Options, CaptureFilterExpressionCombinesWithThePorts) {
  const std::string path = TwoClientCapture();
  // The expression narrows the port selection. Of B's five messages three have a header; the
  // unlisted id prints nothing and data type 99 prints a notice that does not start with "[".
  const RunResult b = Decode(path, With({"host 192.168.1.21"}));
  EXPECT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(Headers(b.out), (std::vector<std::string>{"[C] Initialize", "[A] Initialize", "[R] Error"}));
  // Words after the options form one expression, as with tcpdump.
  const RunResult a = Decode(path, With({"src", "host", "192.168.1.20"}));
  EXPECT_EQ(Headers(a.out), (std::vector<std::string>{"[C] Initialize", "[C] Park"}));
  // This is a valid expression that can't match together with the TCP ports, so the output is
  // empty. The one below does not compile, which ends the run with exit code 2 before anything is
  // printed.
  const RunResult none = Decode(path, With({"udp"}));
  EXPECT_EQ(none.out, "");
  const RunResult bad = Decode(path, With({"host", "nowhere.invalid.("}));
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("capture filter"), std::string::npos) << bad.err;
}

TEST(Options, HexOfEveryMessageAndOfUnlistedOnes) {
  const std::string path = TwoClientCapture();
  // The first --only admits types 0 and 99, the second anything from the server or id 4711, and
  // both must hold. That leaves the two answers, command 4711 and type 99, and drops the
  // Initialize commands, Park, the status change, the result and the error. Listed messages keep
  // their normal text without hex. In the dump 6712 0000 is 4711, which is 0x1267, with the low
  // byte first.
  const RunResult unknown =
      Decode(path, With({"--unknown=hex", "--only=type=0,type=99", "--only=from-server,id=4711"}));
  EXPECT_EQ(unknown.out,
            "[A] Initialize\nStatus                    AllOK\n\n"
            "[A] Initialize\nStatus                    WrongParameter\n\n"
            "[?] Unlisted command id 4711, 16 bytes\n"
            "\t0x0000:  1000 0000 0000 0000 6712 0000 0403 0201\n\n"
            ">>> Data buffer overflow (ignored) <<<\n>>> ! Try reducing measurement speed ! <<<\n\n"
            "[?] Unlisted data type 99, 16 bytes\n"
            "\t0x0000:  1000 0000 6300 0000 0100 0000 0200 0000\n\n");
  // With -x the dump follows the text of each shown message, listed or not.
  const RunResult hex = Decode(path, With({"-x", "--only=tag=R"}));
  EXPECT_EQ(hex.out.substr(hex.out.find("[R] Error")),
            "[R] Error\nStatus                    ServerBusy\n\n"
            "\t0x0000:  1000 0000 0100 0000 0000 0000 0100 0000\n\n");
  // Rows hold 16 bytes, so the 156 bytes of the result end in a row at 0x90 (144) with only 12
  // bytes: the second half of 16.0, then 17.0.
  EXPECT_NE(hex.out.find("\t0x0090:  0000 3040 0000 0000 0000 3140\n\n"), std::string::npos) << hex.out;
  // Without the option an unlisted command id prints nothing at all.
  EXPECT_EQ(Decode(path, With({"--only=id=4711"})).out, "");
}

TEST(Options, StatsSummaryWithCountsAndLatencies) {
  const RunResult r = Decode(TwoClientCapture(), With({"--stats"}));
  EXPECT_EQ(r.exit_code, 0);
  // The summary goes to standard error, so it never mixes with decoded text on standard output.
  EXPECT_EQ(r.err, GoldenOrUpdate("options_stats.txt", r.err));
}

TEST(Options, StatsExplainAnEmptyOutput) {
  const RunResult r = Decode(TwoClientCapture(7000), With({"--stats"}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  // The summary, after the line that says where the protocol runs.
  EXPECT_EQ(r.err,
            "kesto-analyzer: nothing on port 700, but this protocol runs on port 7000 (192.168.1.5): decode it with "
            "--port=7000 (or --port=auto)\n"
            "17 frames, 0 on port 700\n0 messages\n"
            "stream problems: 0 framing problems, 0 buffer overflows, 0 gaps (0 bytes lost), 0 messages cut off by "
            "the end of the capture\n");
  const RunResult two = Decode(TwoClientCapture(7000), With({"--stats", "--port800"}));
  EXPECT_NE(two.err.find("\n17 frames, 0 on ports 700, 800\n"), std::string::npos) << two.err;
  EXPECT_TRUE(two.err.starts_with("kesto-analyzer: nothing on ports 700,800, but ")) << two.err;
}

TEST(Options, StatsCountStreamProblems) {
  // The stream continues with a whole message right behind the hole, so decoding picks up again
  // and the hole counts as a gap, not as a framing problem. The last segment announces 16 bytes
  // (0x10) but brings 6, which makes the one message cut off by the end.
  const std::string path = SessionCapture("gap", [](TcpSession& s) {
    const Bytes first = MessageBuilder::Command(7).Build();
    s.ClientSends(first);
    s.ClientAdvance(20);  // 20 bytes never captured
    s.ClientSends(MessageBuilder::Command(10).Build());
    s.ClientSends(MessageBuilder::Command(7).Build());
    s.ClientSends(Bytes{0x10, 0, 0, 0, 0, 0});  // the capture ends inside a message
  });
  const RunResult r = Decode(path, With({"--stats"}));
  EXPECT_NE(r.err.find("stream problems: 0 framing problems, 0 buffer overflows, 1 gaps (20 bytes lost), 1 messages "
                       "cut off by the end of the capture\n"),
            std::string::npos)
      << r.err;
}

TEST(Options, StatsCountMessagesShorterThanTheirLayout) {
  // A GetSystemStatus answer of 16 bytes holds its Status but none of its
  // values: it is counted at every detail level, whatever the text shows.
  const std::string path = SessionCapture("short", [](TcpSession& s) {
    s.ClientSends(MessageBuilder::Command(1).Build());
    s.ServerSends(MessageBuilder::Answer(1, 0).Build());
    s.ClientSends(MessageBuilder::Command(1).Build());
  });
  // LOW and HIGH print different parts of a message. Getting the same count from both shows that
  // it comes from the layout and not from the fields that were printed.
  for (const char* detail : {"--detail=low", "--detail=high"}) {
    const RunResult r = Decode(path, With({"--stats", detail}));
    EXPECT_NE(r.err.find("messages shorter than their layout: 1\n"), std::string::npos) << detail << r.err;
  }
}

TEST(Options, StatsCountFramesCutShortByTheSnapshotLength) {
  // The inner scope ends the writer's life before the analyzer opens the file.
  const std::string path = TempPath("cut.pcap");
  {
    PcapWriter writer(path);
    const Bytes message = MessageBuilder::Answer(7, 0).Build();
    // The frame is built directly because its captured length must differ from its real one. Flags
    // 0x18 are PSH and ACK, as on an ordinary data segment.
    const Bytes frame = builder::BuildTcpFrame(
        {.source = kTracker,
         .destination = kClientA,
         .sequence = 1,
         .acknowledgement = 0,
         .flags = 0x18,
         .tcp_options = {},
         .payload = std::span(message)});
    // Ten bytes are dropped from the end of the captured data, so 6 of the 16 message bytes
    // remain. The TCP stream is missing the other ten, and the same cut is therefore reported
    // twice: as a gap of 10 bytes and as a shortened frame.
    writer.Write(kStart, 0, frame, frame.size() - 10);
  }
  const RunResult r = Decode(path, With({"--stats"}));
  EXPECT_NE(r.err.find("1 gaps (10 bytes lost)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("frames cut short by the snapshot length: 1\n"), std::string::npos) << r.err;
}

TEST(Options, WriteWhileDecodingWritesTheFramesThatPass) {
  const std::string path = TwoClientCapture();
  const std::string out = TempPath("client-b.pcap");
  // The filter selects what is written as well as what is decoded, so the new file holds client
  // B's frames alone.
  const RunResult quiet = Decode(path, With({"-w", out, "host 192.168.1.21"}));
  EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");  // -w alone only writes
  const RunResult back = Decode(out, kQuiet);
  EXPECT_EQ(back.exit_code, 0) << back.err;
  // Decoding the written file without a filter must give the same text as filtering the original,
  // which shows that no frame was lost or altered on the way.
  EXPECT_EQ(back.out, Decode(path, With({"host 192.168.1.21"})).out);
  const RunResult stats = Decode(out, With({"--stats"}));
  EXPECT_EQ(stats.err.substr(0, stats.err.find('\n')), "8 frames, 8 on port 700");  // handshake and 5 messages

  const std::string printed = TempPath("printed.pcapng");
  // --print brings the decoded text back next to -w, and --pcapng changes only the format of the
  // file.
  const RunResult both = Decode(path, With({"-w", printed, "--print", "--pcapng", "host 192.168.1.21"}));
  EXPECT_EQ(both.exit_code, 0) << both.err;
  EXPECT_EQ(both.out, back.out);
  std::ifstream in(printed, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  // The block type of a section header reads the same in either byte order, so this comparison
  // does not depend on the machine.
  EXPECT_EQ(std::string(magic, 4), std::string("\x0a\x0d\x0d\x0a", 4));  // a pcapng section header
  // kQuiet hides the network lines and with them the times, so this comparison covers the messages
  // only. The one after it leaves those lines on to compare the times.
  const RunResult again = Decode(printed, kQuiet);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, back.out);
  // The frames keep their times.
  EXPECT_EQ(Decode(printed, {"-tt", "--measurements=off"}).out, Decode(out, {"-tt", "--measurements=off"}).out);
}

// -w - writes the capture to standard output, as tcpdump and tshark do: read
// back by tcpdump at the other end of a pipe, it is the file -w FILE writes,
// in either format, also with the frames coming from a pipe (-r -). No file
// named "-" appears.
TEST(Options, WriteToStandardOutputIsReadByTcpdumpThroughAPipe) {
  if (!HaveTool("tcpdump")) GTEST_SKIP() << "tcpdump is not installed (tools/install-deps.sh installs it)";
  const std::string path = TwoClientCapture();
  const std::string file = TempPath("client-b.pcap");
  // The file written by name is the reference for the piped runs, so a failure here stops the test
  // instead of producing misleading differences below.
  ASSERT_EQ(Decode(path, {"-w", file, "host 192.168.1.21"}).exit_code, 0);
  // With -nn tcpdump prints numeric addresses and ports, so the text does not depend on name
  // lookup. It prints one line per frame, which is what the count of 8 relies on.
  const RunResult expected = RunProgram({"tcpdump", "-nn", "-r", file});
  ASSERT_EQ(expected.exit_code, 0) << expected.err;
  // The handshake and the five messages of client B.
  ASSERT_EQ(std::count(expected.out.begin(), expected.out.end(), '\n'), 8) << expected.out;
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  const std::string analyzer = std::string("'") + KESTO_BINARY + "'";
  struct Case {
    const char* what;
    std::string pipeline;
  };
  const std::vector<Case> cases{
      {"pcap", analyzer + " -r '" + path + "' -w - 'host 192.168.1.21' | tcpdump -nn -r -"},
      {"pcapng", analyzer + " -r '" + path + "' -w - --pcapng 'host 192.168.1.21' | tcpdump -nn -r -"},
      {"from a pipe", "cat '" + path + "' | " + analyzer + " -r - -w - 'host 192.168.1.21' | tcpdump -nn -r -"},
  };
  for (const Case& c : cases) {
    // Without pipefail the exit code would be tcpdump's alone and a failing analyzer could go
    // unnoticed; bash is named because the option is not available in every sh. The run changes to
    // the test's folder so that a file called "-" would be created where the last check looks for
    // it.
    const RunResult r = RunProgram({"bash", "-c", "set -o pipefail; cd '" + folder.string() + "' && " + c.pipeline});
    EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, expected.out) << c.what;
    // Standard error is shared with tcpdump, which writes lines of its own there, so it can't be
    // required to be empty. The program name is looked for instead, as the analyzer's error
    // messages begin with it.
    EXPECT_EQ(r.err.find("kesto-analyzer"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "-")) << c.what;
  }
}

}  // namespace
}  // namespace kesto::e2e

namespace kesto::e2e {
namespace {

// One role and tag for a message in every output. Command 64 prints as a
// line without a tag, and ExitApplication's answer prints as the command
// ("[C] ExitApplication", its one text); yet 64 is a command and its reply
// an answer, and ExitApplication's answer is an answer that carries its
// status and pairs with its command.
TEST(Options, RoleAndTagAreOneInTextJsonOnlyAndStats) {
  // Each id is sent as a command and as an answer, so any output that took the role from the
  // printed text would be wrong: "Unknown" has no tag, and both ExitApplication lines say "[C]".
  const std::string path = SessionCapture("roles", [](TcpSession& s) {
    s.ClientSends(MessageBuilder::Command(64).Build());
    s.ServerSends(MessageBuilder::Answer(64, 0).Build());
    s.ClientSends(MessageBuilder::Command(0).Build());
    s.ServerSends(MessageBuilder::Answer(0, 3).Build());
  });
  const RunResult text = Decode(path, With({}));
  EXPECT_EQ(text.out, "Unknown\n\nUnknown\n\n[C] ExitApplication\n\n[C] ExitApplication\n\n");

  const RunResult json = Decode(path, {"--format=json"});
  std::vector<std::string> tags;
  std::istringstream lines(json.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"event\":\"connection-") != std::string::npos) continue;  // the connection's life
    const std::size_t at = line.find("\"tag\":\"");
    ASSERT_NE(at, std::string::npos) << line;
    // 7 is the length of the searched text "tag":" with its quotes, so the value runs from there
    // to the next quote.
    tags.push_back(line.substr(at + 7, line.find('"', at + 7) - at - 7));
  }
  EXPECT_EQ(tags, (std::vector<std::string>{"C", "A", "C", "A"}));
  // The status of this answer is missing from the text output above, yet JSON has to carry it.
  EXPECT_NE(json.out.find("\"direction\":\"from-server\",\"tag\":\"A\",\"data_type\":0,\"command_id\":0,"
                          "\"name\":\"ExitApplication\",\"size\":16,\"status\":{\"value\":3,\"name\":\"WrongParameter\"}"),
            std::string::npos)
      << json.out;

  // The two selections print the same text but pick different messages. The status term further
  // down tells them apart: of the two answers only ExitApplication's has WrongParameter, as the
  // answer to 64 is AllOK.
  EXPECT_EQ(Decode(path, With({"--only=tag=C"})).out, "Unknown\n\n[C] ExitApplication\n\n");
  EXPECT_EQ(Decode(path, With({"--only=tag=A"})).out, "Unknown\n\n[C] ExitApplication\n\n");
  EXPECT_EQ(Decode(path, With({"--only=tag=A", "--only=status=WrongParameter"})).out, "[C] ExitApplication\n\n");

  const RunResult stats = Decode(path, With({"--stats"}));
  EXPECT_NE(stats.err.find("  to server  from server  message\n"
                           "          1            1  ExitApplication\n"
                           "          1            1  Unknown\n"
                           "statuses other than AllOK:\n"
                           "          1  WrongParameter\n"),
            std::string::npos)
      << stats.err;
  // Each command has exactly one answer, 0.250 ms behind it in this capture, so minimum, median,
  // p99 and maximum coincide. Zero unanswered shows that both pairs were matched, including the
  // one whose text never says "[A]".
  EXPECT_NE(stats.err.find("   answered        min     median        p99        max  unanswered  command\n"
                           "          1      0.250      0.250      0.250      0.250           0  ExitApplication\n"
                           "          1      0.250      0.250      0.250      0.250           0  Unknown\n"),
            std::string::npos)
      << stats.err;
}

}  // namespace
}  // namespace kesto::e2e
