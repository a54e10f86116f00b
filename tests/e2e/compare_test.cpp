// --compare: two captures read by the real program, what differs between
// them as text and as JSON lines, and the exit codes a script relies on.
#include <cstdlib>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

const std::string kGood = std::string(KESTO_SOURCE_DIR) + "/examples/session-good.pcap";
const std::string kBad = std::string(KESTO_SOURCE_DIR) + "/examples/session-bad.pcap";
const std::string kThreeClients = std::string(KESTO_SOURCE_DIR) + "/examples/three-clients.pcap";

RunResult Compare(const std::string& a, const std::string& b, const Options& more = {}) {
  Options args = {"-r", a, "--compare=" + b};
  args.insert(args.end(), more.begin(), more.end());
  return RunAnalyzer(args);
}

TEST(Compare, GeneratorWritesTheBundledPair) {
  const std::string good = TempPath("good.pcap");
  const std::string bad = TempPath("bad.pcap");
  const std::string command = std::string(KESTO_MAKE_PAIR) + " " + good + " " + bad;
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_FALSE(ReadFile(kGood).empty());
  EXPECT_TRUE(ReadFile(good) == ReadFile(kGood)) << "examples/session-good.pcap is not what kesto-make-pair writes: make sample";
  EXPECT_TRUE(ReadFile(bad) == ReadFile(kBad)) << "examples/session-bad.pcap is not what kesto-make-pair writes: make sample";
}

// The bundled pair: SetUnits fails twice at the customer, GetEnvironmentParams
// answers ten times slower, the last GetSystemStatus is never answered.
TEST(Compare, BundledPairAsText) {
  const RunResult r = Compare(kGood, kBad);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err, "");
  // The files as the README names them, wherever the checkout is.
  std::string out = r.out;
  for (std::size_t at; (at = out.find(KESTO_SOURCE_DIR "/")) != std::string::npos;)
    out.erase(at, std::string_view(KESTO_SOURCE_DIR "/").size());
  EXPECT_EQ(out, GoldenOrUpdate("compare_bundled_pair.txt", out));
}

TEST(Compare, BundledPairAsJson) {
  const RunResult r = Compare(kGood, kBad, {"--format=json"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, GoldenOrUpdate("compare_bundled_pair.json", r.out));
  // Every line is one JSON object of a documented kind.
  const std::string path = TempPath("differences.json");
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(r.out.data(), 1, r.out.size(), f);
    std::fclose(f);
  }
  const RunResult check = RunProgram(
      {KESTO_PYTHON, "-c",
       "import json,sys\n"
       "kinds={'message-count','status','record-status','unanswered','latency','connection','sequence',"
       "'session-state','result-stream'}\n"
       "doc=open(sys.argv[2]).read()\n"
       "for line in open(sys.argv[1]):\n"
       "  o=json.loads(line)\n"
       "  assert o['kind'] in kinds, o\n"
       "  assert '`\"%s\"`' % o['kind'] in doc, o['kind']\n"
       "  assert isinstance(o['differs'], bool)\n",
       path, std::string(KESTO_SOURCE_DIR) + "/docs/json.md"});
  EXPECT_EQ(check.exit_code, 0) << check.err;
}

// A capture compared with itself: nothing, exit 0, in either form.
TEST(Compare, ItselfIsTheSame) {
  for (const std::string& capture : {kGood, kBad, kThreeClients}) {
    for (const Options& form : {Options{}, Options{"--format=json"}}) {
      SCOPED_TRACE(capture + (form.empty() ? "" : " --format=json"));
      const RunResult r = Compare(capture, capture, form);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
    }
  }
}

