// What the conversation keeps of a connection lives as long as the
// connection: released at its reset, at the server's FIN and when a new
// connection reuses its ports; a full table forgets the least recently
// active; and the commands waiting on all connections together are bounded
// without shifting any later pair.
#include "conversation/conversation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture_builder/capture_builder.h"

namespace kesto {
namespace {

MessageContext At(std::uint64_t stream, std::int64_t us, bool to_server, std::uint64_t frame) {
  MessageContext context;
  context.time.seconds = us / 1000000;
  context.time.microseconds = static_cast<std::int32_t>(us % 1000000);
  context.to_server = to_server;
  context.stream = stream;
  context.frame_number = frame;
  const IpAddress client{4, {10, 0, 0, static_cast<std::uint8_t>(stream)}};
  const IpAddress server{4, {10, 0, 0, 1}};
  context.flow = to_server ? FlowKey{client, server, 40000, 700} : FlowKey{server, client, 700, 40000};
  return context;
}

// Records what comes out: answers with their command's frame, and the
// reasons commands went unanswered.
class Recorded : public MessageSink, public ConversationListener {
 public:
  void OnSegment(const MessageContext&, const TcpSegment&) override {}
  void OnMessage(const MessageContext& context, std::span<const std::uint8_t>) override {
    if (context.exchange != nullptr && context.exchange->role == Role::Answer)
      answers.push_back(context.exchange->paired ? context.exchange->request_frame : 0);
  }
  void OnEvent(const MessageContext&, const StreamEvent&) override {}
  void OnUnanswered(const MessageContext&, const UnansweredCommand& command) override {
    unanswered.push_back(std::to_string(command.frame) + " " + std::string(UnansweredName(command.why)));
  }
  std::vector<std::uint64_t> answers;
  std::vector<std::string> unanswered;
};

const builder::Bytes kCommand = builder::MessageBuilder::Command(6).Build();
const builder::Bytes kAnswer = builder::MessageBuilder::Answer(6, 0).I32(0).I32(0).Build();

TEST(ConversationLives, StateLeavesWithItsConnection) {
  Recorded out;
  Conversation conversation(Registry::Get(), out, &out);
  std::uint64_t frame = 0;
  // Each connection sends a command; the way it ends is the case.
  for (std::uint64_t stream = 0; stream < 4; ++stream)
    conversation.OnMessage(At(stream, 1000 * static_cast<std::int64_t>(stream), true, ++frame), kCommand);
  EXPECT_EQ(conversation.connections(), 4u);
  const auto event = [](ConnectionEvent::Kind kind, bool by_client) {
    ConnectionEvent e;
    e.kind = kind;
    e.by_client = by_client;
    return e;
  };
  const ConnectionEvent reset = event(ConnectionEvent::Kind::Reset, true);
  conversation.OnConnection(At(0, 10000, true, ++frame), reset);
  const ConnectionEvent server_fin = event(ConnectionEvent::Kind::Close, false);
  conversation.OnConnection(At(1, 10000, false, ++frame), server_fin);
  const ConnectionEvent client_fin = event(ConnectionEvent::Kind::Close, true);
  conversation.OnConnection(At(2, 10000, true, ++frame), client_fin);  // the server may still answer
  ConnectionEvent reused = event(ConnectionEvent::Kind::Open, true);
  reused.replaced = 3;
  conversation.OnConnection(At(4, 10000, true, ++frame), reused);
  EXPECT_EQ(conversation.connections(), 1u);  // the one its client closed
  EXPECT_EQ(out.unanswered, (std::vector<std::string>{"1 connection-ended", "2 connection-ended", "4 connection-ended"}));
  conversation.OnMessage(At(2, 11000, false, ++frame), kAnswer);
  EXPECT_EQ(out.answers, (std::vector<std::uint64_t>{3}));
  conversation.OnConnection(At(2, 12000, false, ++frame), server_fin);
  EXPECT_EQ(conversation.connections(), 0u);
}

TEST(ConversationLives, AFullTableForgetsTheLeastRecentlyActive) {
  Recorded out;
  ConversationOptions options;
  options.max_connections = 64;
  Conversation conversation(Registry::Get(), out, &out, options);
  std::uint64_t frame = 0;
  // Connection 0 stays active; the others come and go quiet.
  for (std::uint64_t stream = 1; stream <= 1000; ++stream) {
    conversation.OnMessage(At(0, static_cast<std::int64_t>(stream) * 10, true, ++frame), kCommand);
    conversation.OnMessage(At(0, static_cast<std::int64_t>(stream) * 10 + 1, false, ++frame), kAnswer);
    conversation.OnMessage(At(stream, static_cast<std::int64_t>(stream) * 10 + 2, true, ++frame), kCommand);
    EXPECT_LE(conversation.connections(), 65u);
  }
  EXPECT_EQ(std::count(out.answers.begin(), out.answers.end(), 0u), 0);  // connection 0 never lost its command
  EXPECT_GE(out.unanswered.size(), 1000u - 65u);
  for (const std::string& reason : out.unanswered) EXPECT_NE(reason.find("connection-ended"), std::string::npos);
}

TEST(ConversationLives, TheBoundAcrossConnectionsGivesUpTheOldestWithoutShifting) {
  Recorded out;
  ConversationOptions options;
  options.max_waiting = 10;
  Conversation conversation(Registry::Get(), out, &out, options);
  std::uint64_t frame = 0;
  // Five connections each send three commands without waiting: 15 wait.
  for (int round = 0; round < 3; ++round)
    for (std::uint64_t stream = 0; stream < 5; ++stream)
      conversation.OnMessage(At(stream, round * 10 + static_cast<std::int64_t>(stream), true, ++frame), kCommand);
  EXPECT_EQ(conversation.given_up(), 5u);  // the first round: frames 1 to 5
  EXPECT_EQ(out.unanswered, (std::vector<std::string>{"1 too-many-waiting", "2 too-many-waiting", "3 too-many-waiting",
                                                      "4 too-many-waiting", "5 too-many-waiting"}));
  // Their answers come in order: the first of each connection is the given-up
  // command's, the next two pair with their own.
  for (int round = 0; round < 3; ++round)
    for (std::uint64_t stream = 0; stream < 5; ++stream)
      conversation.OnMessage(At(stream, 1000 + round * 10 + static_cast<std::int64_t>(stream), false, ++frame), kAnswer);
  EXPECT_EQ(out.answers, (std::vector<std::uint64_t>{0, 0, 0, 0, 0, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

// The order the bound across connections gives commands up in starts only
// when the bound is first passed: what was answered, or ended with its
// connection, before then is not given up, and later commands join the
// order; the bound passed a second time gives up the oldest still waiting.
TEST(ConversationLives, TheBoundAcrossConnectionsCountsOnlyWhatStillWaits) {
  Recorded out;
  ConversationOptions options;
  options.max_waiting = 6;
  options.answer_timeout = 0;
  Conversation conversation(Registry::Get(), out, &out, options);
  std::uint64_t frame = 0;
  std::int64_t us = 0;
  const auto command = [&](std::uint64_t stream) { conversation.OnMessage(At(stream, us += 10, true, ++frame), kCommand); };
  const auto answer = [&](std::uint64_t stream) { conversation.OnMessage(At(stream, us += 10, false, ++frame), kAnswer); };
  command(0);  // frame 1, answered by frame 4
  command(1);  // frame 2, ends with its connection
  command(2);  // frame 3, the oldest still waiting when the bound is passed
  answer(0);   // frame 4
  ConnectionEvent reset;
  reset.kind = ConnectionEvent::Kind::Reset;
  conversation.OnConnection(At(1, us += 10, true, ++frame), reset);  // frame 5
  EXPECT_EQ(out.unanswered, (std::vector<std::string>{"2 connection-ended"}));
  for (int i = 0; i < 6; ++i) command(static_cast<std::uint64_t>(i % 2 == 0 ? 0 : 2));  // frames 6 to 11: 7 wait
  EXPECT_EQ(out.unanswered, (std::vector<std::string>{"2 connection-ended", "3 too-many-waiting"}));
  // All answered (the first answer on connection 2 is the given-up
  // command's), then past the bound again with commands sent since: the
  // oldest of them goes.
  for (int i = 0; i < 3; ++i) {
    answer(0);  // frames 12, 14, 16 answer 6, 8, 10
    answer(2);  // frames 13, 15, 17: 3's (given up), 7, 9
  }
  answer(2);  // frame 18 answers 11
  for (int i = 0; i < 7; ++i) command(static_cast<std::uint64_t>(i % 2 == 0 ? 2 : 0));  // frames 19 to 25
  EXPECT_EQ(out.unanswered,
            (std::vector<std::string>{"2 connection-ended", "3 too-many-waiting", "19 too-many-waiting"}));
  EXPECT_EQ(conversation.given_up(), 2u);
  EXPECT_EQ(out.answers, (std::vector<std::uint64_t>{1, 6, 0, 8, 7, 10, 9, 11}));
}

// The segments remembered by frame: an answer whose segment acknowledges
// less than the command's end was sent before the server had the command,
// so it is not that command's answer; a command whose last segment has
// left the ring carries no sequence number and rules nothing out. The ring
// (8 frames here) grows as frames come and then wraps: what it holds must
// not depend on when it grew.
TEST(ConversationLives, SegmentsAreRememberedForAsManyFramesAsTheRingHolds) {
  struct Case {
    const char* name;
    std::uint64_t first_frame;  // where numbering starts (the ring's slot of it)
    std::uint64_t later;        // segments of another connection between the command's segment and its message
    std::uint32_t ack;          // what the answer's segment acknowledges
    std::uint64_t answered;     // the answer's command frame, 0 when unpaired
  };
  const std::uint32_t end = 1000;  // the command's segment ends here
  const Case cases[] = {
      {"acknowledged, in a ring still growing", 1, 0, end, 1},
      {"not acknowledged, in a ring still growing", 1, 0, end - 500, 0},
      {"not acknowledged, the ring grown past its first size", 5, 2, end - 500, 0},
      {"not acknowledged, the ring wrapped", 13, 6, end - 500, 0},
      {"the command's segment left the ring", 13, 8, end - 500, 13},
      {"the command's segment left a full ring", 1, 20, end - 500, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorded out;
    ConversationOptions options;
    options.evidence_frames = 8;
    Conversation conversation(Registry::Get(), out, &out, options);
    std::uint64_t frame = c.first_frame;
    const auto segment = [&](std::uint64_t stream, bool to_server, std::uint32_t sequence_end, std::uint32_t ack) {
      TcpSegment s;
      s.sequence = sequence_end - 10;
      s.payload_length = 10;
      s.acknowledgement = ack;
      s.flags = kTcpAck;
      conversation.OnSegment(At(stream, static_cast<std::int64_t>(frame) * 10, to_server, frame), s);
      return frame++;
    };
    const std::uint64_t command_frame = segment(0, true, end, 1);
    for (std::uint64_t i = 0; i < c.later; ++i) segment(1, true, 5000, 1);
    const std::uint64_t command_frames[] = {command_frame};
    MessageContext command = At(0, static_cast<std::int64_t>(frame) * 10, true, command_frame);
    command.frames = command_frames;
    conversation.OnMessage(command, kCommand);
    const std::uint64_t answer_frames[] = {segment(0, false, 1, c.ack)};
    MessageContext answer = At(0, static_cast<std::int64_t>(frame) * 10, false, answer_frames[0]);
    answer.frames = answer_frames;
    conversation.OnMessage(answer, kAnswer);
    conversation.Finish(At(0, static_cast<std::int64_t>(frame) * 10, true, frame));
    ASSERT_FALSE(out.answers.empty());
    EXPECT_EQ(out.answers.front(), c.answered);
  }
}

}  // namespace
}  // namespace kesto
