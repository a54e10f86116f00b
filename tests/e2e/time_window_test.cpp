// Time on the command line: the answer timeout that reports a command still
// waiting, the --since/--until window and the statistics per interval, each
// on a built capture decoded by the real program.
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::PcapWriter;
using builder::TcpSession;

constexpr std::int64_t kStart = 1700000000;  // 2023-11-14 22:13:20 UTC

RunResult Decode(const std::string& capture, std::vector<std::string> options) {
  options.insert(options.begin(), {"-r", capture});
  return RunAnalyzer(options);
}

// The lines of `text` that begin with one of `prefixes`.
std::vector<std::string> LinesStarting(const std::string& text, std::vector<std::string> prefixes) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    for (const std::string& prefix : prefixes)
      if (line.starts_with(prefix)) {
        lines.push_back(line);
        break;
      }
  return lines;
}

// frames 1-3 handshake at +0 s
//  4  +1 s      [C] Initialize          5  +8 s      its answer, 7 s later
//  6  +9 s      [C] Park, never answered
//  7  +12 s     [C] ActivateCameraView  8  +12.002 s its answer
//  9  +15 s     [C] ReleaseMotors      10  +15.001 s its answer
std::string LateAnswerCapture() {
  return SessionCapture("late-answer", [](TcpSession& s) {
    s.SetTime(kStart + 1, 0);
    s.ClientSends(Command(7));
    s.SetTime(kStart + 8, 0);
    s.ServerSends(Answer(7));
    s.SetTime(kStart + 9, 0);
    s.ClientSends(Command(10));
    s.SetTime(kStart + 12, 0);
    s.ClientSends(Command(9));
    s.SetTime(kStart + 12, 2000);
    s.ServerSends(Answer(9));
    s.SetTime(kStart + 15, 0);
    s.ClientSends(Command(8));
    s.SetTime(kStart + 15, 1000);
    s.ServerSends(Answer(8));
  });
}


// One connection, messages before, across and after a window of +30 s to
// +60 s after the first frame (the SYN at 22:13:20):
//  +10 s      [C] Initialize and its answer 2 ms later
//  +20 s      [C] Park, its answer lost (16 bytes), [A] ReleaseMotors
//  +21 s      [C] ActivateCameraView (acknowledging the lost bytes: the gap), its answer
//  +29.9 s    the first 6 bytes of a status change, +30.1 s the rest
//  +40 s      [C] Initialize, its answer 2 ms later
//  +59.9 s    the first 6 bytes of [C] ActivateCameraView, +60.1 s the rest, its answer at +60.2 s
//  +70 s      [C] ReleaseMotors and its answer
std::string WindowCapture() {
  return SessionCapture("window", [](TcpSession& s) {
    s.SetTime(kStart + 10, 0);
    s.ClientSends(Command(7));
    s.SetTime(kStart + 10, 2000);
    s.ServerSends(Answer(7));
    s.SetTime(kStart + 20, 0);
    s.ClientSends(Command(10));
    s.ServerAdvance(16);  // Answer(10) never captured
    s.SetTime(kStart + 20, 1000);
    s.ServerSends(Answer(8));
    s.SetTime(kStart + 21, 0);
    s.ClientSends(Command(9));
    s.SetTime(kStart + 21, 1000);
    s.ServerSends(Answer(9));
    const builder::Bytes change = StatusChange(1);
    s.SetTime(kStart + 29, 900000);
    s.ServerSegmentAt(0, std::span(change).first(6));
    s.ServerAdvance(6);
    s.SetTime(kStart + 30, 100000);
    s.ServerSegmentAt(0, std::span(change).subspan(6));
    s.ServerAdvance(change.size() - 6);
    s.SetTime(kStart + 40, 0);
    s.ClientSends(Command(7));
    s.SetTime(kStart + 40, 2000);
    s.ServerSends(Answer(7, 3));
    const builder::Bytes activate = Command(9);
    s.SetTime(kStart + 59, 900000);
    s.ClientSegmentAt(0, std::span(activate).first(6));
    s.ClientAdvance(6);
    s.SetTime(kStart + 60, 100000);
    s.ClientSegmentAt(0, std::span(activate).subspan(6));
    s.ClientAdvance(activate.size() - 6);
    s.SetTime(kStart + 60, 200000);
    s.ServerSends(Answer(9));
    s.SetTime(kStart + 70, 0);
    s.ClientSends(Command(8));
    s.SetTime(kStart + 70, 1000);
    s.ServerSends(Answer(8));
  });
}

