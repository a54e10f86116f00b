// The --stats counts: latencies paired per connection and command id in
// order, nearest-rank percentiles, and the one-object JSON form.
#include <gtest/gtest.h>

#include "render/run_statistics.h"
#include "capture_builder/capture_builder.h"
#include "conversation/conversation.h"

namespace kesto {
namespace {

// Hand-made commands and answers are fed in here, and the finished text and JSON reports are
// compared with exact expected output. At gives each message its time, direction and addresses,
// the conversation layer pairs commands with answers, and Counted passes what comes out on to
// RunStatistics. Stream events can also go to the statistics directly, as the test of cut off
// messages does. A command still waiting is reported only once the conversation is finished, so
// that call has to come before the reports are read.
MessageContext At(std::int64_t us, bool to_server, std::uint16_t client_port) {
  MessageContext context;
  context.time.seconds = us / 1000000;
  context.time.microseconds = static_cast<std::int32_t>(us % 1000000);
  context.to_server = to_server;
  // Port 40000 becomes stream 0 and 40001 stream 1. The subtraction is unsigned, so a port below
  // 40000 would wrap to a huge stream number.
  context.stream = client_port - 40000u;  // a connection of each client port
  const IpAddress client{4, {10, 0, 0, 2}};
  const IpAddress server{4, {10, 0, 0, 1}};
  const FlowKey client_to_server{client, server, client_port, 700};
  const FlowKey server_to_client{server, client, 700, client_port};
  // The flow runs from sender to receiver, so an answer carries the swapped endpoints while its
  // stream number stays that of the command.
  context.flow = to_server ? client_to_server : server_to_client;
  return context;
}

// The statistics behind the conversation layer, as the command line has
// them: every message summarised, the unanswered commands reported.
class Counted : public MessageSink, public ConversationListener {
 public:
  explicit Counted(RunStatistics& stats) : stats_(stats) {}
  void OnSegment(const MessageContext&, const TcpSegment&) override {}
  void OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) override {
    stats_.OnMessage(context, SummarizeMessage(Registry::Get(), message, context.to_server));
  }
  void OnEvent(const MessageContext&, const StreamEvent& event) override { stats_.OnEvent(event); }
  void OnUnanswered(const MessageContext&, const UnansweredCommand& command) override {
    // The lookup result is dereferenced at once, so the command id must be one the registry lists.
    // Ids 7 and 10 are, as Initialize and Park.
    stats_.OnUnanswered(command, Registry::Get().FindCommand(command.command_id)->name);
  }

