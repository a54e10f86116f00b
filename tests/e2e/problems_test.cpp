// What went wrong, counted where it happened: the statuses of records, late
// answers, which server was slow, the rows of --stats-interval and an --only
// that refuses what selects nothing.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "capture_builder/capture_builder.h"
#include "capture_builder/other_protocols.h"
#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::Bytes;
using builder::Endpoint;
using builder::MessageBuilder;
using builder::PcapWriter;
using builder::TcpSession;

// In UTC this is 2023-11-14T22:13:20, the time the text reports print. The expected strings spell
// out both forms, so changing this value means changing them too.
constexpr std::int64_t kStart = 1700000000;

// A multi-measurement result (data type 3) whose records carry `statuses`.
Bytes MultiResult(std::initializer_list<std::int32_t> statuses) {
  // The record count comes from the list itself, so the header and the records after it cannot
  // disagree. The three doubles that follow are written once per message; each record then has its
  // own status ahead of two integers and three doubles.
  MessageBuilder m = MessageBuilder::Result(3, 0);
  m.I32(static_cast<std::int32_t>(statuses.size())).I32(1).I32(0).F64(20.0).F64(1013.0).F64(45.0);
  for (const std::int32_t status : statuses) m.I32(status).I32(0).I32(0).F64(1.0).F64(2.0).F64(3.0);
  return m.Build();
}

// Results with records of every kind of status, then an Error.
std::string BadRecordsCapture() {
  // Four messages one second apart. The first three hold 4 + 2 + 1 = 7 records: three with status
  // 3, one with status 1 and three with 0. The second message is good throughout, so that a filter
  // on bad statuses has something to leave out, and the Error brings a status that belongs to the
  // message and not to a record.
  return SessionCapture("bad-records", [](TcpSession& s) {
    s.SetTime(kStart, 0);
    s.ServerSends(MultiResult({0, 3, 1, 3}));
    s.SetTime(kStart + 1, 0);
    s.ServerSends(MultiResult({0, 0}));
    s.SetTime(kStart + 2, 0);
    s.ServerSends(MultiResult({3}));
    s.SetTime(kStart + 3, 0);
    s.ServerSends(MessageBuilder::OfType(1).I32(0).I32(1).Build());
  });
}

// Cuts one block out of a report: from `head` to the end of its line, plus the lines directly
// below that start with a space. The first line without that indent ends the block. The result is
// empty when `head` is absent, so comparing with "" asserts that the block was not printed. `head`
// is matched anywhere, even inside a line: a caller who wants "statuses other than AllOK:" and not
// the heading about records has to include the newline after the colon.
std::string Section(const std::string& text, const std::string& head) {
  const std::size_t at = text.find(head);
  if (at == std::string::npos) return {};
  // When `head` ends with a newline, this finds that very newline, and the loop goes on with the
  // lines below it. Text that stops without a newline leaves `end` at npos, and the rest of the
  // text is returned.
  std::size_t end = text.find('\n', at);
  while (end != std::string::npos && end + 1 < text.size() && text[end + 1] == ' ') end = text.find('\n', end + 1);
  // The last newline is kept, so expected strings have to end with one.
  return text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

// Picks the message header lines out of the text output, in order and whole, with whatever follows
// the name. The first "] " has to come before position 4, which admits tags of one or two letters:
// "[R] " has it at 2 and "[PC] " at 3, while a third letter would put it at 4.
std::vector<std::string> Headers(const std::string& out) {
  std::vector<std::string> headers;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("[") && line.find("] ") != std::string::npos && line.find("] ") < 4) headers.push_back(line);
  return headers;
}

