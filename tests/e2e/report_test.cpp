// The HTML report of --report: written by the real program from built
// captures, then opened in headless Chromium (tests/report/check_report.mjs)
// with the network off and checked against --stats and the JSON lines of
// the same capture. The views' screenshots are left in report-views/ of the
// build's tests folder.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::Endpoint;
using builder::MessageBuilder;
using builder::PcapWriter;
using builder::TcpSession;

constexpr std::int64_t kStart = 1700000000;

builder::Bytes Measurement(double x, double y, double z) {
  MessageBuilder m = MessageBuilder::Result(2, 0);
  m.I32(5).I32(0).F64(x).F64(y).F64(z);
  for (int i = 0; i < 11; ++i) m.F64(0.001 * i);
  m.F64(0).F64(0).F64(0);
  return m.Build();
}

// Three clients: the first with answers of 1 to 8 ms, one failed answer, one
// command left without its answer, results (one record of them with a bad
// measurement status) and a status change; the
// second asks three times, and 40 bytes of its server's are lost; the
// server resets the third while its command waits.
std::string SessionWithProblems() {
  const std::string path = TempPath("report-session.pcap");
  PcapWriter writer(path);
  TcpSession a(writer, kClient, kServer, kStart);
  TcpSession b(writer, Endpoint{{192, 168, 1, 21}, 51001}, kServer, kStart);
  TcpSession c(writer, Endpoint{{192, 168, 1, 22}, 51002}, kServer, kStart);
  a.Handshake();
  b.Handshake();
  c.Handshake();
  for (int k = 0; k < 12; ++k) {
    const int sent = 100000 * (k + 1);
    a.SetTime(kStart, sent);
    a.ClientSends(Command(21));
    if (k == 4) continue;  // never answered: the next one is
    a.SetTime(kStart, sent + 1000 + (k % 8) * 1000);
    a.ServerSends(k == 7 ? Answer(21, 7) : Ans(21).F64(20.5).F64(1013.25).F64(45).Build());
    a.ServerSends(Measurement(1.0 + 0.01 * k, 2.0, k == 11 ? 40.0 : 3.0));
  }
  a.SetTime(kStart + 1, 500000);
  a.ServerSends(StatusChange(2));
  // A multi-measurement whose second record has a bad measurement status.
  MessageBuilder multi = MessageBuilder::Result(3, 0);
  multi.I32(2).I32(0).I32(0).F64(20).F64(1013).F64(45);
  for (const std::int32_t status : {0, 3}) multi.I32(status).I32(1).I32(2).F64(1.05).F64(2.0).F64(3.0);
  a.SetTime(kStart + 1, 510000);
  a.ServerSends(multi.Build());
  for (int k = 0; k < 3; ++k) {
    b.SetTime(kStart + 1, 600000 + 100000 * k);
    b.ClientSends(Command(21));
    b.SetTime(kStart + 1, 603000 + 100000 * k);
    // The capture missed 40 bytes of the server's before the second answer.
    if (k == 1) b.ServerAdvance(40);
    b.ServerSends(Ans(21).F64(20.5).F64(1013.25).F64(45).Build());
  }
  c.SetTime(kStart + 1, 900000);
  c.ClientSends(Command(1));
  c.SetTime(kStart + 1, 950000);
  c.ServerResets();
  // The last frame prints a line: a reader of the text knows that
  // everything before it, the reset too, was decoded.
  a.SetTime(kStart + 1, 990000);
  a.ServerSends(StatusChange(2));
  return path;
}

std::string OneConnection() {
  return SessionCapture("report-one", [](TcpSession& s) {
    s.SetTime(kStart + 1, 0);
    s.ClientSends(Command(21));
    s.SetTime(kStart + 1, 2500);
    s.ServerSends(Ans(21).F64(20.5).F64(1013.25).F64(45).Build());
  });
}

// The bundled capture of three clients, as the README decodes it.
std::string Example() { return std::string(KESTO_SOURCE_DIR) + "/examples/three-clients.pcap"; }

std::string Empty() {
  const std::string path = TempPath("report-empty.pcap");
  PcapWriter writer(path);
  return path;
}

struct ReportCase {
  const char* mode;
  std::string (*capture)();
  std::vector<std::string> options = {};
};