 private:
  // Held by reference: the statistics must outlive this object, so they are declared before it in
  // the tests.
  RunStatistics& stats_;
};

builder::Bytes Command(std::int32_t id) { return builder::MessageBuilder::Command(id).Build(); }
builder::Bytes Answer(std::int32_t id, std::int32_t status) { return builder::MessageBuilder::Answer(id, status).Build(); }

TEST(RunStatistics, PairsCommandsWithAnswersPerConnectionInOrder) {
  RunStatistics stats({700});
  Counted counted(stats);
  // The same object is passed twice, as the sink for messages and, by address, as the listener for
  // unanswered commands.
  Conversation conversation(Registry::Get(), counted, &counted);
  for (int i = 0; i < 5; ++i) stats.OnFrame(i < 4);
  // Two clients send the same command; their answers come in the other
  // order. Pipelined commands of one client pair in order.
  std::uint64_t frame = 0;
  // Numbers the messages from 1 in the order they are sent, which is why the unanswered
  // Initialize, the eighth, is reported as frame 8.
  const auto send = [&](std::int64_t us, bool to_server, std::uint16_t port, const builder::Bytes& message) {
    MessageContext context = At(us, to_server, port);
    context.frame_number = ++frame;
    conversation.OnMessage(context, message);
  };
  // Port 40000 has commands at 1000000 and 1000300, port 40001 one at 1000100. The first answer,
  // at 1004100, belongs to 40001 and gives 4000 us; paired without regard to the connection it
  // would give 4100.
  send(1000000, true, 40000, Command(10));
  send(1000100, true, 40001, Command(10));
  send(1000300, true, 40000, Command(10));
  send(1004100, false, 40001, Answer(10, 0));  // 4.000 ms
  send(1001000, false, 40000, Answer(10, 1));  // 1.000 ms
  send(1001300, false, 40000, Answer(10, 0));  // 1.000 ms
  // Still counted as a message from the server, so Park shows 4 answers against 3 commands, but it
  // adds no latency.
  send(1002000, false, 40000, Answer(10, 0));  // none waiting
  send(1003000, true, 40000, Command(7));      // never answered
  StreamEvent gap{StreamEvent::Kind::Gap, 20};
  conversation.OnEvent(MessageContext{}, gap);
  // Ends the wait for the Initialize command, which is then listed as unanswered with the reason
  // capture-ended.
  conversation.Finish(MessageContext{});
  // The sorted Park latencies are 1000, 1000 and 4000 us. The median is the second of them, and
  // p99 has rank 2.97 rounded up to 3, so it equals the maximum.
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
            "answers without a command: 1\n"
            "commands never answered:\n"
            "  1970-01-01T00:00:01.003000Z  frame 8  stream 0  10.0.0.2:40000 > 10.0.0.1:700  Initialize  "
            "(capture-ended)\n");
  // The same run as JSON: latencies are whole microseconds instead of milliseconds, and a command
  // with no answered latency has null where the text has a dash.
  EXPECT_EQ(stats.Json(),
            "{\"frames\":5,\"watched_frames\":4,\"ports\":[700],\"messages\":8,\"by_name\":{\"Initialize\":{\"to_"
            "server\":1,\"from_server\":0},\"Park\":{\"to_server\":3,\"from_server\":4}},\"statuses_other_than_"
            "allok\":{\"ServerBusy\":1},\"records\":0,\"records_not_allok\":0,\"record_statuses_other_than_allok\":{},"
            "\"record_statuses_by_message\":{},\"status_changes\":{},\"framing_problems\":0,\"buffer_overflows\":0,"
            "\"gaps\":1,\"bytes_lost\":20,\"cut_off_by_end\":0,\"cut_off_by_close\":0,\"cut_off_by_idle\":0,"
            "\"cut_off_by_eviction\":0,\"evictions\":0,\"connections\":{\"opened\":0,\"syn_not_captured\":0,"
            "\"closed_by_client\":0,\"closed_by_server\":0,\"reset\":0,\"open_at_end\":0},\"truncated\":0,"
            "\"cut_frames\":0,\"dropped\":null,\"latency_us\":{\"Initialize\":{\"answered\":0,\"min\":null,"
            "\"median\":null,\"p99\":null,\"max\":null,\"unanswered\":1,\"overdue\":0},\"Park\":{\"answered\":3,"
            "\"min\":1000,\"median\":1000,\"p99\":4000,\"max\":4000,\"unanswered\":0,\"overdue\":0}},"
            "\"answers_without_command\":1,\"pairings_guessed\":0,\"fates_not_written\":0,\"by_server\":[{\"server\":\"10.0.0.1:700\","
            "\"messages\":8,\"answered\":3,\"latency_median_us\":1000,\"latency_p99_us\":4000,\"latency_max_us\":"
            "4000,\"unanswered\":1,\"answers_overdue\":0,\"failed\":1,\"bad_records\":0}],\"by_connection\":[],"
            "\"answer_timeout_us\":0,\"answers_overdue_count\":0,\"answers_overdue\":[],"
            "\"answers_overdue_not_listed\":0,\"unanswered_count\":1,\"unanswered\":[{\"ts\":1.003000,\"frame\":8,"
            "\"stream\":0,\"command_id\":7,\"name\":\"Initialize\",\"reason\":\"capture-ended\",\"connection\":"
            "\"10.0.0.2:40000 > 10.0.0.1:700\"}],\"unanswered_not_listed\":0}\n");
}

TEST(RunStatistics, MessagesCutOffAreCountedByWhatCutThemOff) {
  RunStatistics stats({700});
  struct Case {
    StreamEvent::Kind kind;
    int times;
  };
  // Each kind occurs a different number of times, from 1 to 4, so a count that ended up under the
  // wrong heading would show.
  for (const Case c : {Case{StreamEvent::Kind::EndedInside, 1}, Case{StreamEvent::Kind::ClosedInside, 2},
                       Case{StreamEvent::Kind::IdleInside, 3}, Case{StreamEvent::Kind::EvictedInside, 4}})
    for (int i = 0; i < c.times; ++i) stats.OnEvent(StreamEvent{c.kind, 0, 10, 100});
  // Unlike the events above, a single event carries the whole number of evictions, in held.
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

// Latencies of 1 to 100 ms make each rank equal its value: the median is 50.000 and p99 is 99.000.
// Interpolating between neighbours would give a median of 50.5 instead.
TEST(RunStatistics, NearestRankPercentilesOfAHundredLatencies) {
  RunStatistics stats({700});
  Counted counted(stats);
  Conversation conversation(Registry::Get(), counted, &counted);
  for (int i = 1; i <= 100; ++i) {
    // Commands are a second apart and the longest latency is 100 ms, so no more than one command
    // is waiting at a time.
    conversation.OnMessage(At(i * 1000000LL, true, 40000), Command(10));
    conversation.OnMessage(At(i * 1000000LL + i * 1000, false, 40000), Answer(10, 0));
  }
  const std::string text = stats.Text();
  EXPECT_NE(text.find("        100      1.000     50.000     99.000    100.000           0  Park\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace kesto
