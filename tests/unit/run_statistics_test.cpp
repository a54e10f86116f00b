// The --stats counts: latencies paired per connection and command id in
// order, nearest-rank percentiles, and the one-object JSON form.
#include <gtest/gtest.h>

#include "app/run_statistics.h"

namespace kesto {
namespace {

MessageContext At(std::int64_t us, bool to_server, std::uint16_t client_port) {
  MessageContext context;
  context.time.seconds = us / 1000000;
  context.time.microseconds = static_cast<std::int32_t>(us % 1000000);
  context.to_server = to_server;
  const FlowKey client_to_server{{10, 0, 0, 2}, {10, 0, 0, 1}, client_port, 700};
  const FlowKey server_to_client{{10, 0, 0, 1}, {10, 0, 0, 2}, 700, client_port};
  context.flow = to_server ? client_to_server : server_to_client;
  return context;
}

MessageSummary Message(std::string_view name, std::int32_t id, bool command, std::optional<std::int32_t> status = {}) {
  MessageSummary s;
  s.listed = true;
  s.name = name;
  s.tag = command ? "C" : "A";
  s.command_id = id;
  s.command = command;
  s.status = status;
  if (status) s.status_name = *status == 0 ? "AllOK" : "ServerBusy";
  return s;
}

TEST(RunStatistics, PairsCommandsWithAnswersPerConnectionInOrder) {
  RunStatistics stats({700});
  for (int i = 0; i < 5; ++i) stats.OnFrame(i < 4);
  // Two clients send the same command; their answers come in the other order.
  stats.OnMessage(At(1000000, true, 40000), Message("Park", 10, true));
  stats.OnMessage(At(1000100, true, 40001), Message("Park", 10, true));
  stats.OnMessage(At(1000300, true, 40000), Message("Park", 10, true));
  stats.OnMessage(At(1004100, false, 40001), Message("Park", 10, false, 0));  // 4.000 ms
  stats.OnMessage(At(1001000, false, 40000), Message("Park", 10, false, 1));  // 1.000 ms
  stats.OnMessage(At(1001300, false, 40000), Message("Park", 10, false, 0));  // 1.000 ms
  stats.OnMessage(At(1002000, false, 40000), Message("Park", 10, false, 0));  // none waiting
  stats.OnMessage(At(1003000, true, 40000), Message("Initialize", 7, true));  // never answered
  StreamEvent gap{StreamEvent::Kind::Gap, 20};
  stats.OnEvent(gap);
  EXPECT_EQ(stats.Text(),
            "5 frames, 4 on port 700\n"
            "8 messages\n"
            "  to server  from server  message\n"
            "          1            0  Initialize\n"
            "          3            4  Park\n"
            "statuses other than AllOK:\n"
            "          1  ServerBusy\n"
            "stream problems: 0 framing problems, 0 buffer overflows, 1 gaps (20 bytes lost), 0 messages cut off by "
            "the end of the capture\n"
            "latency from command to answer, ms:\n"
            "   answered        min     median        p99        max  unanswered  command\n"
            "          0          -          -          -          -           1  Initialize\n"
            "          3      1.000      1.000      4.000      4.000           0  Park\n"
            "answers without a command: 1\n");
  EXPECT_EQ(stats.Json(),
            "{\"frames\":5,\"watched_frames\":4,\"ports\":[700],\"messages\":8,\"by_name\":{\"Initialize\":{\"to_"
            "server\":1,\"from_server\":0},\"Park\":{\"to_server\":3,\"from_server\":4}},\"statuses_other_than_"
            "allok\":{\"ServerBusy\":1},\"status_changes\":{},\"framing_problems\":0,\"buffer_overflows\":0,\"gaps\":"
            "1,\"bytes_lost\":20,\"cut_off_by_end\":0,\"cut_off_by_close\":0,\"cut_off_by_idle\":0,\"cut_off_by_eviction\":0,\"evictions\":0,\"truncated\":0,\"cut_frames\":0,\"dropped\":null,\"latency_us\":{\"Initialize\":{\"answered\":0,"
            "\"min\":null,\"median\":null,\"p99\":null,\"max\":null,\"unanswered\":1},\"Park\":{\"answered\":3,\"min\":"
            "1000,\"median\":1000,\"p99\":4000,\"max\":4000,\"unanswered\":0}},\"answers_without_command\":1}\n");
}

TEST(RunStatistics, MessagesCutOffAreCountedByWhatCutThemOff) {
  RunStatistics stats({700});
  struct Case {
    StreamEvent::Kind kind;
    int times;
  };
  for (const Case c : {Case{StreamEvent::Kind::EndedInside, 1}, Case{StreamEvent::Kind::ClosedInside, 2},
                       Case{StreamEvent::Kind::IdleInside, 3}, Case{StreamEvent::Kind::EvictedInside, 4}})
    for (int i = 0; i < c.times; ++i) stats.OnEvent(StreamEvent{c.kind, 0, 10, 100});
  StreamEvent evictions{StreamEvent::Kind::Evictions};
  evictions.held = 4466;
  stats.OnEvent(evictions);
  const std::string text = stats.Text();
  EXPECT_NE(text.find(", 1 messages cut off by the end of the capture\n"
                      "messages cut off by their connection leaving the flow table: 2 closed, 3 idle, 4 evicted\n"
                      "TCP directions evicted from the full flow table: 4466\n"),
            std::string::npos)
      << text;
  EXPECT_NE(stats.Json().find("\"cut_off_by_end\":1,\"cut_off_by_close\":2,\"cut_off_by_idle\":3,"
                              "\"cut_off_by_eviction\":4,\"evictions\":4466,"),
            std::string::npos)
      << stats.Json();
}

TEST(RunStatistics, NearestRankPercentilesOfAHundredLatencies) {
  RunStatistics stats({700});
  for (int i = 1; i <= 100; ++i) {
    stats.OnMessage(At(i * 1000000LL, true, 40000), Message("Park", 10, true));
    stats.OnMessage(At(i * 1000000LL + i * 1000, false, 40000), Message("Park", 10, false, 0));
  }
  const std::string text = stats.Text();
  EXPECT_NE(text.find("        100      1.000     50.000     99.000    100.000           0  Park\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace kesto