TEST(AnswerTimeout, ReportsAWaitingCommandAtTheFirstFramePastItsTimeout) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> lines;  // the frame lines and the reports, in order
  };
  const std::string seven = "Frames 5  Stream 0  192.168.1.5:700 > 192.168.1.20:51000  +7.000000 s  answer to frame 4 after 7000.000 ms";
  const std::string frames4 = "Frames 4  Stream 0  192.168.1.20:51000 > 192.168.1.5:700  first message";
  const std::string frames6 = "Frames 6  Stream 0  192.168.1.20:51000 > 192.168.1.5:700  +1.000000 s";
  const std::string frames7 = "Frames 7  Stream 0  192.168.1.20:51000 > 192.168.1.5:700  +3.000000 s";
  const std::string frames8 = "Frames 8  Stream 0  192.168.1.5:700 > 192.168.1.20:51000  +0.002000 s  answer to frame 7 after 2.000 ms";
  const std::string frames9 = "Frames 9  Stream 0  192.168.1.20:51000 > 192.168.1.5:700  +2.998000 s";
  const std::string frames10 = "Frames 10  Stream 0  192.168.1.5:700 > 192.168.1.20:51000  +0.001000 s  answer to frame 9 after 1.000 ms";
  const std::string initialize = ">>> Still no answer to Initialize of frame 4 <<<";
  const std::string park = ">>> Still no answer to Park of frame 6 <<<";
  const std::string park_end = ">>> No answer to Park of frame 6 before the end <<<";
  const std::vector<Case> cases{
      // 7 s for Initialize: reported in frame 5 before its answer pairs; Park by frame 9 (6 s).
      {{}, {frames4, initialize, seven, frames6, frames7, frames8, park, frames9, frames10, park_end}},
      {{"--answer-timeout=5"}, {frames4, initialize, seven, frames6, frames7, frames8, park, frames9, frames10, park_end}},
      // 6.5 s: Initialize is overdue, Park (6.001 s at the last frame) is not.
      {{"--answer-timeout=6.5"}, {frames4, initialize, seven, frames6, frames7, frames8, frames9, frames10, park_end}},
      // Overdue is longer than the timeout: 6.999999 s is, exactly 7 s is not.
      {{"--answer-timeout=6.999999"}, {frames4, initialize, seven, frames6, frames7, frames8, frames9, frames10, park_end}},
      {{"--answer-timeout=7"}, {frames4, seven, frames6, frames7, frames8, frames9, frames10, park_end}},
      {{"--answer-timeout=0"}, {frames4, seven, frames6, frames7, frames8, frames9, frames10, park_end}},
  };
  const std::string capture = LateAnswerCapture();
  for (const Case& c : cases) {
    std::vector<std::string> options{"--frame-info", "--network-info=off"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const RunResult r = Decode(capture, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(LinesStarting(r.out, {"Frames ", ">>>"}), c.lines) << ::testing::PrintToString(c.options);
  }
}

TEST(AnswerTimeout, JsonEventsOfTheOverdueCommands) {
  const RunResult r = Decode(LateAnswerCapture(), {"--format=json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> events;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (line.find("\"event\":\"answer-overdue\"") != std::string::npos ||
        line.find("\"event\":\"unanswered\"") != std::string::npos) {
      const auto member = [&](const std::string& key) {
        const std::size_t at = line.find("\"" + key + "\":");
        if (at == std::string::npos) return std::string("?");
        const std::size_t from = at + key.size() + 3;
        return line.substr(from, line.find_first_of(",}", from) - from);
      };
      events.push_back(member("event") + " " + member("request_frame") + " " + member("waited_ms"));
    }
  const std::vector<std::string> expected{"\"answer-overdue\" 4 7000.000", "\"answer-overdue\" 6 6000.000",
                                          "\"unanswered\" 6 6001.000"};
  EXPECT_EQ(events, expected);
}

// The window +30 s to +60 s: the gap before it is neither shown nor
// counted, the status change begun before it and completed inside belongs
// to it, the command begun inside and completed after it does not (its
// first frame, inside, still prints its network line).
TEST(TimeWindow, ShowsAndCountsOnlyTheWindow) {
  const std::string capture = WindowCapture();
  ExpectDecodesToGolden(capture, {"--since=+30s", "--until=+60s"}, "time_window.txt");
  const std::string expected = Golden("time_window.txt");
  // The same window in every form the options take.
  const std::vector<std::vector<std::string>> same{
      {"--since=+30s", "--until=+1m"},
      {"--since=+0.5m", "--until=+60.0s"},
      {"--since=+30s", "--until=+0.016667h"},  // 60.0012 s: no frame between
      {"--since=2023-11-14T22:13:50Z", "--until=2023-11-14T22:14:20Z"},
      {"--since=2023-11-14T23:13:50+01:00", "--until=2023-11-14T17:14:20-05:00"},
      {"--since=2023-11-14t22:13:49.95z", "--until=2023-11-14 22:14:20.000000001Z"},
      {"--since=2023-11-14T22:13:50Z", "--until=+60s"},
  };
  for (const auto& options : same) {
    const RunResult r = Decode(capture, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, expected) << ::testing::PrintToString(options);
  }
  // --frame-info: the time since the previous message counts from the
  // messages before the window too (the stream is followed from its start).
  const RunResult info = Decode(capture, {"--since=+30s", "--until=+60s", "--frame-info", "--network-info=off"});
  EXPECT_EQ(LinesStarting(info.out, {"Frames ", ">>>", "["}),
            (std::vector<std::string>{
                "Frames 10-11  Stream 0  192.168.1.5:700 > 192.168.1.20:51000  +9.099000 s",
                "[S] SystemStatusChange -->KV_SSC_LaserWarmedUp",
                "Frames 12  Stream 0  192.168.1.20:51000 > 192.168.1.5:700  +9.900000 s",
                "[C] Initialize",
                "Frames 13  Stream 0  192.168.1.5:700 > 192.168.1.20:51000  +0.002000 s  answer to frame 12 after 2.000 ms",
                "[A] Initialize",
            }));
}

TEST(TimeWindow, StatsCountOnlyTheWindow) {
  const RunResult r = Decode(WindowCapture(), {"--since=+30s", "--until=+60s", "--stats"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "4 frames, 4 on port 700\n"
            "3 messages\n"
            "  to server  from server  message\n"
            "          1            1  Initialize\n"
            "          0            1  SystemStatusChange\n"
            "statuses other than AllOK:\n"
            "          1  WrongParameter\n"
            "status changes:\n"
            "          1  KV_SSC_LaserWarmedUp\n"
            "stream problems: 0 framing problems, 0 buffer overflows, 0 gaps (0 bytes lost), 0 messages cut off by "
            "the end of the capture\n"
            "latency from command to answer, ms:\n"
            "   answered        min     median        p99        max  unanswered  command\n"
            "          1      2.000      2.000      2.000      2.000           0  Initialize\n");
  // Park (+20 s) never got its answer, but it was sent before the window.
  const RunResult before = Decode(WindowCapture(), {"--until=+30s", "--stats", "--frame-info", "--network-info=off"});
  ASSERT_EQ(before.exit_code, 0) << before.err;
  EXPECT_NE(before.err.find("1 gaps (16 bytes lost)"), std::string::npos) << before.err;
  EXPECT_NE(before.err.find("frame 6  stream 0  192.168.1.20:51000 > 192.168.1.5:700  Park  (capture-ended)"),
            std::string::npos)
      << before.err;
  EXPECT_NE(before.out.find(">>> No answer to Park of frame 6 before the end <<<"), std::string::npos) << before.out;
}

// -w writes the frames of the window only, as editcap -A/-B cuts a file.
TEST(TimeWindow, WriteTakesTheFramesOfTheWindow) {
  const std::string out = TempPath("window-cut.pcap");
  const RunResult r = Decode(WindowCapture(), {"--since=+30s", "--until=+60s", "-w", out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const RunResult again = Decode(out, {"--stats", "-tttt", "--network-info=on"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.err.substr(0, again.err.find('\n')), "4 frames, 4 on port 700");
  if (HaveTool("tcpdump")) {
    const RunResult dump = RunProgram({"tcpdump", "-r", out, "-n", "-tt", "-q"});
    std::vector<std::string> times;
    std::istringstream in(dump.out);
    for (std::string line; std::getline(in, line);) times.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(times, (std::vector<std::string>{"1700000030.100000", "1700000040.000000", "1700000040.002000",
                                               "1700000059.900000"}));
  }
}

TEST(TimeWindow, BadTimesAreUsageErrors) {
  const std::string capture = WindowCapture();
  const auto usage = [](const std::string& sentence) { return "kesto-analyzer: " + sentence + "; see --help\n"; };
  const std::string not_time =
      "\" is neither an RFC 3339 time (2023-11-14T22:13:21Z) nor a time after the first frame (+90s, +10m, +1h)";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"--since=yesterday"}, "--since: \"yesterday" + not_time},
      {{"--since=+90"}, "--since: \"+90" + not_time},
      {{"--since=+-5s"}, "--since: \"+-5s" + not_time},
      {{"--since=+1e3s"}, "--since: \"+1e3s" + not_time},
      {{"--until=2023-11-14T22:13:21"}, "--until: \"2023-11-14T22:13:21" + not_time},
      {{"--until=2023-02-29T00:00:00Z"}, "--until: \"2023-02-29T00:00:00Z" + not_time},
      {{"--until=2023-11-14T24:00:00Z"}, "--until: \"2023-11-14T24:00:00Z" + not_time},
      {{"--until=2023-11-14T22:13:21.Z"}, "--until: \"2023-11-14T22:13:21.Z" + not_time},
      {{"--until=2023-11-14T22:13:21+0100"}, "--until: \"2023-11-14T22:13:21+0100" + not_time},
      {{"--since=+60s", "--until=+30s"}, "--until must be later than --since"},
      {{"--since=2023-11-14T22:14:00Z", "--until=2023-11-14T22:14:00Z"}, "--until must be later than --since"},
      {{"--answer-timeout=-1"},
       "--answer-timeout: \"-1\" is not a number of seconds (0 or more, such as 5 or 0.5)"},
      {{"--answer-timeout=5s"},
       "--answer-timeout: \"5s\" is not a number of seconds (0 or more, such as 5 or 0.5)"},
      {{"--answer-timeout=0.0000001"},
       "--answer-timeout: \"0.0000001\" is not a number of seconds (0 or more, such as 5 or 0.5)"},
      {{"--answer-timeout=.5"},
       "--answer-timeout: \".5\" is not a number of seconds (0 or more, such as 5 or 0.5)"},
      {{"--stats-interval=0"},
       "--stats-interval: \"0\" is not a number of seconds (more than 0, such as 60 or 0.5)"},
      {{"--stats-interval=nan"},
       "--stats-interval: \"nan\" is not a number of seconds (more than 0, such as 60 or 0.5)"},
      {{"--stats-interval=99999999999"},
       "--stats-interval: \"99999999999\" is not a number of seconds (more than 0, such as 60 or 0.5)"},
  };
  for (const auto& [options, sentence] : cases) {
    const RunResult r = Decode(capture, options);
    EXPECT_EQ(r.exit_code, 2) << ::testing::PrintToString(options);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage(sentence));
  }
}

// The rows of --stats-interval's table as "start end messages" (its
// first three columns), up to the total.
std::vector<std::string> IntervalRows(const std::string& err) {
  std::vector<std::string> rows;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line) && !line.starts_with("per interval of ")) {}
  std::getline(in, line);  // the columns' names
  while (std::getline(in, line) && line != "total:") {
    std::istringstream columns(line);
    std::string start, end, messages;
    columns >> start >> end >> messages;
    rows.push_back(start + " " + end + " " + messages);
  }
  return rows;
}

