// Following the conversation: every answer paired with its command on real
// captures, decoded by the program through libpcap. One missing answer
// costs only its command, pipelined commands pair in order, and the
// server's acknowledgement number tells which command it had received.
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::Bytes;
using builder::Endpoint;
using builder::PcapWriter;
using builder::TcpSession;

constexpr std::int64_t kStart = 1700000000;

// What --frame-info says of each answer: its stream, the frame of its
// command and the latency in milliseconds, in the order of the output.
struct Answered {
  int stream;
  std::uint64_t request_frame;
  std::string latency_ms;
  bool operator==(const Answered&) const = default;
};
std::vector<Answered> AnswersOf(const std::string& text) {
  static const std::regex line(R"(Stream (\d+) .* answer to frame (\d+) after ([0-9.]+) ms)");
  std::vector<Answered> answers;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line)) answers.push_back({std::stoi(m[1]), std::stoull(m[2]), m[3]});
  }
  return answers;
}

// The frame numbers of the header lines "[C] NAME" in a --frame-info text.
std::vector<std::uint64_t> CommandFrames(const std::string& text, const std::string& name) {
  static const std::regex frames(R"(^Frames (\d+)(?:[-,]\d+)*  )");
  std::vector<std::uint64_t> result;
  std::istringstream in(text);
  std::string previous;
  for (std::string l; std::getline(in, l); previous = l) {
    std::smatch m;
    if (l == "[C] " + name && std::regex_search(previous, m, frames)) result.push_back(std::stoull(m[1]));
  }
  return result;
}

// The next frame's acknowledgement number `bytes` short of the client's
// position (an IPv4 frame without options).
void AcknowledgeLess(TcpSession& s, std::uint32_t bytes) {
  s.EditNextFrame([bytes](Bytes& frame) {
    const std::size_t at = 14 + 20 + 8;
    std::uint32_t ack = (std::uint32_t{frame[at]} << 24) | (std::uint32_t{frame[at + 1]} << 16) |
                        (std::uint32_t{frame[at + 2]} << 8) | frame[at + 3];
    ack -= bytes;
    for (int i = 0; i < 4; ++i) frame[at + i] = static_cast<std::uint8_t>(ack >> (24 - 8 * i));
  });
}

std::string Milliseconds(int us) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%03d", us / 1000, us % 1000);
  return text;
}

