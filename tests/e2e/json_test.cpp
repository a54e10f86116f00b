// --format=json through the command line: exact lines of a small session,
// the filters and the count, the summary, no colours, and the options that
// do not go with it. (That every value agrees with the text is checked for
// every golden capture by ExpectJsonAgreesWithText.)
#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::MessageBuilder;
using builder::TcpSession;

std::string SmallSession() {
  return SessionCapture("json-session", [](TcpSession& s) {
    s.SetTime(1700000000, 250);
    s.ClientSends(MessageBuilder::Command(11).I32(1).Build());  // SwitchLaser on
    s.ServerSends(MessageBuilder::Answer(11, 36).Build());
    MessageBuilder name = MessageBuilder::Answer(142, 0);
    name.Text(u"V\x1b\"2\\", 32);
    s.ServerSends(name.Build());
    s.ServerSends(MessageBuilder::OfType(8).I32(999).Build());
  });
}

TEST(JsonLines, OneObjectPerMessageInCaptureOrder) {
  const RunResult r = RunAnalyzer({"-r", SmallSession(), "--format=json", "--color=always"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The builder's frames are 250 microseconds apart.
  const std::string head = R"({"schema":2,"time":"2023-11-14T22:13:20.00)";
  // The envelope after the time: the same instant as a number, the endpoints, the direction.
  const auto envelope = [](const char* us, std::string_view endpoints) {
    std::string text = R"(Z","ts":1700000000.00)";
    text.append(us);
    text.append(endpoints);
    return text;
  };
  const auto to = [&](const char* us) {
    return envelope(us, R"(,"src":"192.168.1.20:51000","dst":"192.168.1.5:700","direction":"to-server",)");
  };
  const auto from = [&](const char* us) {
    return envelope(us, R"(,"src":"192.168.1.5:700","dst":"192.168.1.20:51000","direction":"from-server",)");
  };
  // The connection's life frames its messages: opened by the SYN of frame
  // 1, still open when the capture ends (at the time of its last frame).
  EXPECT_EQ(r.out,
            head + "0000" + to("0000") + R"("event":"connection-open","frame":1,"stream":0,"syn_captured":true})" "\n" +
            head + "0250" + to("0250") +
                R"("tag":"C","data_type":0,"command_id":11,"name":"SwitchLaser","size":16,"fields":{"LaserOn":true},)"
                R"("frame":4,"frames":[4,4],"stream":0,"response_frame":5})"
                "\n" +
                head + "0500" + from("0500") +
                R"("tag":"A","data_type":0,"command_id":11,"name":"SwitchLaser","size":16,)"
                R"("status":{"value":36,"name":"Unknown"},"fields":{},"frame":5,"frames":[5,5],"stream":0,)"
                R"("request_frame":4,"latency_ms":0.250})"
                "\n" +
                head + "0750" + from("0750") +
                R"("tag":"A","data_type":0,"command_id":142,"name":"GetSystemSoftwareVersion","size":80,)"
                R"("status":{"value":0,"name":"AllOK"},"fields":{"VersionStr":"V\u001b\"2\\"},)"
                R"("frame":6,"frames":[6,6],"stream":0})"
                "\n" +
                head + "1000" + from("1000") +
                R"("tag":"S","data_type":8,"name":"SystemStatusChange","size":12,)"
                R"("fields":{"Event":{"value":999,"name":"KV_SSC_ServerStarted"}},"frame":7,"frames":[7,7],"stream":0})"
                "\n" +
                head + "1000" + to("1000") + R"("event":"connection-open-at-end","stream":0})" "\n");
}

TEST(JsonLines, OnlyAndCountSelectAsForTheTextAndTheSummaryIsJsonToo) {
  const RunResult r =
      RunAnalyzer({"-r", SmallSession(), "--format=json", "--only=from-server", "-c", "2", "--stats"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
  EXPECT_EQ(r.out.find("\"to-server\""), std::string::npos);
  EXPECT_NE(r.out.find("\"GetSystemSoftwareVersion\""), std::string::npos);
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.front(), '{');
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

TEST(JsonLines, UsageErrors) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--format=xml"}, {"--format=json", "-x"}, {"--format=json", "--frame-info"},
        {"--format=json", "--unknown=hex"}}) {
    std::vector<std::string> all{"-r", SmallSession()};
    all.insert(all.end(), args.begin(), args.end());
    const RunResult r = RunAnalyzer(all);
    EXPECT_EQ(r.exit_code, 2) << args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--format"), std::string::npos) << r.err;
  }
}

// The build writes the registry once (kesto-analyzer --registry-json, which
// fails the build if it fails) for every test that reads it.
TEST(JsonLines, RegistryIsOneJsonDocument) {
  const std::string registry = ReadFile(KESTO_REGISTRY_JSON);
  EXPECT_EQ(registry.substr(0, 26), "{\"server_ports\":[700,800],");
  EXPECT_NE(registry.find(",\"commands\":[{"), std::string::npos);
  EXPECT_NE(registry.find("\"name\":\"GetUnits\""), std::string::npos);
  EXPECT_NE(registry.find("\"RotationStatus\":{\"form\":\"flags\""), std::string::npos);
}

}  // namespace
}  // namespace kesto::e2e