// Checks the same counts three ways: in the text summary, in its JSON form, and by counting the
// records in the JSON lines themselves.
TEST(RecordStatuses, CountedInStatsPerNameAndPerMessage) {
  const std::string path = BadRecordsCapture();
  const RunResult r = RunAnalyzer({"-r", path, "--stats"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Both names are first seen in frame 4, since the first message holds statuses 3 and 1. The
  // counts run on over later messages: PrismError gets two from the first message and one from the
  // third.
  EXPECT_EQ(Section(r.err, "record statuses other than AllOK"),
            "record statuses other than AllOK: 4 of 7 records\n"
            "          3  PrismError  (first in frame 4, 2023-11-14T22:13:20.000000Z)\n"
            "          1  SpeedWarning  (first in frame 4, 2023-11-14T22:13:20.000000Z)\n"
            "  by message:\n"
            "          3  MultiMeasurement  PrismError\n"
            "          1  MultiMeasurement  SpeedWarning\n")
      << r.err;
  // The message's own statuses stay apart: the Error's.
  EXPECT_EQ(Section(r.err, "statuses other than AllOK:\n"), "statuses other than AllOK:\n          1  ServerBusy\n");

  const RunResult json = RunAnalyzer({"-r", path, "--stats", "--format=json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  // One unbroken string, so the order of the keys and the six decimals of the times are checked
  // along with the values.
  EXPECT_NE(json.err.find(R"("records":7,"records_not_allok":4,"record_statuses_other_than_allok":{)"
                          R"("PrismError":{"count":3,"first_ts":1700000000.000000,"first_frame":4,"first_stream":0},)"
                          R"("SpeedWarning":{"count":1,"first_ts":1700000000.000000,"first_frame":4,"first_stream":0}},)"
                          R"("record_statuses_by_message":{"MultiMeasurement":{"PrismError":3,"SpeedWarning":1}})"),
            std::string::npos)
      << json.err;
  // The counts are those of the records in the JSON lines.
  std::map<std::string, int> in_lines;
  // A line holds one MeasStatus per record, hence the inner loop over every occurrence. Searching
  // again from at + 1 moves past the current one; without the step the loop would find it forever.
  std::istringstream lines(json.out);
  for (std::string line; std::getline(lines, line);)
    for (std::size_t at = line.find(R"("MeasStatus":{"value":)"); at != std::string::npos;
         at = line.find(R"("MeasStatus":{"value":)", at + 1)) {
      // 8 is the length of "name":" with its quotes and colon, so `name` points at the first
      // letter of the status name, and the next quote ends it.
      const std::size_t name = line.find(R"("name":")", at) + 8;
      ++in_lines[line.substr(name, line.find('"', name) - name)];
    }
  // AllOK is counted here although the summary leaves it out: 3 + 3 + 1 gives the 7 records of the
  // summary.
  EXPECT_EQ(in_lines, (std::map<std::string, int>{{"AllOK", 3}, {"PrismError", 3}, {"SpeedWarning", 1}}));
}

TEST(RecordStatuses, OnlyStatusMatchesTheMessagesOwnOrAnyRecords) {
  const std::string path = BadRecordsCapture();
  struct Case {
    std::string only;
    std::vector<std::string> headers;
  };
  // A message is listed once however many of its records match: the first has two PrismError
  // records but gives one header. The expected lists follow the order of the capture.
  const std::vector<Case> cases{
      {"status=PrismError", {"[R] MultiMeasurement", "[R] MultiMeasurement"}},
      {"status=prismerror", {"[R] MultiMeasurement", "[R] MultiMeasurement"}},  // any case
      {"status=speed*", {"[R] MultiMeasurement"}},
      {"status=ServerBusy", {"[R] Error"}},
      // A record not AllOK, or a status of its own: every message but the good one.
      {"status!=AllOK", {"[R] MultiMeasurement", "[R] MultiMeasurement", "[R] Error"}},
  };
  for (const Case& c : cases) {
    const RunResult r = RunAnalyzer({"-r", path, "--network-info=off", "--only=" + c.only});
    EXPECT_EQ(r.exit_code, 0) << c.only << r.err;
    EXPECT_EQ(Headers(r.out), c.headers) << c.only;
  }
}

// The bundled capture: Initialize is answered 7.5 s after it was sent, with
// the answer timeout at 5 s.
std::string ThreeClients() { return std::string(KESTO_SOURCE_DIR) + "/examples/three-clients.pcap"; }

// The default timeout of 5 s makes the 7.5 s answer late by 2.5 s. The test then raises the
// timeout, reads the JSON form and filters by lateness, all on the same capture.
TEST(LateAnswers, CountedInStatsAndSelectedByOnlyOverdue) {
  const RunResult r = RunAnalyzer({"-r", ThreeClients(), "--stats"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Section(r.err, "answers later than"),
            "answers later than the answer timeout of 5.000 s: 1\n"
            "  2025-12-17T10:00:12.500000Z  frame 178  stream 2  192.168.10.5:700 > 192.168.10.22:50202  Initialize  "
            "after 7500.000 ms (command in frame 79)\n");
  // A longer timeout: nothing is late.
  const RunResult patient = RunAnalyzer({"-r", ThreeClients(), "--stats", "--answer-timeout=10"});
  // With nothing late the heading itself goes, rather than showing a count of 0.
  EXPECT_EQ(Section(patient.err, "answers later than"), "");

  const RunResult json = RunAnalyzer({"-r", ThreeClients(), "--stats", "--format=json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_NE(json.err.find(R"("answer_timeout_us":5000000,"answers_overdue_count":1,"answers_overdue":[)"
                          R"({"ts":1765965612.500000,"frame":178,"stream":2,)"
                          R"("connection":"192.168.10.5:700 > 192.168.10.22:50202","name":"Initialize",)"
                          R"("latency_us":7500000,"request_frame":79}],"answers_overdue_not_listed":0)"),
            std::string::npos)
      << json.err;
  // A single answer makes min, median, p99 and max the same 7500000 microseconds. A late answer
  // still counts as answered, so unanswered stays 0 while overdue is 1.
  EXPECT_NE(json.err.find(R"("Initialize":{"answered":1,"min":7500000,"median":7500000,"p99":7500000,)"
                          R"("max":7500000,"unanswered":0,"overdue":1})"),
            std::string::npos);

  // --only=overdue: the late answer and its command, and the line that the
  // command waits too long, but no line about any other command.
  const RunResult only = RunAnalyzer({"-r", ThreeClients(), "--only=overdue", "--frame-info", "--network-info=off"});
  ASSERT_EQ(only.exit_code, 0) << only.err;
  // The whole output is compared, so a line about any other command fails the test. The notice
  // stands between the command and its answer, where the wait ran over the timeout.
  EXPECT_EQ(only.out,
            "Frames 79  Stream 2  192.168.10.22:50202 > 192.168.10.5:700  first message\n"
            "[C] Initialize\n\n\n"
            ">>> Still no answer to Initialize of frame 79 <<<\n\n"
            "Frames 178  Stream 2  192.168.10.5:700 > 192.168.10.22:50202  +7.500000 s  answer to frame 79 after "
            "7500.000 ms\n"
            "[A] Initialize\n"
            "Status                    AllOK\n\n");
}

// Two trackers, one slow: per server, the slow one stands out.
std::string TwoServersCapture() {
  // The steps are written in time order across both sessions. In each round the fast server
  // answers after 2 ms, before the slow session sends its command at 100 ms.
  const std::string path = TempPath("two-servers.pcap");
  PcapWriter writer(path);
  const Endpoint fast_server{{192, 168, 1, 5}, 700};
  const Endpoint slow_server{{192, 168, 1, 6}, 700};
  TcpSession fast(writer, Endpoint{{192, 168, 1, 20}, 51000}, fast_server, kStart);
  TcpSession slow(writer, Endpoint{{192, 168, 1, 21}, 51001}, slow_server, kStart);
  fast.SetTime(kStart, 0);
  fast.Handshake();
  slow.SetTime(kStart, 100);
  slow.Handshake();
  for (int i = 0; i < 3; ++i) {
    fast.SetTime(kStart + 1 + i, 0);
    fast.ClientSends(Command(7));
    fast.SetTime(kStart + 1 + i, 2000);
    fast.ServerSends(Answer(7));
    slow.SetTime(kStart + 1 + i, 100000);
    slow.ClientSends(Command(7));
    // Latencies of 300, 600 and 900 ms for i = 0, 1 and 2, which gives a median of 600 and a
    // maximum of 900. All stay under the 5 s timeout, so none counts as late.
    slow.SetTime(kStart + 1 + i, 100000 + 300000 * (i + 1));
    // Only the last answer carries status 1; it is the one counted as failed.
    slow.ServerSends(Answer(7, i == 2 ? 1 : 0));
  }
  slow.SetTime(kStart + 5, 0);
  // A command that gets no answer: it makes 7 messages against the fast server's 6, and 1
  // unanswered.
  slow.ClientSends(Command(10));
  return path;
}

TEST(PerServer, LatencyAndProblemsOfEachServer) {
  const RunResult r = RunAnalyzer({"-r", TwoServersCapture(), "--stats"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Section(r.err, "per server:"),
            "per server:\n"
            "   messages   answered  median ms     p99 ms     max ms  unanswered       late     failed  bad records  "
            "server\n"
            "          6          3      2.000      2.000      2.000           0          0          0            0  "
            "192.168.1.5:700\n"
            "          7          3    600.000    900.000    900.000           1          0          1            0  "
            "192.168.1.6:700\n")
      << r.err;
  // Per client connection, on request.
  const RunResult connections = RunAnalyzer({"-r", TwoServersCapture(), "--stats-connections"});
  ASSERT_EQ(connections.exit_code, 0) << connections.err;
  EXPECT_NE(connections.err.find("per client connection:\n"), std::string::npos) << connections.err;
  EXPECT_NE(connections.err.find("            0       1  192.168.1.21:51001 > 192.168.1.6:700\n"), std::string::npos)
      << connections.err;
  // One server: no table of servers in the text; the JSON has it always.
  const RunResult one = RunAnalyzer({"-r", ThreeClients(), "--stats"});
  EXPECT_EQ(one.err.find("per server:"), std::string::npos);
  const RunResult json = RunAnalyzer({"-r", TwoServersCapture(), "--stats", "--format=json"});
  // The string stops at the second server's name, so the slow server's figures are checked in the
  // text table alone.
  EXPECT_NE(json.err.find(R"("by_server":[{"server":"192.168.1.5:700","messages":6,"answered":3,)"
                          R"("latency_median_us":2000,"latency_p99_us":2000,"latency_max_us":2000,"unanswered":0,)"
                          R"("answers_overdue":0,"failed":0,"bad_records":0},{"server":"192.168.1.6:700",)"),
            std::string::npos)
      << json.err;
}

// Each row of --stats-interval counts the messages of its interval: the
// JSON lines' own times say which.
TEST(StatsIntervalRows, CountTheMessagesOfEachInterval) {
  // The analyzer runs twice on one capture: once for the rows, which go to standard error, and
  // once for the message times to recount them from.
  const RunResult rows = RunAnalyzer({"-r", ThreeClients(), "--stats-interval=7", "--format=json"});
  ASSERT_EQ(rows.exit_code, 0) << rows.err;
  const RunResult lines = RunAnalyzer({"-r", ThreeClients(), "--format=json"});
  ASSERT_EQ(lines.exit_code, 0);
  std::vector<double> times;
  std::istringstream in(lines.out);
  for (std::string line; std::getline(in, line);)
    if (line.find("\"tag\":") != std::string::npos) times.push_back(std::stod(line.substr(line.find("\"ts\":") + 5)));
  ASSERT_FALSE(times.empty());
  std::istringstream objects(rows.err);
  std::size_t counted = 0;
  int intervals = 0;
  for (std::string object; std::getline(objects, object);) {
    // Standard error may hold other lines besides the rows; those are passed over.
    if (!object.starts_with("{\"interval_start\":")) continue;
    ++intervals;
    // 18, 15 and 11 are the lengths of the keys searched for, so each number is read from just
    // after its colon. Parsing stops at the first character that is not part of the number.
    const double start = std::stod(object.substr(18));
    const double end = std::stod(object.substr(object.find("\"interval_end\":") + 15));
    const std::uint64_t messages = std::stoull(object.substr(object.find("\"messages\":") + 11));
    std::uint64_t expected = 0;
    // The interval includes its start and excludes its end, so a message exactly on a boundary
    // belongs to the later row. Both bounds are shifted by the same amount, which keeps
    // neighbouring rows from counting a message twice.
    for (const double t : times) expected += t >= start - 1e-7 && t < end - 1e-7;
    EXPECT_EQ(messages, expected) << object;
    counted += messages;
  }
  EXPECT_EQ(intervals, 9);
  // Comparing row by row would not notice a row that is missing; the total does, as every message
  // has to land in some row.
  EXPECT_EQ(counted, times.size());
}

TEST(OnlyCatchesMistakes, NamesAndStatusesThatSelectNothing) {
  struct Case {
    std::string only;
    std::string error;  // empty: taken
  };
  // A name or status without a wildcard that matches nothing in the tables is refused, with the
  // three nearest as suggestions. With a key such as name=, the message quotes both the value and
  // the whole term.
  const std::vector<Case> cases{
      {"GetEnvParams", "--only: \"GetEnvParams\" names no message (the nearest: GetEnvironmentParams, GetAdmParams or "
                       "SetAdmParams)"},
      {"name=Initialise", "--only: \"Initialise\" in \"name=Initialise\" names no message (the nearest: Initialize, "
                          "SwitchLaser or PointLaser)"},
      {"status=wrongparametr", "--only: \"wrongparametr\" in \"status=wrongparametr\" matches no status (the "
                               "nearest: WrongParameter, WrongParameter1 or WrongParameter2; a value outside the "
                               "table: Error Number N)"},
      {"GetEnvironmentParams", ""},
      {"getenvironmentparams*", ""},  // a pattern may match nothing
      {"status=wrongparameter", ""},
      {"status=PRISMERROR", ""},
      {"status=Unknown 9", ""},
  };
  for (const Case& c : cases) {
    const RunResult r = RunAnalyzer({"-r", ThreeClients(), "--only=" + c.only});
    if (c.error.empty()) {
      EXPECT_EQ(r.exit_code, 0) << c.only << r.err;
    } else {
      EXPECT_EQ(r.exit_code, 2) << c.only;
      // Standard error has to be exactly this one line, so the table holds only the part between
      // the program name and the pointer to --help.
      EXPECT_EQ(r.err, "kesto-analyzer: " + c.error + "; see --help\n") << c.only;
    }
  }
  // Status names regardless of case: the same messages.
  EXPECT_EQ(RunAnalyzer({"-r", ThreeClients(), "--only=status=wrongparameter"}).out,
            RunAnalyzer({"-r", ThreeClients(), "--only=status=WrongParameter"}).out);
}

// With --only, the lines about commands are those of the selected commands.
TEST(OnlyCatchesMistakes, CommandLinesOnlyForSelectedCommands) {
  const RunResult r = RunAnalyzer({"-r", ThreeClients(), "--only=unanswered", "--frame-info", "--network-info=off"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Initialize was answered, though late, so it is not among the unanswered commands and its
  // waiting notice has to go with it. The same notice does appear under --only=overdue.
  EXPECT_EQ(r.out.find("Still no answer to Initialize"), std::string::npos) << r.out;
  const RunResult park = RunAnalyzer({"-r", ThreeClients(), "--only=Park", "--frame-info", "--network-info=off"});
  // Park has to be present first: an empty output would also contain no Initialize.
  EXPECT_NE(park.out.find("Park"), std::string::npos) << park.out;
  EXPECT_EQ(park.out.find("Initialize"), std::string::npos) << park.out;
}

// A tracker server on port 5555: a session with commands, answers and results.
std::string Port5555Capture() {
  const std::string path = TempPath("p5555.pcap");
  PcapWriter writer(path);
  // Only the server's port is unusual. The session gives one message each of the kinds C, A, R and
  // S, which the test below expects in that order.
  TcpSession s(writer, Endpoint{{192, 168, 1, 20}, 51000}, Endpoint{{192, 168, 1, 5}, 5555}, kStart);
  s.SetTime(kStart, 0);
  s.Handshake();
  s.SetTime(kStart + 1, 0);
  s.ClientSends(Command(7));
  s.SetTime(kStart + 1, 2000);
  s.ServerSends(Answer(7));
  s.SetTime(kStart + 2, 0);
  s.ServerSends(MultiResult({0, 3}));
  s.SetTime(kStart + 3, 0);
  s.ServerSends(StatusChange(1));
  return path;
}

TEST(FoundOnAnyPort, AHintAndPortAuto) {
  const std::string path = Port5555Capture();
  const RunResult plain = RunAnalyzer({"-r", path});
  // Finding nothing on the default port is not a failure: the exit code is 0, standard output is
  // empty, and the hint goes to standard error.
  EXPECT_EQ(plain.exit_code, 0);
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.err,
            "kesto-analyzer: nothing on port 700, but this protocol runs on port 5555 (192.168.1.5): decode it "
            "with --port=5555 (or --port=auto)\n");
  // --port=auto decodes what --port=5555 decodes.
  const RunResult given = RunAnalyzer({"-r", path, "--port=5555", "--network-info=off", "--stats"});
  const RunResult found = RunAnalyzer({"-r", path, "--port=auto", "--network-info=off", "--stats"});
  ASSERT_EQ(found.exit_code, 0) << found.err;
  EXPECT_EQ(found.out, given.out);
  EXPECT_EQ(found.err, given.err);
  // Equal outputs would also come from two runs that decode nothing, so the messages are named
  // here.
  EXPECT_EQ(Headers(found.out),
            (std::vector<std::string>{"[C] Initialize", "[A] Initialize", "[R] MultiMeasurement",
                                      "[S] SystemStatusChange -->KV_SSC_LaserWarmedUp"}));
  // With traffic on the server ports, no hint: the search stopped at their first frame.
  EXPECT_EQ(RunAnalyzer({"-r", ThreeClients()}).err, "");
  // Live, the ports are given.
  const RunResult live = RunAnalyzer({"-i", "lo", "--port=auto"});
  EXPECT_EQ(live.exit_code, 2);
  EXPECT_NE(live.err.find("--port=auto judges every connection of a capture file"), std::string::npos) << live.err;
}

// Another little-endian length-framed protocol and random bytes: nothing is
// claimed, no hint, and --port=auto finds no port.
TEST(FoundOnAnyPort, NotADocumentDatabaseNorRandomBytes) {
  struct Case {
    std::string name;
    // Writes the traffic of one case into the capture it is given.
    std::function<void(builder::FrameWriter&)> write;
  };
  const std::vector<Case> cases{
      {"database", [](builder::FrameWriter& w) { builder::WriteDocumentDatabaseExchange(w, 600); }},
      {"random", [](builder::FrameWriter& w) { builder::WriteRandomStream(w, 1200); }},
  };
  for (const Case& c : cases) {
    const std::string path = TempPath(c.name + ".pcap");
    {
      // The block ends the writer's life before the analyzer opens the file.
      PcapWriter writer(path);
      c.write(writer);
    }
    const RunResult plain = RunAnalyzer({"-r", path});
    EXPECT_EQ(plain.exit_code, 0) << c.name;
    // An empty standard error means that no hint was given for this traffic.
    EXPECT_EQ(plain.err, "") << c.name;
    const RunResult automatic = RunAnalyzer({"-r", path, "--port=auto", "--stats"});
    EXPECT_EQ(automatic.exit_code, 0) << c.name;
    EXPECT_EQ(automatic.out, "") << c.name;
    // Finding no port is reported but does not fail the run: the exit code stays 0 and the summary
    // still appears, with 0 messages.
    EXPECT_TRUE(automatic.err.starts_with("kesto-analyzer: --port=auto: no connection of ")) << automatic.err;
    EXPECT_NE(automatic.err.find("\n0 messages\n"), std::string::npos) << automatic.err;
  }
}

}  // namespace
}  // namespace kesto::e2e