// As tshark -z io,stat: a row per interval of capture time from the first
// frame, then the total.
TEST(StatsInterval, ARowPerIntervalThenTheTotal) {
  const RunResult r = Decode(WindowCapture(), {"--stats-interval=30"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, GoldenOrUpdate("stats_interval.txt", r.err));
  // The total is --stats alone.
  const RunResult total = Decode(WindowCapture(), {"--stats"});
  EXPECT_EQ(r.err.substr(r.err.find("\ntotal:\n") + 8), total.err);
}

TEST(StatsInterval, IntervalsOfTheWindowAndQuietRunsAsOne) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases{
      // From the start of the window; the last one ends with it.
      {{"--since=+30s", "--until=+55s", "--stats-interval=10"},
       {"0.000000 10.000000 1", "10.000000 20.000000 2"}},
      // Quiet intervals in a row are one row.
      {{"--stats-interval=4.5"},
       {"0.000000 4.500000 0", "4.500000 9.000000 0", "9.000000 13.500000 2", "13.500000 18.000000 0",
        "18.000000 22.500000 4", "22.500000 27.000000 0", "27.000000 31.500000 1", "31.500000 36.000000 0",
        "36.000000 40.500000 2", "40.500000 58.500000 0", "58.500000 63.000000 2", "63.000000 67.500000 0",
        "67.500000 72.000000 2"}},
  };
  for (const Case& c : cases) {
    const RunResult r = Decode(WindowCapture(), c.options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(IntervalRows(r.err), c.rows) << ::testing::PrintToString(c.options) << r.err;
  }
}

// A capture whose clock stepped back: what is stamped before the first
// frame counts in the first interval, so the intervals still add up.
TEST(StatsInterval, AFrameStampedBeforeTheFirstCountsInTheFirstInterval) {
  const std::string capture = SessionCapture("clock-back", [](TcpSession& s) {
    s.SetTime(kStart - 5, 0);
    s.ClientSends(Command(7));
    s.SetTime(kStart + 1, 0);
    s.ServerSends(Answer(7));
  });
  const RunResult r = Decode(capture, {"--stats-interval=10", "--network-info=off"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(IntervalRows(r.err), (std::vector<std::string>{"0.000000 10.000000 2"})) << r.err;
  EXPECT_NE(r.err.find("total:\n5 frames, 5 on port 700\n2 messages\n"), std::string::npos) << r.err;
}

TEST(StatsInterval, JsonObjectPerIntervalThenTheTotal) {
  const RunResult r = Decode(WindowCapture(), {"--stats-interval=30", "--format=json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> heads;
  std::istringstream in(r.err);
  for (std::string line; std::getline(in, line);) heads.push_back(line.substr(0, line.find(",\"failed\"")).substr(0, line.find(",\"ports\"")));
  EXPECT_EQ(heads, (std::vector<std::string>{
                       R"({"interval_start":1700000000.000000,"interval_end":1700000030.000000,"messages":6)",
                       R"({"interval_start":1700000030.000000,"interval_end":1700000060.000000,"messages":3)",
                       R"({"interval_start":1700000060.000000,"interval_end":1700000090.000000,"messages":4)",
                       R"({"frames":18,"watched_frames":18)",
                   }));
  if (HaveTool("python3")) {
    const std::string path = TempPath("stats.jsonl");
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fwrite(r.err.data(), 1, r.err.size(), f);
    std::fclose(f);
    // Every line is one JSON object; the intervals' messages add up to the total.
    const RunResult check = RunProgram(
        {"python3", "-c",
         "import json,sys\n"
         "rows=[json.loads(l) for l in open(sys.argv[1])]\n"
         "assert sum(r['messages'] for r in rows[:-1])==rows[-1]['messages'], rows\n"
         "print(len(rows))",
         path});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.out, "4\n");
  }
}

}  // namespace
}  // namespace kesto::e2e
