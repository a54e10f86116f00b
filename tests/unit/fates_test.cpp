// The fates of a capture's commands, found by a pass that runs beside the
// one that writes: what the conversation says is final, and the store that
// hands fates over from one thread to another.
#include "conversation/fates.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture_builder/capture_builder.h"
#include "conversation/conversation.h"

namespace kesto {
namespace {

MessageContext At(std::int64_t us, bool to_server, std::uint64_t frame) {
  MessageContext context;
  context.time.seconds = 1700000000 + us / 1000000;
  context.time.microseconds = static_cast<std::int32_t>(us % 1000000);
  context.to_server = to_server;
  context.frame_number = frame;
  const IpAddress client{4, {10, 0, 0, 2}};
  const IpAddress server{4, {10, 0, 0, 1}};
  context.flow = to_server ? FlowKey{client, server, 40000, 700} : FlowKey{server, client, 700, 40000};
  return context;
}

const builder::Bytes kCommand = builder::MessageBuilder::Command(2).Build();
const builder::Bytes kAnswer = builder::MessageBuilder::Answer(2, 0).I32(0).Build();

// Commands are numbered from 1 in the order sent. A fate is final once its
// command no longer waits and no open guess involves it; a guess keeps
// everything from the oldest command it left behind open until it is
// corrected or made final.
TEST(Fates, FinalOnceNoAnswerAndNoGuessCanChangeIt) {
  Fates fates;
  DiscardingSink nothing;
  ConversationOptions options;
  options.record = &fates;
  options.output_unused = true;
  options.max_waiting = 5;
  Conversation conversation(Registry::Get(), nothing, &nothing, options);
  std::uint64_t frame = 0;
  const auto command = [&](std::int64_t us) { conversation.OnMessage(At(us, true, ++frame), kCommand); };
  const auto answer = [&](std::int64_t us) { conversation.OnMessage(At(us, false, ++frame), kAnswer); };
  EXPECT_EQ(conversation.FinalBelow(), 1u);
  command(0);       // 1, frame 1
  command(1000);    // 2, frame 2
  EXPECT_EQ(conversation.FinalBelow(), 1u);
  answer(1200);     // frame 3: soon after 2, so 1 is guessed left behind
  EXPECT_EQ(conversation.FinalBelow(), 1u) << "the guess is open";
  command(2000);    // 3, frame 4
  answer(2200);     // frame 5: answers 3 in order
  EXPECT_EQ(conversation.FinalBelow(), 1u);
  answer(2400);     // frame 6: for nothing: the guess was wrong, the answers pair in order
  EXPECT_EQ(conversation.FinalBelow(), 4u);
  // A guess that stays: 5 is left behind until a later guess settles it.
  command(10000);   // 4, frame 7
  answer(10100);    // frame 8
  command(20000);   // 5, frame 9
  command(21000);   // 6, frame 10
  answer(21100);    // frame 11: leaves 5 behind
  EXPECT_EQ(conversation.FinalBelow(), 5u);
  // The bound of waiting commands gives up the oldest: final.
  for (int i = 0; i < 5; ++i) command(30000 + i);  // 7 to 11
  EXPECT_EQ(conversation.FinalBelow(), 5u);
  command(40000);   // 12: past the bound, 7 is given up
  answer(40010);    // the answer 7 was owed: it pairs with nothing
  answer(40050);    // soon after 12: a guess of its own, which makes 5's final
  EXPECT_EQ(conversation.FinalBelow(), 8u);
  conversation.Finish(MessageContext{});
  EXPECT_EQ(conversation.FinalBelow(), 13u);
  fates.End(true);
  const auto taken = [&](std::uint64_t serial) {
    const auto fate = fates.Take(serial);
    if (!fate) return std::string("none");
    if (fate->latency_us == Fates::kUnanswered) return std::string("unanswered");
    return std::to_string(fate->response_frame) + " after " + std::to_string(fate->latency_us);
  };
  std::vector<std::string> all;
  for (std::uint64_t serial = 1; serial <= 13; ++serial) all.push_back(taken(serial));
  EXPECT_EQ(all, (std::vector<std::string>{"3 after 1200", "5 after 1200", "6 after 400", "8 after 100", "unanswered",
                                           "11 after 100", "unanswered", "unanswered", "unanswered", "unanswered",
                                           "unanswered", "19 after 50", "none"}));
}

// One thread records fates, changes some of them, and publishes; another
// takes them in order as they become final, across many segments: it sees
// each final value, and waits for nothing once the finding pass has ended.
TEST(Fates, TakenInOrderAsTheyBecomeFinal) {
  constexpr std::uint64_t kCommands = 200000;
  Fates fates;
  std::thread finding([&] {
    for (std::uint64_t serial = 1; serial <= kCommands; ++serial) {
      fates.Record(serial, Fates::Fate{serial, 0});  // a first guess
      if (serial > 10) {
        // Ten commands back, its fate is known for good.
        fates.Record(serial - 10, Fates::Fate{serial - 10, static_cast<std::int64_t>(serial)});
        if (serial % 100 == 0) fates.Publish(serial - 10 + 1);
      }
    }
    for (std::uint64_t serial = kCommands - 9; serial <= kCommands; ++serial)
      fates.Record(serial, Fates::Fate{serial, static_cast<std::int64_t>(serial + 10)});
    fates.End(true);
  });
  std::uint64_t wrong = 0;
  for (std::uint64_t serial = 1; serial <= kCommands; ++serial) {
    const auto fate = fates.Take(serial);
    if (!fate || fate->response_frame != serial || fate->latency_us != static_cast<std::int64_t>(serial + 10)) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_FALSE(fates.Take(kCommands + 1)) << "never recorded";
  EXPECT_TRUE(fates.complete());
  finding.join();
}

// A pass cut short: the fates it had not published are unknown, and a
// taker told to wait no more stops waiting.
TEST(Fates, NoneWhenTheFindingStoppedOrTheWaitIsInterrupted) {
  {
    Fates fates;
    fates.Record(1, Fates::Fate{7, 100});
    fates.Record(2, Fates::Fate{9, 100});
    fates.Publish(2);
    int asked = 0;
    const auto interrupted = [&] { return ++asked >= 2; };
    ASSERT_TRUE(fates.Take(1, interrupted));
    EXPECT_EQ(fates.Take(1, interrupted)->response_frame, 7u);
    EXPECT_FALSE(fates.Take(2, interrupted));
    EXPECT_EQ(asked, 2);
  }
  Fates fates;
  fates.Record(1, Fates::Fate{7, 100});
  fates.Record(2, Fates::Fate{9, 100});
  fates.Publish(2);
  fates.End(false);
  EXPECT_EQ(fates.Take(1)->response_frame, 7u);
  EXPECT_FALSE(fates.Take(2));
  EXPECT_FALSE(fates.complete());
}

}  // namespace
}  // namespace kesto
