// Connections with their lives: opened (with or without a captured SYN),
// closed by a FIN of either side, reset while commands wait for their
// answer, still open at the end; numbered as Wireshark numbers tcp.stream.
// Built captures decoded by the program through libpcap.
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::Endpoint;
using builder::PcapWriter;
using builder::TcpSession;

constexpr std::int64_t kStart = 1700000000;

// Three clients of one server:
//  A (192.168.1.20:51000): a command answered, then closed by the client's FIN and the server's;
//  B (192.168.1.21:51001): GetEnvironmentParams and GetUnits wait when the server resets it;
//  C (192.168.1.22:51002): its SYN not captured, still open at the end.
std::string LivesCapture() {
  const std::string path = TempPath("lives.pcap");
  PcapWriter writer(path);
  const Endpoint server{{192, 168, 1, 5}, 700};
  TcpSession a(writer, Endpoint{{192, 168, 1, 20}, 51000}, server, kStart);
  TcpSession b(writer, Endpoint{{192, 168, 1, 21}, 51001}, server, kStart);
  TcpSession c(writer, Endpoint{{192, 168, 1, 22}, 51002}, server, kStart);
  a.SetTime(kStart, 0);
  a.Handshake();  // frames 1-3
  b.SetTime(kStart, 10000);
  b.Handshake();  // frames 4-6
  a.SetTime(kStart, 20000);
  a.ClientSends(Command(6));  // frame 7: GetUnits
  a.ServerSends(LongAnswer(6, 36));  // frame 8
  b.SetTime(kStart, 30000);
  b.ClientSends(Command(21));  // frame 9: GetEnvironmentParams
  b.ClientSends(Command(6));   // frame 10: GetUnits
  c.SetTime(kStart, 40000);
  c.ClientSends(Command(6));   // frame 11: the first segment of C
  c.ServerSends(LongAnswer(6, 36));  // frame 12
  b.SetTime(kStart, 50000);
  b.ServerResets();  // frame 13
  a.SetTime(kStart, 60000);
  a.Close();  // frames 14-16
  return path;
}