class ReportInBrowser : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportInBrowser, AgreesWithStatsAndJson) {
  ASSERT_TRUE(HaveTool("chromium")) << "Debian's chromium is needed: tools/install-deps.sh installs it";
  ASSERT_TRUE(HaveTool("node")) << "node is needed: tools/install-deps.sh installs it";
  const std::string capture = GetParam().capture();
  const std::string report = TempPath("session.html");
  // The report beside the text output, and the summary of the same run.
  std::vector<std::string> arguments = {"-r", capture, "--report=" + report, "--stats", "--format=json"};
  arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
  const RunResult run = RunAnalyzer(arguments);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string stats_path = TempPath("stats.json");
  const std::string lines_path = TempPath("lines.jsonl");
  {
    const std::string stats = run.err;
    const std::size_t brace = stats.rfind("{\"frames\"");
    ASSERT_NE(brace, std::string::npos) << stats;
    FILE* f = std::fopen(stats_path.c_str(), "w");
    std::fputs(stats.substr(brace).c_str(), f);
    std::fclose(f);
    f = std::fopen(lines_path.c_str(), "w");
    std::fputs(run.out.c_str(), f);
    std::fclose(f);
  }
  // The text output, with the connections' lines, and the summary are the
  // same with and without the report.
  std::vector<std::string> text_arguments = {"-r", capture, "--conversation", "--stats"};
  text_arguments.insert(text_arguments.end(), GetParam().options.begin(), GetParam().options.end());
  const RunResult text = RunAnalyzer(text_arguments);
  const std::string report2 = TempPath("again.html");
  text_arguments.insert(text_arguments.end(), {"--report", report2});
  const RunResult text_and_report = RunAnalyzer(text_arguments);
  EXPECT_EQ(text_and_report.out, text.out);
  EXPECT_EQ(text_and_report.err, text.err);
  EXPECT_EQ(text_and_report.exit_code, 0) << text_and_report.err;

  const RunResult check = RunProgram({"node", std::string(KESTO_SOURCE_DIR) + "/tests/report/check_report.mjs", report,
                                      stats_path, lines_path, KESTO_REPORT_VIEWS, GetParam().mode});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "ok\n") << check.err;
}

INSTANTIATE_TEST_SUITE_P(Captures, ReportInBrowser,
                         ::testing::Values(ReportCase{"session", SessionWithProblems}, ReportCase{"one", OneConnection},
                                           ReportCase{"example", Example},
                                           ReportCase{"empty", Empty},
                                           // From the fifth command of the first client to the second's second.
                                           ReportCase{"window", SessionWithProblems, {"--since=+0.45s", "--until=+1.65s"}}),
                         [](const auto& info) { return std::string(info.param.mode); });