// Rewrites the IPv4 addresses of every frame of a pcap file (the first two
// bytes to 10.77) and the client ports (+1000), with new checksums: what a
// capture of the same session elsewhere would differ by. (tcprewrite would
// do it, but it counts the Ethernet padding of short frames into the IP
// length.)
std::string Readdressed(const std::string& bytes) {
  std::string out = bytes;
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(out[at]) << 8) | static_cast<std::uint8_t>(out[at + 1]));
  };
  const auto put16 = [&](std::size_t at, std::uint16_t v) {
    out[at] = static_cast<char>(v >> 8);
    out[at + 1] = static_cast<char>(v & 0xFF);
  };
  const auto checksum = [&](std::size_t at, std::size_t n, std::uint32_t sum) {
    for (std::size_t i = 0; i + 1 < n; i += 2) sum += u16(at + i);
    if (n % 2 != 0) sum += static_cast<std::uint8_t>(out[at + n - 1]) << 8;
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
  };
  for (std::size_t at = 24; at + 16 <= out.size();) {
    const std::uint32_t captured = static_cast<std::uint8_t>(out[at + 8]) | static_cast<std::uint8_t>(out[at + 9]) << 8 |
                                   static_cast<std::uint8_t>(out[at + 10]) << 16 |
                                   static_cast<std::uint32_t>(static_cast<std::uint8_t>(out[at + 11])) << 24;
    const std::size_t ip = at + 16 + 14;
    at += 16 + captured;
    if (u16(ip - 2) != 0x0800 || out[ip + 9] != 6) continue;
    const std::size_t header = (static_cast<std::uint8_t>(out[ip]) & 0x0F) * 4u;
    const std::size_t length = u16(ip + 2);
    for (const std::size_t address : {ip + 12, ip + 16}) {
      out[address] = 10;
      out[address + 1] = 77;
    }
    put16(ip + 10, 0);
    put16(ip + 10, checksum(ip, header, 0));
    const std::size_t tcp = ip + header;
    for (const std::size_t port : {tcp, tcp + 2})
      if (u16(port) != 700) put16(port, static_cast<std::uint16_t>(u16(port) + 1000));
    put16(tcp + 16, 0);
    const std::uint32_t pseudo = u16(ip + 12) + u16(ip + 14) + u16(ip + 16) + u16(ip + 18) + 6u +
                                 static_cast<std::uint32_t>(length - header);
    put16(tcp + 16, checksum(tcp, length - header, pseudo));
  }
  return out;
}