// Three clients ask GetEnvironmentParams every 100 ms; the server answers
// each within 1 to 7 ms, except one of client B's, which it never answers.
TEST(Conversation, OneMissingAnswerCostsOnlyItsCommand) {
  const std::string path = TempPath("three-clients.pcap");
  std::vector<std::vector<int>> expected(3);  // latencies per client, microseconds
  {
  PcapWriter writer(path);
  const Endpoint server{{192, 168, 1, 5}, 700};
  std::vector<TcpSession> clients;
  for (int c = 0; c < 3; ++c)
    clients.emplace_back(writer, Endpoint{{192, 168, 1, static_cast<std::uint8_t>(20 + c)},
                                          static_cast<std::uint16_t>(51000 + c)},
                         server, kStart);
  for (int c = 0; c < 3; ++c) {
    clients[c].SetTime(kStart, 1000 * c);
    clients[c].Handshake();
  }
  for (int k = 0; k < 10; ++k)
    for (int c = 0; c < 3; ++c) {
      const int sent = 100000 * (k + 1) + 10000 * c;
      clients[c].SetTime(kStart, sent);
      clients[c].ClientSends(Command(21));
      if (c == 1 && k == 4) continue;  // never answered
      const int latency = 1000 + ((k * 7 + c * 3) % 7) * 1000 + 250 * c;
      clients[c].SetTime(kStart, sent + latency);
      clients[c].ServerSends(Ans(21).F64(20.5).F64(1013.25).F64(45).Build());
      expected[c].push_back(latency);
    }
  }  // the file is complete once the writer is closed

  const RunResult r = RunAnalyzer({"-r", path, "--frame-info", "--network-info=off", "--stats"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Every answer has its own command's latency, in order per stream.
  std::vector<std::vector<std::string>> latencies(3);
  for (const Answered& a : AnswersOf(r.out)) latencies.at(a.stream).push_back(a.latency_ms);
  for (int c = 0; c < 3; ++c) {
    std::vector<std::string> want;
    for (int us : expected[c]) want.push_back(Milliseconds(us));
    EXPECT_EQ(latencies[c], want) << "client " << c;
  }
  // The command left behind is named, with its reason, in the text and in
  // the summary.
  const std::vector<std::uint64_t> b = CommandFrames(r.out, "GetEnvironmentParams");
  ASSERT_EQ(b.size(), 30u);
  const std::uint64_t missing = b[4 * 3 + 1];
  EXPECT_NE(r.out.find(">>> No answer to GetEnvironmentParams of frame " + std::to_string(missing) +
                       ": a later one was answered <<<"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("         29      1.000      4.250      7.500      7.500           1  GetEnvironmentParams\n"
                       "pairings guessed among several waiting commands: 1\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("commands never answered:\n  2023-11-14T22:13:20.510000Z  frame " + std::to_string(missing) +
                       "  stream 1  192.168.1.21:51001 > 192.168.1.5:700  GetEnvironmentParams  (left-behind)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("answers without a command"), std::string::npos) << r.err;

  // JSON: the command says it was never answered, the others where their answer is.
  const RunResult json = RunAnalyzer({"-r", path, "--format=json", "--only=unanswered"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 2) << json.out;  // the command and the report
  EXPECT_NE(json.out.find("\"frame\":" + std::to_string(missing) + ",\"frames\":[" + std::to_string(missing) + "," +
                          std::to_string(missing) + "],\"stream\":1,\"unanswered\":true}"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"event\":\"unanswered\",\"reason\":\"left-behind\",\"request_frame\":" +
                          std::to_string(missing)),
            std::string::npos)
      << json.out;
}

// Commands of one id sent without waiting are answered in the order sent.
TEST(Conversation, PipelinedCommandsPairInOrder) {
  const std::string path = SessionCapture("pipelined", [](TcpSession& s) {
    s.SetTime(kStart + 1, 0);
    for (int i = 0; i < 3; ++i) s.ClientSends(Command(10));
    s.SetTime(kStart + 1, 2500);
    for (int i = 0; i < 3; ++i) s.ServerSends(Answer(10));
  });
  const RunResult r = RunAnalyzer({"-r", path, "--frame-info", "--network-info=off"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::uint64_t> commands = CommandFrames(r.out, "Park");
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(AnswersOf(r.out), (std::vector<Answered>{{0, commands[0], "2.500"},
                                                     {0, commands[1], "2.500"},
                                                     {0, commands[2], "2.500"}}))
      << r.out;
}

// The server answered the first command before the second reached it: its
// answer acknowledges only the first command's bytes. Time alone would take
// the answer for the second one's (it came sooner after it).
TEST(Conversation, TheAcknowledgementTellsWhichCommandTheServerHad) {
  const std::string path = SessionCapture("acknowledged", [](TcpSession& s) {
    s.SetTime(kStart + 1, 0);
    s.ClientSends(Command(21));
    s.SetTime(kStart + 1, 1000);
    s.ClientSends(Command(21));
    s.SetTime(kStart + 1, 1500);
    // The acknowledgement field of the answer's frame: the end of the first
    // command, 12 bytes before the client's position.
    AcknowledgeLess(s, 12);
    s.ServerSends(Ans(21).F64(20.5).F64(1013.25).F64(45).Build());
    s.SetTime(kStart + 1, 4000);
    s.ServerSends(Ans(21).F64(20.5).F64(1013.25).F64(45).Build());
  });
  const RunResult r = RunAnalyzer({"-r", path, "--frame-info", "--network-info=off", "--stats"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::uint64_t> commands = CommandFrames(r.out, "GetEnvironmentParams");
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(AnswersOf(r.out),
            (std::vector<Answered>{{0, commands[0], "1.500"}, {0, commands[1], "3.000"}}))
      << r.out;
  EXPECT_EQ(r.err.find("pairings guessed"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kesto::e2e

namespace kesto::e2e {
namespace {

// Results carry the session's state they were measured in: the units set
// and answered AllOK, or read; a failed SetUnits changes nothing.
TEST(Conversation, ResultsCarryTheUnitsModeAndCoordinateSystem) {
  const auto units = [](int length, int angle) {
    return Cmd(5).I32(length).I32(angle).I32(0).I32(0).I32(0).Build();
  };
  const Bytes result = [] {
    builder::MessageBuilder m = builder::MessageBuilder::Result(2, 0);
    for (int i = 0; i < 18; ++i) m.F64(i);
    return m.Build();
  }();
  const std::string path = SessionCapture("context", [&](TcpSession& s) {
    s.ServerSends(result);  // nothing known yet
    s.ClientSends(units(1, 2));
    s.ServerSends(Answer(5, 0));
    s.ServerSends(result);  // Millimeter, Gon
    s.ClientSends(units(2, 0));
    s.ServerSends(Answer(5, 3));  // refused: nothing changes
    s.ServerSends(result);
    s.ClientSends(Cmd(24).I32(1).Build());
    s.ServerSends(Answer(24, 0));
    s.ServerSends(result);  // and the measurement mode
  });
  const RunResult r = RunAnalyzer({"-r", path, "--format=json", "--only=tag=R"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> contexts;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find("\"context\":");
    contexts.push_back(at == std::string::npos ? "" : line.substr(at, line.find('}', at) - at + 1));
  }
  const std::string mm_gon = R"("context":{"LengthUnit":"Millimeter","AngleUnit":"Gon","TemperatureUnit":"Celsius",)"
                             R"("PressureUnit":"Mbar","HumidityUnit":"RH")";
  EXPECT_EQ(contexts, (std::vector<std::string>{"", mm_gon + "}", mm_gon + "}",
                                               mm_gon + R"(,"MeasurementMode":"ContinuousTime"})"}))
      << r.out;
}

}  // namespace
}  // namespace kesto::e2e

namespace kesto::e2e {
namespace {

// With --conversation the text says when the state results are measured in
// changes: once per change, after the answer that made it; a refused
// SetUnits, or one that sets what is already set, says nothing.
TEST(Conversation, TheTextSaysWhenTheSessionStateChanges) {
  const auto units = [](int length) { return Cmd(5).I32(length).I32(2).I32(0).I32(0).I32(0).Build(); };
  const std::string path = SessionCapture("state-lines", [&](TcpSession& s) {
    s.ClientSends(units(1));
    s.ServerSends(Answer(5, 0));
    s.ClientSends(units(2));
    s.ServerSends(Answer(5, 3));  // refused
    s.ClientSends(units(1));
    s.ServerSends(Answer(5, 0));  // no change
    s.ClientSends(Cmd(26).I32(1).Build());
    s.ServerSends(Answer(26, 0));
  });
  const RunResult r = RunAnalyzer({"-r", path, "--conversation", "--network-info=off"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(">>> Stream")) lines.push_back(line);
  const std::string units_line = ">>> Stream 0: LengthUnit Millimeter, AngleUnit Gon, TemperatureUnit Celsius, "
                                 "PressureUnit Mbar, HumidityUnit RH";
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0], units_line + " <<<");
  EXPECT_TRUE(lines[1].starts_with(units_line + ", CoordinateSystemType ")) << lines[1];
  // The line comes right after the answer that set the units.
  EXPECT_NE(r.out.find("[A] SetUnits\nStatus                    AllOK\n\n\n\n" + units_line), std::string::npos) << r.out;
  // Without the switch, the text is as it always was.
  EXPECT_EQ(RunAnalyzer({"-r", path, "--network-info=off"}).out.find(">>> Stream"), std::string::npos);
}

}  // namespace
}  // namespace kesto::e2e

namespace kesto::e2e {
namespace {

// What the JSON lines say of each command and answer: "C4>6" for the
// command of frame 4 answered in frame 6, "C4>-" for one never answered,
// "A6<4" for the answer of frame 6 to the command of frame 4, "A6<-" for
// an answer without a command. In the order of the output.
builder::Bytes TrackerStatus() { return Ans(2).I32(0).Build(); }

std::vector<std::string> PairsOf(const std::string& json) {
  static const std::regex frame(R"("frame":(\d+),)");
  static const std::regex response(R"("response_frame":(\d+))");
  static const std::regex request(R"("request_frame":(\d+))");
  std::vector<std::string> pairs;
  std::istringstream in(json);
  for (std::string l; std::getline(in, l);) {
    std::smatch f, m;
    if (!std::regex_search(l, f, frame)) continue;
    if (l.find("\"tag\":\"C\"") != std::string::npos) {
      pairs.push_back("C" + f[1].str() + ">" + (std::regex_search(l, m, response) ? m[1].str() : "-"));
    } else if (l.find("\"tag\":\"A\"") != std::string::npos) {
      pairs.push_back("A" + f[1].str() + "<" + (std::regex_search(l, m, request) ? m[1].str() : "-"));
    }
  }
  return pairs;
}

// Three GetTrackerStatus, frames 4, 5 and 7; answers in 6, 8 and 9, each
// answer's segment acknowledging the command sent after the one it
// answers. The first answer comes soon after the second command, as if
// the first had been left behind; the third answer, which then finds
// nothing to answer, shows that the server answered in order.
TEST(Conversation, ThreeCommandsOfOneIdPairInTheOrderTheServerAnswered) {
  const std::string path = SessionCapture("three-same-id", [](TcpSession& s) {
    s.SetTime(kStart + 1, 0);
    s.ClientSends(Command(2));
    s.SetTime(kStart + 1, 1000);
    s.ClientSends(Command(2));
    s.SetTime(kStart + 1, 1200);
    s.ServerSends(TrackerStatus());
    s.SetTime(kStart + 1, 2000);
    s.ClientSends(Command(2));
    s.SetTime(kStart + 1, 2200);
    s.ServerSends(TrackerStatus());
    s.SetTime(kStart + 1, 2400);
    s.ServerSends(TrackerStatus());
  });
  const RunResult json = RunAnalyzer({"-r", path, "--format=json", "--stats"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(PairsOf(json.out), (std::vector<std::string>{"C4>6", "C5>8", "A6<4", "C7>9", "A8<5", "A9<7"}))
      << json.out;
  EXPECT_EQ(json.out.find("\"unanswered\""), std::string::npos) << json.out;
  EXPECT_EQ(json.out.find("pairing_guessed"), std::string::npos) << json.out;
  EXPECT_NE(json.err.find("\"answers_without_command\":0,\"pairings_guessed\":0,\"fates_not_written\":0,"),
            std::string::npos)
      << json.err;
  EXPECT_NE(json.err.find("\"unanswered_count\":0,\"unanswered\":[]"), std::string::npos) << json.err;
  // The text shows the same pairs: the guess waited for its correction.
  const RunResult text = RunAnalyzer({"-r", path, "--frame-info", "--network-info=off", "--stats"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(AnswersOf(text.out), (std::vector<Answered>{{0, 4, "1.200"}, {0, 5, "1.200"}, {0, 7, "0.400"}}))
      << text.out;
  EXPECT_EQ(text.out.find("No answer"), std::string::npos) << text.out;
  EXPECT_EQ(text.err.find("pairings guessed"), std::string::npos) << text.err;
  EXPECT_EQ(text.err.find("never answered"), std::string::npos) << text.err;
}

// 5,000 commands of one id sent without waiting, then their answers in order:
// every answer has its own command, none is given up or guessed.
TEST(Conversation, FiveThousandPipelinedCommandsOfOneIdPairInOrder) {
  constexpr int kCommands = 5000;
  const std::string path = SessionCapture("five-thousand", [](TcpSession& s) {
    for (int i = 0; i < kCommands; ++i) {
      s.SetTime(kStart + 1, i);
      s.ClientSends(Command(2));
    }
    for (int i = 0; i < kCommands; ++i) {
      s.SetTime(kStart + 1, 100000 + i);
      s.ServerSends(TrackerStatus());
    }
  });
  const RunResult json = RunAnalyzer({"-r", path, "--format=json", "--stats"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  std::vector<std::string> expected;
  for (int i = 0; i < kCommands; ++i) expected.push_back("C" + std::to_string(4 + i) + ">" + std::to_string(4 + kCommands + i));
  for (int i = 0; i < kCommands; ++i) expected.push_back("A" + std::to_string(4 + kCommands + i) + "<" + std::to_string(4 + i));
  EXPECT_EQ(PairsOf(json.out), expected);
  EXPECT_NE(json.err.find("\"answers_without_command\":0,\"pairings_guessed\":0,\"fates_not_written\":0,"),
            std::string::npos)
      << json.err;
  EXPECT_NE(json.err.find("\"unanswered_count\":0,\"unanswered\":[]"), std::string::npos) << json.err;
}

// The answer's acknowledgement ends before the command's bytes: the server
// had not received the command when it answered, so it answers nothing.
TEST(Conversation, AnAnswerAcknowledgingNoWaitingCommandAnswersNone) {
  const std::string path = SessionCapture("ack-covers-none", [](TcpSession& s) {
    s.SetTime(kStart + 1, 0);
    s.ClientSends(Command(2));
    s.SetTime(kStart + 1, 500);
    AcknowledgeLess(s, 12);  // the command's first byte
    s.ServerSends(TrackerStatus());
  });
  const RunResult r = RunAnalyzer({"-r", path, "--format=json", "--stats"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(PairsOf(r.out), (std::vector<std::string>{"C4>-", "A5<-"})) << r.out;
  EXPECT_NE(r.err.find("\"answers_without_command\":1,\"pairings_guessed\":0,\"fates_not_written\":0,"), std::string::npos) << r.err;
}

// Commands of one id a millisecond apart, each answered as it comes, except
// the third: only that one is unanswered, every other answer has its own.
TEST(Conversation, ABurstWithOneAnswerMissingLeavesOnlyThatCommand) {
  const std::string path = SessionCapture("burst-one-missing", [](TcpSession& s) {
    for (int i = 0; i < 6; ++i) {
      s.SetTime(kStart + 1, 1000 * i);
      s.ClientSends(Command(2));
      if (i == 2) continue;
      s.SetTime(kStart + 1, 1000 * i + 200);
      s.ServerSends(TrackerStatus());
    }
  });
  const RunResult r = RunAnalyzer({"-r", path, "--format=json", "--stats"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(PairsOf(r.out), (std::vector<std::string>{"C4>5", "A5<4", "C6>7", "A7<6", "C8>-", "C9>10", "A10<9",
                                                      "C11>12", "A12<11", "C13>14", "A14<13"}))
      << r.out;
  EXPECT_NE(r.err.find("\"pairings_guessed\":1,\"fates_not_written\":0,"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\"unanswered_count\":1,\"unanswered\":[{"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\"frame\":8,\"stream\":0,\"command_id\":2,\"name\":\"GetTrackerStatus\",\"reason\":\"left-behind\","),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace kesto::e2e

namespace kesto::e2e {
namespace {

// A busy capture: a client's commands wait while another connection
// carries more than 16 MiB of results, then one is answered and the other
// never is. From a file, each command's JSON line says what became of it;
// from a pipe, which cannot be read twice, what was kept back outgrew its
// bound and --stats says how many lines lack their fate.
TEST(Conversation, FatesOnTheCommandsLinesWhateverLiesBetween) {
  const std::string path = TempPath("busy-fates.pcap");
  {
    PcapWriter writer(path);
    const Endpoint server{{192, 168, 1, 5}, 700};
    TcpSession asking(writer, Endpoint{{192, 168, 1, 20}, 51000}, server, kStart);
    TcpSession busy(writer, Endpoint{{192, 168, 1, 21}, 51001}, server, kStart);
    asking.Handshake();
    busy.Handshake();
    asking.SetTime(kStart + 1, 0);
    asking.ClientSends(Command(2));  // answered after the results
    asking.ClientSends(Command(7));  // never answered
    builder::MessageBuilder result = builder::MessageBuilder::Result(12, 0);
    result.Zeros(1400 - result.size());
    const Bytes results = result.Build();
    for (int i = 0; i < 14000; ++i) {
      busy.SetTime(kStart + 1, 1000 + 100 * i);
      busy.ServerSends(results);
    }
    asking.SetTime(kStart + 3, 0);
    asking.ServerSends(Ans(2).I32(0).Build());
  }
  const auto fates = [](const std::string& json) {
    std::vector<std::string> lines;
    std::istringstream in(json);
    for (std::string l; std::getline(in, l);)
      if (l.find("\"tag\":\"C\"") != std::string::npos) lines.push_back(l.substr(l.find("\"frame\":")));
    return lines;
  };
  const RunResult file = RunAnalyzer({"-r", path, "--format=json", "--stats"});
  ASSERT_EQ(file.exit_code, 0) << file.err;
  EXPECT_EQ(fates(file.out), (std::vector<std::string>{"\"frame\":7,\"frames\":[7,7],\"stream\":0,\"response_frame\":14009}",
                                                       "\"frame\":8,\"frames\":[8,8],\"stream\":0,\"unanswered\":true}"}));
  EXPECT_NE(file.err.find(",\"fates_not_written\":0,"), std::string::npos) << file.err;
  // The pipe: the results outgrow what may be kept back for the commands.
  const RunResult piped = RunProgram({"sh", "-c", "cat '" + path + "' | '" KESTO_BINARY "' -r - --format=json --stats"});
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(fates(piped.out), (std::vector<std::string>{"\"frame\":7,\"frames\":[7,7],\"stream\":0}",
                                                        "\"frame\":8,\"frames\":[8,8],\"stream\":0}"}));
  EXPECT_NE(piped.err.find(",\"fates_not_written\":2,"), std::string::npos) << piped.err;
  // Standard input redirected from the file is read once too, and kept back.
  const RunResult redirected = RunProgram({"sh", "-c", "'" KESTO_BINARY "' -r - --format=json --stats < '" + path + "'"});
  ASSERT_EQ(redirected.exit_code, 0) << redirected.err;
  EXPECT_EQ(fates(redirected.out), fates(piped.out));
}

}  // namespace
}  // namespace kesto::e2e

namespace kesto::e2e {
namespace {

// Rounds of GetTrackerStatus on one connection, each with hundreds of
// results between its steps, so that the fates of a round are found while
// a guess about it is open:
//  - a corrected round: two commands, an answer soon after the second (a
//    guess: the first left behind), a third command answered in order, then
//    an answer for nothing, which shows that the server answered in order
//    after all;
//  - a left-behind round: the same without the last answer; the next
//    round's guess (or the end of the capture) makes the guess final;
//  - in every round, a command whose answer comes hundreds of frames later.
// Optionally a command of another id first that is never answered: its
// fate is known only at the end of the capture. The same pairs on one
// thread (the first pass before the writing) and on four (beside it).
TEST(Conversation, FatesFoundBesideTheWritingAreThoseFoundBeforeIt) {
  constexpr int kRounds = 12;
  constexpr int kBetween = 300;  // results between two steps of a round
  for (const bool early_unanswered : {false, true}) {
    SCOPED_TRACE(early_unanswered ? "a command unanswered from the start" : "every fate known along the way");
    std::vector<std::string> expected;
    const std::string path = SessionCapture(early_unanswered ? "fates-late" : "fates-along", [&](TcpSession& s) {
      builder::MessageBuilder result = builder::MessageBuilder::Result(12, 0);
      result.Zeros(64 - result.size());
      const Bytes results = result.Build();
      std::uint64_t frame = 3;  // after the handshake
      const auto send = [&](bool to_server, const Bytes& message) {
        if (to_server) {
          s.ClientSends(message);
        } else {
          s.ServerSends(message);
        }
        return ++frame;
      };
      const auto busy = [&](int us) {
        s.SetTime(kStart + 1, us);
        for (int i = 0; i < kBetween; ++i) send(false, results);
      };
      const auto f = [](std::uint64_t n) { return std::to_string(n); };
      if (early_unanswered) {
        s.SetTime(kStart + 1, 0);
        expected.push_back("C" + f(send(true, Command(7))) + ">-");
      }
      for (int round = 0; round < kRounds; ++round) {
        const int t = 10000 * (round + 1);
        const bool corrected = round % 2 == 0;
        s.SetTime(kStart + 1, t);
        const std::uint64_t c1 = send(true, Command(2));
        s.SetTime(kStart + 1, t + 1000);
        const std::uint64_t c2 = send(true, Command(2));
        s.SetTime(kStart + 1, t + 1200);
        const std::uint64_t a1 = send(false, TrackerStatus());
        busy(t + 1300);
        s.SetTime(kStart + 1, t + 2000);
        const std::uint64_t c3 = send(true, Command(2));
        s.SetTime(kStart + 1, t + 2200);
        const std::uint64_t a2 = send(false, TrackerStatus());
        busy(t + 2300);
        if (corrected) {
          s.SetTime(kStart + 1, t + 2400);
          const std::uint64_t a3 = send(false, TrackerStatus());
          for (const std::string& pair : {"C" + f(c1) + ">" + f(a1), "C" + f(c2) + ">" + f(a2), "A" + f(a1) + "<" + f(c1),
                                          "C" + f(c3) + ">" + f(a3), "A" + f(a2) + "<" + f(c2), "A" + f(a3) + "<" + f(c3)})
            expected.push_back(pair);
        } else {
          for (const std::string& pair : {"C" + f(c1) + ">-", "C" + f(c2) + ">" + f(a1), "A" + f(a1) + "<" + f(c2),
                                          "C" + f(c3) + ">" + f(a2), "A" + f(a2) + "<" + f(c3)})
            expected.push_back(pair);
        }
        s.SetTime(kStart + 1, t + 3000);
        const std::uint64_t late = send(true, Command(2));
        busy(t + 3100);
        busy(t + 3200);
        s.SetTime(kStart + 1, t + 3500);
        const std::uint64_t answer = send(false, TrackerStatus());
        expected.push_back("C" + f(late) + ">" + f(answer));
        expected.push_back("A" + f(answer) + "<" + f(late));
      }
    });
    const RunResult json = RunAnalyzer({"-r", path, "--format=json", "--stats"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(PairsOf(json.out), expected);
    EXPECT_NE(json.err.find("\"fates_not_written\":0,"), std::string::npos) << json.err;
    const std::string unanswered = std::to_string(kRounds / 2 + (early_unanswered ? 1 : 0));
    EXPECT_NE(json.err.find("\"unanswered_count\":" + unanswered + ","), std::string::npos) << json.err;
    // Only the commands never answered, found the same way.
    const RunResult only = RunAnalyzer({"-r", path, "--only=unanswered", "--network-info=off", "--stats"});
    ASSERT_EQ(only.exit_code, 0) << only.err;
    std::size_t shown = 0;
    for (std::size_t at = 0; (at = only.out.find("[C] ", at)) != std::string::npos; ++at) ++shown;
    EXPECT_EQ(std::to_string(shown), unanswered) << only.out;
  }
}

}  // namespace
}  // namespace kesto::e2e