// Whatever a capture's texts or its file's name hold, the page shows them
// as data: each dangerous form in the capture's name and in an answer's two
// texts, each page opened in Chromium (tests/report/check_texts.mjs).
TEST(Report, DangerousTextsStayData) {
  ASSERT_TRUE(HaveTool("chromium")) << "Debian's chromium is needed: tools/install-deps.sh installs it";
  ASSERT_TRUE(HaveTool("node")) << "node is needed: tools/install-deps.sh installs it";
  const std::u16string forms[] = {
      u"<!--<script>",
      u"</script><script>window.kestoOwned=1</script>",
      u"</SCRIPT ><img src=x onerror=\"window.kestoOwned=1\">",
      u"<!-- --><b>bold</b> -->",
      u"<![CDATA[ ]]> &lt;b&gt; &amp; \\u003c \"q\" '",
      u"\u2028\u2029 <\u00D8> \\</",
  };
  const std::string base = TempPath("texts");
  std::string cases = "[";
  int n = 0;
  for (const std::u16string& form : forms) {
    // The form in the file's name too: its "/" as folders on the way.
    std::string narrow;
    for (const char16_t c : form) {
      if (c < 0x80) {
        narrow += static_cast<char>(c);
      } else if (c < 0x800) {
        narrow += static_cast<char>(0xC0 | (c >> 6));
        narrow += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        narrow += static_cast<char>(0xE0 | (c >> 12));
        narrow += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        narrow += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    const std::string path = base + "/" + std::to_string(n) + narrow + ".pcap";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
      PcapWriter writer(path);
      TcpSession s(writer, kClient, kServer, kStart);
      s.Handshake();
      s.ClientSends(Command(99));
      s.ServerSends(Ans(99).I32(2).I32(1).I32(700123).I32(5).Text(form.substr(0, 32), 32).Text(form, 128).Build());
    }
    const std::string report = base + "/" + std::to_string(n) + ".html";
    const std::string lines = base + "/" + std::to_string(n) + ".jsonl";
    const RunResult run = RunAnalyzer({"-r", path, "--report=" + report, "--format=json"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    {
      FILE* f = std::fopen(lines.c_str(), "w");
      std::fputs(run.out.c_str(), f);
      std::fclose(f);
    }
    const auto quoted = [](const std::string& text) {
      std::string out = "\"";
      for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      return out + "\"";
    };
    cases += std::string(n > 0 ? "," : "") + "{\"report\":" + quoted(report) + ",\"lines\":" + quoted(lines) +
             ",\"source\":" + quoted(path) + "}";
    ++n;
  }
  cases += "]";
  const std::string cases_path = base + "/cases.json";
  {
    FILE* f = std::fopen(cases_path.c_str(), "w");
    std::fputs(cases.c_str(), f);
    std::fclose(f);
  }
  const RunResult check =
      RunProgram({"node", std::string(KESTO_SOURCE_DIR) + "/tests/report/check_texts.mjs", cases_path});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "ok\n") << check.err;
}

// Big captures make a page of at most 20 MB that opens within 3 seconds
// and says what it held (tests/report/check_big.mjs): a million connection
// attempts are one line of the timeline, two million unanswered commands
// are counted with the first listed, a lossy stream shows its density
// with the gaps' columns coloured, and 5,000 connections share rows.
TEST(Report, BigCapturesStaySmallAndSayWhatTheyHeld) {
  ASSERT_TRUE(HaveTool("chromium")) << "Debian's chromium is needed: tools/install-deps.sh installs it";
  ASSERT_TRUE(HaveTool("node")) << "node is needed: tools/install-deps.sh installs it";
  struct Case {
    const char* mode;
    std::vector<std::string> make;
  } cases[] = {
      {"syn", {KESTO_MAKE_FLOOD, "--syn", "1000000"}},
      {"unanswered", {KESTO_MAKE_FLOOD, "--unanswered", "2000000"}},
      {"lossy", {KESTO_MAKE_STREAM, "--size", "2M", "--small", "--loss", "1", "--seed", "3"}},
      {"connections", {KESTO_MAKE_FLOOD, "--connections", "5000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string capture = TempPath(std::string(c.mode) + ".pcap");
    std::vector<std::string> make = c.make;
    make.push_back(capture);
    const RunResult made = RunProgram(make);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::string report = TempPath(std::string(c.mode) + ".html");
    const RunResult run = RunAnalyzer({"-r", capture, "--report=" + report});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::remove(capture.c_str());
    const RunResult check =
        RunProgram({"node", std::string(KESTO_SOURCE_DIR) + "/tests/report/check_big.mjs", report, c.mode});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "ok\n") << check.err;
  }
}

// On more than one thread the report reads the capture on threads of its
// own: its own intake and conversation when the display reads no pairing,
// the conversation's output otherwise, the --stats counts where nothing
// reads them before the end. Whatever the options, the page, the output
// and the summary are those of one thread: RunAnalyzer compares one thread
// with four (batches of three items); the default thread count, with its
// full-sized batches, is compared here on a stream of thousands of
// messages with losses.
TEST(Report, SameOnEveryThreadCountWhateverTheOptions) {
  const std::string lossy = TempPath("threads-lossy.pcap");
  const RunResult made =
      RunProgram({KESTO_MAKE_STREAM, "--size", "3M", "--small", "--loss", "1", "--seed", "5", lossy});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string captures[] = {SessionWithProblems(), std::string(KESTO_SOURCE_DIR) + "/examples/three-clients.pcap",
                                  lossy};
  const std::vector<std::vector<std::string>> options = {
      {},
      {"--stats"},
      {"--stats", "--stats-connections"},
      {"--since=+0.3s", "--until=+0.9s"},
      {"--format=json", "--stats"},
      {"--frame-info"},
      {"--only=unanswered"},
      {"-c", "7", "--stats"},
      {"--measurements=off"},
      {"--answer-timeout=0.002"},
  };
  const std::string report = TempPath("threads.html");
  for (const std::string& capture : captures) {
    for (const std::vector<std::string>& more : options) {
      std::string name = capture.substr(capture.rfind('/') + 1);
      for (const std::string& o : more) name += " " + o;
      SCOPED_TRACE(name);
      std::vector<std::string> args = {"-r", capture, "--report=" + report};
      args.insert(args.end(), more.begin(), more.end());
      const RunResult one = RunAnalyzer(args);
      ASSERT_EQ(one.exit_code, 0) << one.err;
      const std::string page = ReadFile(report);
      EXPECT_NE(page.find("</html>"), std::string::npos);
      // As a user runs it: the cores this machine has, batches of their own size.
      std::vector<std::string> plain = {KESTO_BINARY};
      plain.insert(plain.end(), args.begin(), args.end());
      const RunResult all = RunProgram(plain);
      EXPECT_EQ(all.out, one.out);
      EXPECT_EQ(all.err, one.err);
      EXPECT_TRUE(ReadFile(report) == page) << "the page differs on the default thread count";
    }
  }
  std::remove(lossy.c_str());
  std::remove(report.c_str());
}

// A path that cannot be written is said at once, exit 1, as for -w; the
// report never follows a symbolic link.
TEST(Report, BadPathsAreClearErrors) {
  const std::string capture = OneConnection();
  const std::string target = TempPath("target.html");
  const std::string link = TempPath("link.html");
  {
    FILE* f = std::fopen(target.c_str(), "w");
    std::fputs("keep", f);
    std::fclose(f);
  }
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  struct Case {
    std::string path;
    std::string said;
  } cases[] = {
      {link, "cannot create " + link + ": Is a symbolic link, not followed\n"},
      {TempPath("no-such-folder") + "/r.html", "cannot create " + TempPath("no-such-folder") + "/r.html: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunAnalyzer({"-r", capture, "--report=" + c.path});
    EXPECT_EQ(r.exit_code, 1) << c.path;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.path;
  }
  EXPECT_EQ(ReadFile(target), "keep");
  const RunResult alone = RunAnalyzer({"--report=x.html"});
  EXPECT_EQ(alone.exit_code, 2) << alone.err;
  EXPECT_NE(alone.err.find("--report needs -r FILE or -i IFACE"), std::string::npos) << alone.err;
}

// SIGTERM while -r reads a FIFO whose writer stays open: the report of what
// was decoded is written before the program ends by the signal, the same
// page as that of a file of the same frames (but for the source's name).
TEST(Report, WrittenAtAStopSignal) {
  const std::string capture = ReadFile(SessionWithProblems());
  const std::string file_report = TempPath("from-file.html");
  const std::string copy = TempPath("copy.pcap");
  {
    FILE* f = std::fopen(copy.c_str(), "wb");
    std::fwrite(capture.data(), 1, capture.size(), f);
    std::fclose(f);
  }
  const RunResult expected = RunAnalyzer({"-r", copy, "--report=" + file_report});
  ASSERT_EQ(expected.exit_code, 0) << expected.err;

  const std::string fifo = TempPath("frames.fifo");
  const std::string report = TempPath("stopped.html");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    close(out[0]);
    setenv("TZ", "UTC", 1);
    execl(KESTO_BINARY, KESTO_BINARY, "-r", fifo.c_str(), ("--report=" + report).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  const int writer = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, capture.data(), capture.size()), static_cast<ssize_t>(capture.size()));
  // Everything written is shown while the program waits for more.
  std::string shown;
  char buffer[65536];
  while (shown.size() < expected.out.size()) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_EQ(shown, expected.out);
  kill(pid, SIGTERM);
  while (read(out[0], buffer, sizeof buffer) > 0) {
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  close(writer);
  unlink(fifo.c_str());
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  std::string page = ReadFile(report);
  std::string want = ReadFile(file_report);
  ASSERT_FALSE(want.empty());
  const auto replace = [](std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find("\"source\":\"" + from + "\"");
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size() + 11, "\"source\":\"" + to + "\"");
  };
  replace(page, fifo, "SOURCE");
  replace(want, copy, "SOURCE");
  EXPECT_TRUE(page == want) << "the report of the stopped run differs from the file's";
}

}  // namespace
}  // namespace kesto::e2e