// What always differs between two captures of one session: another day,
// other addresses and ports. editcap shifts the times, the test moves both
// ends to other addresses and the client to another port.
TEST(Compare, ShiftedAndReaddressedCopyIsTheSame) {
  if (!HaveTool("editcap")) GTEST_SKIP() << "editcap is not installed";
  for (const std::string& capture : {kGood, kThreeClients}) {
    SCOPED_TRACE(capture);
    const std::string shifted = TempPath("shifted.pcap");
    const std::string moved = TempPath("moved.pcap");
    const RunResult edit = RunProgram({"editcap", "-F", "pcap", "-t", "86400.250", capture, shifted});
    ASSERT_EQ(edit.exit_code, 0) << edit.err;
    {
      const std::string copy = Readdressed(ReadFile(shifted));
      std::FILE* f = std::fopen(moved.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(copy.data(), 1, copy.size(), f);
      ASSERT_EQ(std::fclose(f), 0);
    }
    // The copy really is elsewhere and later, and tcpdump finds its checksums right.
    const RunResult copy = RunAnalyzer({"-r", moved, "-tttt", "-c", "1"});
    EXPECT_NE(copy.out.find("10.77."), std::string::npos) << copy.out;
    if (HaveTool("tcpdump")) {
      const RunResult check = RunProgram({"tcpdump", "-nn", "-v", "-r", moved});
      EXPECT_EQ(check.out.find("incorrect"), std::string::npos) << check.out;
      EXPECT_NE(check.out.find("(correct)"), std::string::npos) << check.out;
    }
    const RunResult r = Compare(capture, moved);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    // And the other way round.
    EXPECT_EQ(Compare(moved, capture).exit_code, 0);
  }
}

// A command deleted near the start and another inserted near the end: the
// alignment shows exactly those two, each in its own hunk with three
// commands of context (the last has one command after it), and nothing of
// the rest.
TEST(Compare, InsertedAndDeletedCommands) {
  // Every command answered at once; SetMeasurementMode with a value tells
  // the commands of one id apart.
  const auto session = [](const std::string& name, bool second) {
    return SessionCapture(name, [second](builder::TcpSession& s) {
      const auto both = [&s](builder::Bytes command, builder::Bytes answer) {
        s.ClientSends(command);
        s.ServerSends(answer);
      };
      const auto mode = [&both](std::int32_t value) { both(Cmd(24).I32(value).Build(), Answer(24)); };
      both(Command(1), Answer(1));  // GetSystemStatus
      both(Command(7), Answer(7));  // Initialize
      if (!second) both(Command(10), Answer(10));  // Park: deleted in the second
      mode(0);
      mode(1);
      mode(2);
      both(Command(49), Answer(49));  // StartMeasurement
      both(Command(52), Answer(52));  // StopMeasurement
      mode(3);
      mode(4);
      mode(5);
      if (second) both(Command(8), Answer(8));  // ReleaseMotors: inserted in the second
      mode(6);
    });
  };
  const std::string a = session("a", false);
  const std::string b = session("b", true);
  const RunResult r = Compare(a, b, {"--only=to-server"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "--- A " + a + "\n+++ B " + b + R"(

message mix (A, B, B - A):
          1          0         -1  to-server    [C] Park
          0          1         +1  to-server    [C] ReleaseMotors

command sequence, A stream 0 (192.168.1.20:51000 > 192.168.1.5:700) against B stream 0 (192.168.1.20:51000 > 192.168.1.5:700):
--- A stream 0
+++ B stream 0
@@ -1,6 +1,5 @@ A frame 4, B frame 4
 GetSystemStatus
 Initialize
-Park
 SetMeasurementMode MeasurementMode=Stationary
 SetMeasurementMode MeasurementMode=ContinuousTime
 SetMeasurementMode MeasurementMode=ContinuousDistance
@@ -9,4 +8,5 @@ A frame 20, B frame 18
 SetMeasurementMode MeasurementMode=Grid
 SetMeasurementMode MeasurementMode=SphereCenter
 SetMeasurementMode MeasurementMode=CircleCenter
+ReleaseMotors
 SetMeasurementMode MeasurementMode=6DStationary
)");
}

// Client connections pair by their first commands, not by the order they
// opened in: the monitor connecting first in B changes nothing; a third
// client only B has is named, with its commands.
TEST(Compare, ConnectionsPairByTheirFirstCommands) {
  const auto capture = [](const std::string& name, bool monitor_first, bool third) {
    const std::string path = TempPath(name + ".pcap");
    builder::PcapWriter writer(path);
    const builder::Endpoint station{{192, 168, 1, 30}, 50300};
    const builder::Endpoint monitor{{192, 168, 1, 31}, 50301};
    builder::TcpSession a(writer, monitor_first ? monitor : station, kServer);
    builder::TcpSession b(writer, monitor_first ? station : monitor, kServer);
    builder::TcpSession& s = monitor_first ? b : a;
    builder::TcpSession& m = monitor_first ? a : b;
    a.Handshake();
    b.Handshake();
    for (const std::int32_t id : {1, 6, 49}) {  // GetSystemStatus, GetUnits, StartMeasurement
      s.ClientSends(Command(id));
      s.ServerSends(Answer(id));
    }
    for (int k = 0; k < 3; ++k) {
      m.ClientSends(Command(21));  // GetEnvironmentParams
      m.ServerSends(Ans(21).F64(20.5).F64(1013.25).F64(45.0).Build());
    }
    if (third) {
      builder::TcpSession c(writer, {{192, 168, 1, 32}, 50302}, kServer);
      c.Handshake();
      c.ClientSends(Command(10));  // Park, never answered
    }
    return path;
  };
  const std::string a = capture("a", false, false);
  const std::string b = capture("b", true, false);
  const RunResult same = Compare(a, b);
  EXPECT_EQ(same.exit_code, 0) << same.out << same.err;
  EXPECT_EQ(same.out, "");
  const std::string c = capture("c", true, true);
  const RunResult more = Compare(a, c, {"--format=json", "--only=tag=C"});
  EXPECT_EQ(more.exit_code, 1) << more.err;
  EXPECT_EQ(more.out,
            R"({"kind":"message-count","message":"[C] Park","direction":"to-server","a":0,"b":1,"differs":true}
{"kind":"unanswered","command":"Park","a":0,"b":1,"differs":true,"places":[{"file":"b","ts":1700000000.000750,"offset":0.000750,"frame":22,"stream":2,"reason":"capture-ended"}]}
{"kind":"connection","only_in":"b","stream":2,"client":"192.168.1.32:50302","server":"192.168.1.5:700","commands":1,"differs":true}
)");
}

// Records whose measurement status is not AllOK, met only in one session:
// counted per result and status, with the places of the result in that
// file, and the result stream's bad records beside them.
TEST(Compare, BadRecordStatuses) {
  const auto session = [](const std::string& name, std::int32_t second_status) {
    return SessionCapture(name, [second_status](builder::TcpSession& s) {
      for (int n = 0; n < 3; ++n) {
        builder::MessageBuilder m = builder::MessageBuilder::Result(3, 0);
        m.I32(2).I32(1).I32(0).F64(20.5).F64(1013.25).F64(45.0);
        for (int k = 0; k < 2; ++k)
          m.I32(n == 1 && k == 1 ? second_status : 0).I32(n).I32(k).F64(1000.0 + k).F64(200.0).F64(30.0 + n);
        s.ServerSends(m.Build());
      }
    });
  };
  const std::string a = session("a", 0);
  const std::string b = session("b", 1);  // SpeedWarning
  const RunResult r = Compare(a, b, {"--format=json"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out,
            R"({"kind":"record-status","message":"MultiMeasurement","status":"SpeedWarning","a":0,"b":1,"differs":true,"places":[{"file":"b","ts":1700000000.001000,"offset":0.001000,"frame":5,"stream":0}]}
{"kind":"result-stream","name":"MultiMeasurement","a":{"results":3,"per_second":4000.0,"records_per_result":2.0,"bad_records":0,"points":6,"mean":[1000.5,200.0,31.0],"spread":[0.5477225575051661,0.0,0.8944271909999159]},"b":{"results":3,"per_second":4000.0,"records_per_result":2.0,"bad_records":1,"points":6,"mean":[1000.5,200.0,31.0],"spread":[0.5477225575051661,0.0,0.8944271909999159]},"what":["bad_records"],"differs":true}
)");
}

// --since and --until count from each file's own first frame: the bad
// session was captured a day later, and its first 15 ms are those of the
// good one; from +3.35 s on only the last GetSystemStatus differs.
TEST(Compare, WindowCountsFromEachFilesFirstFrame) {
  const RunResult start = Compare(kGood, kBad, {"--until=+0.015s"});
  EXPECT_EQ(start.exit_code, 0) << start.out << start.err;
  EXPECT_EQ(start.out, "");
  const RunResult end = Compare(kGood, kBad, {"--since=+3.35s", "--format=json"});
  EXPECT_EQ(end.exit_code, 1) << end.err;
  EXPECT_EQ(end.out,
            R"({"kind":"message-count","message":"[A] GetSystemStatus","direction":"from-server","a":1,"b":0,"differs":true}
{"kind":"unanswered","command":"GetSystemStatus","a":0,"b":1,"differs":true,"places":[{"file":"b","ts":1768040103.400000,"offset":3.400000,"frame":61,"stream":0,"reason":"connection-ended"}]}
{"kind":"latency","command":"GetSystemStatus","a":{"answered":1,"median_us":2000,"p99_us":2000,"max_us":2000},"b":{"answered":0,"median_us":null,"p99_us":null,"max_us":null},"median_ratio":null,"p99_ratio":null,"grew":false,"differs":true}
{"kind":"session-state","a_stream":0,"b_stream":0,"key":"LengthUnit","a":"Millimeter","b":"Meter","differs":true}
)");
}

// The capture filter applies to both files: one that keeps only the SYNs
// leaves no message in either, and nothing differs.
TEST(Compare, CaptureFilterAppliesToBoth) {
  const RunResult synonly = Compare(kGood, kBad, {"tcp[tcpflags] & tcp-syn != 0"});
  EXPECT_EQ(synonly.exit_code, 0) << synonly.out << synonly.err;
  EXPECT_EQ(synonly.out, "");
  // The client's side alone: the commands differ (a SetUnits more), the
  // answers are not there to differ.
  const RunResult client = Compare(kGood, kBad, {"dst port 700"});
  EXPECT_EQ(client.exit_code, 1) << client.err;
  EXPECT_NE(client.out.find("+1  to-server    [C] SetUnits\n"), std::string::npos) << client.out;
  EXPECT_EQ(client.out.find("[A]"), std::string::npos) << client.out;
}

// The threshold decides what a latency change is: ten times slower is more
// than 2x and less than 20x.
TEST(Compare, ThresholdAndAll) {
  const RunResult strict = Compare(kGood, kBad, {"--only=GetEnvironmentParams", "--compare-threshold=20"});
  EXPECT_EQ(strict.exit_code, 0) << strict.out << strict.err;
  EXPECT_EQ(strict.out, "");
  const RunResult loose = Compare(kGood, kBad, {"--only=GetEnvironmentParams", "--compare-threshold=9.5"});
  EXPECT_EQ(loose.exit_code, 1) << loose.err;
  EXPECT_NE(loose.out.find("10.00*"), std::string::npos) << loose.out;
  // --compare-all shows what is the same too, and still exits 0 when nothing differs.
  const RunResult all = Compare(kGood, kGood, {"--compare-all", "--only=tag=C"});
  EXPECT_EQ(all.exit_code, 0) << all.err;
  EXPECT_NE(all.out.find("          6          6         +0  to-server    [C] GetEnvironmentParams\n"), std::string::npos)
      << all.out;
  EXPECT_NE(all.out.find("  the same 13 commands\n"), std::string::npos) << all.out;
}

// With --report the page shows both sessions, A above B, on the same
// scales from each file's first frame, with the differences as the text
// lists them; standard output and the exit code are those of the run
// without it. Chromium opens the page and checks it.
TEST(Compare, ReportShowsBothSessions) {
  ASSERT_TRUE(HaveTool("chromium")) << "Debian's chromium is needed: tools/install-deps.sh installs it";
  ASSERT_TRUE(HaveTool("node")) << "node is needed: tools/install-deps.sh installs it";
  const std::string page = TempPath("compare.html");
  const RunResult plain = Compare(kGood, kBad, {"--compare-all"});
  const RunResult with_page = Compare(kGood, kBad, {"--compare-all", "--report=" + page});
  EXPECT_EQ(with_page.exit_code, 1) << with_page.err;
  EXPECT_EQ(with_page.err, "");
  EXPECT_EQ(with_page.out, plain.out);
  const RunResult lines = Compare(kGood, kBad, {"--compare-all", "--format=json"});
  const std::string text_path = TempPath("text.txt");
  const std::string lines_path = TempPath("lines.json");
  for (const auto& [path, content] : {std::pair{text_path, plain.out}, std::pair{lines_path, lines.out}}) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    ASSERT_EQ(std::fclose(f), 0);
  }
  const RunResult check = RunProgram({"node", std::string(KESTO_SOURCE_DIR) + "/tests/report/check_compare.mjs", page,
                                      text_path, lines_path, KESTO_REPORT_VIEWS});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "ok\n") << check.err;
  // A page that cannot be written is trouble at once, before anything is read.
  const RunResult bad = Compare(kGood, kBad, {"--report=/nonexistent/compare.html"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("cannot create /nonexistent/compare.html"), std::string::npos) << bad.err;
  EXPECT_EQ(bad.out, "");
}

// Trouble is exit 2, as diff and cmp: a file that cannot be opened, a
// capture filter that cannot be used, a usage error.
TEST(Compare, TroubleIsExitTwo) {
  struct Case {
    Options args;
    std::string error;
  };
  const Case cases[] = {
      {{"-r", kGood, "--compare=/nonexistent/b.pcap"}, "cannot open /nonexistent/b.pcap"},
      {{"-r", "/nonexistent/a.pcap", "--compare=" + kGood}, "cannot open /nonexistent/a.pcap"},
      {{"-r", kGood, "--compare=" + kBad, "tcp and and"}, "cannot be used"},
      {{"-r", kGood, "--compare=" + kBad, "--stats"}, "--compare takes no"},
      {{"-r", kGood, "--compare=" + kBad, "--report=" + kBad}, "would overwrite the file --compare reads"},
      {{"-r", kGood, "--compare-all"}, "go with --compare=FILE"},
      {{"-r", kGood, "--compare=" + kBad, "--compare-threshold=1"}, "not a factor above 1"},
      {{"--compare=" + kBad}, "compares FILE with the capture of -r FILE"},
      {{"-r", "-", "--compare=-"}, "cannot both read standard input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult r = RunAnalyzer(c.args);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // A capture cut mid-frame is compared as far as it goes, and is trouble:
  // the good session's first 3000 bytes against the whole of it.
  const std::string cut = TempPath("cut.pcap");
  {
    const std::string head = ReadFile(kGood).substr(0, 3000);
    std::FILE* f = std::fopen(cut.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(head.data(), 1, head.size(), f);
    ASSERT_EQ(std::fclose(f), 0);
  }
  const RunResult r = Compare(cut, kGood);
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("truncated"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("message mix (A, B, B - A):\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kesto::e2e