TEST(Connections, LivesAreLinesOfTheTextWithConversation) {
  const std::string path = LivesCapture();
  const RunResult r = RunAnalyzer({"-r", path, "--conversation", "--network-info=off", "--detail=low",
                                   "--measurements=off", "--reflector-pos=off"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "\n>>> Connection opened: stream 0, 192.168.1.20:51000 > 192.168.1.5:700 <<<\n\n"
            "\n>>> Connection opened: stream 1, 192.168.1.21:51001 > 192.168.1.5:700 <<<\n\n"
            "[C] GetUnits\n\n"
            "[A] GetUnits\nStatus                    AllOK\n\n"
            // The units the answers read: the state of each connection's results.
            "\n>>> Stream 0: LengthUnit Meter, AngleUnit Radian, TemperatureUnit Celsius, PressureUnit Mbar, "
            "HumidityUnit RH <<<\n\n"
            "[C] GetEnvironmentParams\n\n"
            "[C] GetUnits\n\n"
            "\n>>> Connection seen without its opening: stream 2, 192.168.1.22:51002 > 192.168.1.5:700 <<<\n\n"
            "[C] GetUnits\n\n"
            "[A] GetUnits\nStatus                    AllOK\n\n"
            "\n>>> Stream 2: LengthUnit Meter, AngleUnit Radian, TemperatureUnit Celsius, PressureUnit Mbar, "
            "HumidityUnit RH <<<\n\n"
            "\n>>> No answer to GetEnvironmentParams of frame 9: the connection ended <<<\n\n"
            "\n>>> No answer to GetUnits of frame 10: the connection ended <<<\n\n"
            "\n>>> Connection reset by the server: stream 1, 192.168.1.21:51001 > 192.168.1.5:700, no answer to "
            "the commands of frames 9, 10 <<<\n\n"
            "\n>>> Connection closed by the client: stream 0, 192.168.1.20:51000 > 192.168.1.5:700 <<<\n\n"
            "\n>>> Connection closed by the server: stream 0, 192.168.1.20:51000 > 192.168.1.5:700 <<<\n\n"
            "\n>>> Connection still open at the end of the capture: stream 2, 192.168.1.22:51002 > "
            "192.168.1.5:700 <<<\n\n");
  // Without the switch the text is as it always was.
  const RunResult plain = RunAnalyzer({"-r", path, "--network-info=off", "--detail=low", "--measurements=off",
                                       "--reflector-pos=off"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out,
            "[C] GetUnits\n\n[A] GetUnits\nStatus                    AllOK\n\n[C] GetEnvironmentParams\n\n[C] GetUnits\n\n"
            "[C] GetUnits\n\n[A] GetUnits\nStatus                    AllOK\n\n");
}

// The JSON events of the connections, each with its own frame, time and direction.
TEST(Connections, LivesAreJsonEvents) {
  const std::string path = LivesCapture();
  const RunResult r = RunAnalyzer({"-r", path, "--format=json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> events;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find("\"event\":\"connection-");
    if (at == std::string::npos) {
      if (line.find("\"event\":\"unanswered\"") != std::string::npos)
        events.push_back(line.substr(line.find("\"event\"")));
      continue;
    }
    // From the time on: the time, the endpoints and the event's own members.
    events.push_back(line.substr(line.find("\"time\"")));
  }
  const std::string a = R"("src":"192.168.1.20:51000","dst":"192.168.1.5:700","direction":"to-server",)";
  const std::string a_back = R"("src":"192.168.1.5:700","dst":"192.168.1.20:51000","direction":"from-server",)";
  const std::string b_back = R"("src":"192.168.1.5:700","dst":"192.168.1.21:51001","direction":"from-server",)";
  const std::string b = R"("src":"192.168.1.21:51001","dst":"192.168.1.5:700","direction":"to-server",)";
  const std::string c = R"("src":"192.168.1.22:51002","dst":"192.168.1.5:700","direction":"to-server",)";
  const auto at = [](const char* us) {
    return std::string(R"("time":"2023-11-14T22:13:20.)") + us + R"(Z","ts":1700000000.)" + us + ",";
  };
  EXPECT_EQ(events,
            (std::vector<std::string>{
                at("000000") + a + R"("event":"connection-open","frame":1,"stream":0,"syn_captured":true})",
                at("010000") + b + R"("event":"connection-open","frame":4,"stream":1,"syn_captured":true})",
                at("040000") + c + R"("event":"connection-open","frame":11,"stream":2,"syn_captured":false})",
                R"("event":"unanswered","reason":"connection-ended","request_frame":9,"command_id":21,)"
                R"("name":"GetEnvironmentParams","stream":1,"waited_ms":20.000})",
                R"("event":"unanswered","reason":"connection-ended","request_frame":10,"command_id":6,)"
                R"("name":"GetUnits","stream":1,"waited_ms":19.750})",
                at("050000") + b_back + R"("event":"connection-reset","frame":13,"stream":1,"by":"server","waiting":[9,10]})",
                at("060000") + a + R"("event":"connection-close","frame":14,"stream":0,"by":"client","waiting":[]})",
                at("060250") + a_back + R"("event":"connection-close","frame":15,"stream":0,"by":"server","waiting":[]})",
                at("060500") + c + R"("event":"connection-open-at-end","stream":2})",
            }))
      << r.out;
  // The commands the reset cut off say so on their own lines too.
  EXPECT_NE(r.out.find(R"("frame":9,"frames":[9,9],"stream":1,"unanswered":true})"), std::string::npos) << r.out;
}

// --stats counts the reset and names the commands it left without an answer.
TEST(Connections, StatsCountResetsAndNameTheCommandsTheyCutOff) {
  const std::string path = LivesCapture();
  const RunResult r = RunAnalyzer({"-r", path, "--stats", "--network-info=off"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("connections reset: 1\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("commands never answered:\n"
                       "  2023-11-14T22:13:20.030000Z  frame 9  stream 1  192.168.1.21:51001 > 192.168.1.5:700  "
                       "GetEnvironmentParams  (connection-ended)\n"
                       "  2023-11-14T22:13:20.030250Z  frame 10  stream 1  192.168.1.21:51001 > 192.168.1.5:700  "
                       "GetUnits  (connection-ended)\n"),
            std::string::npos)
      << r.err;
  const RunResult json = RunAnalyzer({"-r", path, "--stats", "--format=json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_NE(json.err.find(R"("connections":{"opened":3,"syn_not_captured":1,"closed_by_client":1,)"
                          R"("closed_by_server":1,"reset":1,"open_at_end":1})"),
            std::string::npos)
      << json.err;
  EXPECT_NE(json.err.find(R"({"ts":1700000000.030000,"frame":9,"stream":1,"command_id":21,)"
                          R"("name":"GetEnvironmentParams","reason":"connection-ended",)"),
            std::string::npos)
      << json.err;
}

// A client's FIN leaves the server free to answer what it got: the command
// is answered after it, and only the server's FIN ends what still waits.
TEST(Connections, AnAnswerAfterTheClientsFinStillPairs) {
  const std::string path = SessionCapture("half-close", [](TcpSession& s) {
    s.ClientSends(Command(6));
    s.ClientSends(Command(21));
    s.EditNextFrame([](builder::Bytes& frame) { frame[14 + 20 + 13] = 0x11; });  // the client's FIN, alone
    s.ClientAcks();
    s.ServerSends(LongAnswer(6, 36));
    s.EditNextFrame([](builder::Bytes& frame) { frame[14 + 20 + 13] = 0x11; });  // the server's FIN
    s.ServerAcks();
  });
  const RunResult r = RunAnalyzer({"-r", path, "--format=json", "--stats"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(R"("frame":4,"frames":[4,4],"stream":0,"response_frame":7})"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("event":"connection-close","frame":6,"stream":0,"by":"client","waiting":[]})"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"("event":"connection-close","frame":8,"stream":0,"by":"server","waiting":[5]})"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find(R"("reason":"connection-ended")"), std::string::npos) << r.err;
}

// A RST inside a message: the connection ended it, not the capture, whether
// or not the capture went on for the 2 s a closed connection is kept
// (live, the clock can pass them before the capture stops; a file ends at
// its last frame).
TEST(Connections, AResetInsideAMessageIsTheConnectionsEndHoweverLongTheCaptureWentOn) {
  for (const bool later_frame : {false, true}) {
    const std::string path = TempPath(later_frame ? "reset-then-more.pcap" : "reset-last.pcap");
    {
      PcapWriter writer(path);
      TcpSession s(writer, kClient, kServer, kStart);
      s.Handshake();
      const builder::Bytes command = Command(21);
      s.ClientSendsSegments(command, {6});
      s.ClientResets();
      if (later_frame) {
        TcpSession other(writer, Endpoint{{192, 168, 1, 30}, 52000}, kServer, kStart);
        other.SetTime(kStart + 5, 0);
        other.Handshake();
      }
    }
    const RunResult r = RunAnalyzer({"-r", path, "--network-info=off"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "\n>>> Connection closed inside a message: 6 of 12 bytes <<<\n\n") << later_frame;
  }
}

// --frame-info's "Stream N" and JSON's "stream" are Wireshark's tcp.stream:
// a connection of another port counts, a SYN that reuses the ports of a
// closed connection starts a new stream, and a connection whose SYN was not
// captured counts from its first segment.
TEST(Connections, StreamNumbersAreWiresharksTcpStream) {
  const std::string path = TempPath("streams.pcap");
  {
    PcapWriter writer(path);
    const Endpoint server{{192, 168, 1, 5}, 700};
    TcpSession web(writer, Endpoint{{192, 168, 1, 40}, 40000}, Endpoint{{192, 168, 1, 5}, 8080}, kStart);
    TcpSession a(writer, Endpoint{{192, 168, 1, 20}, 51000}, server, kStart);
    TcpSession b(writer, Endpoint{{192, 168, 1, 21}, 51001}, server, kStart);
    TcpSession again(writer, Endpoint{{192, 168, 1, 20}, 51000}, server, kStart);
    again.ClientAdvance(0x01000000);  // another initial sequence number
    web.SetTime(kStart, 0);
    web.Handshake();
    b.SetTime(kStart, 5000);
    b.ClientSends(Command(6));  // its SYN not captured
    a.SetTime(kStart, 10000);
    a.Handshake();
    a.ClientSends(Command(6));
    a.ServerSends(LongAnswer(6, 36));
    b.ServerSends(LongAnswer(6, 36));
    a.Close();
    web.ClientSends(builder::Bytes(20, 0x41));
    again.SetTime(kStart, 500000);
    again.Handshake();  // the ports of A again
    again.ClientSends(Command(21));
    b.SetTime(kStart, 600000);
    b.ClientSends(Command(21));
    again.SetTime(kStart, 700000);
    again.ServerSends(LongAnswer(21, 40));
  }
  // Ours: every frame that completed a message, with its stream.
  std::map<std::uint64_t, int> ours;
  const RunResult info = RunAnalyzer({"-r", path, "--frame-info", "--network-info=off"});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  static const std::regex line(R"(^Frames (\d+)  Stream (\d+) )");
  std::istringstream in(info.out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line)) ours[std::stoull(m[1])] = std::stoi(m[2]);
  }
  // The JSON says the same of every message and every connection event.
  const RunResult json = RunAnalyzer({"-r", path, "--format=json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  static const std::regex member(R"("frame":(\d+),(?:"frames":\[\d+,\d+\],)?"stream":(\d+))");
  std::map<std::uint64_t, int> json_streams;
  std::istringstream lines(json.out);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    if (std::regex_search(l, m, member)) json_streams[std::stoull(m[1])] = std::stoi(m[2]);
  }
  for (const auto& [frame, stream] : ours) EXPECT_EQ(json_streams[frame], stream) << "frame " << frame;
  // Frames 1-3 and 14 are the connection to port 8080 (stream 0), 4, 10
  // and 19 the one whose SYN was not captured (1), 5-13 the first on the
  // ports of A (2), 15-20 the second (3).
  const std::map<std::uint64_t, int> expected{{4, 1},  {5, 2},  {8, 2},  {9, 2},  {10, 1}, {11, 2},
                                              {12, 2}, {15, 3}, {18, 3}, {19, 1}, {20, 3}};
  EXPECT_EQ(json_streams, expected) << json.out;
  EXPECT_EQ(ours.size(), 7u) << info.out;  // the messages' frames

  if (!HaveTool("tshark")) GTEST_SKIP() << "tshark is not installed";
  const RunResult tshark = RunProgram({"tshark", "-n", "-r", path, "-T", "fields", "-e", "frame.number", "-e", "tcp.stream"});
  ASSERT_EQ(tshark.exit_code, 0) << tshark.err;
  std::map<std::uint64_t, int> theirs;
  std::istringstream rows(tshark.out);
  for (std::uint64_t frame = 0; rows >> frame;) rows >> theirs[frame];
  for (const auto& [frame, stream] : json_streams) EXPECT_EQ(theirs[frame], stream) << "frame " << frame;
}

}  // namespace
}  // namespace kesto::e2e
