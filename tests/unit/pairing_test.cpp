// Pairing answers with their commands: one missing answer must not shift
// every later pair, pipelined commands pair in order, and the server's
// acknowledgement number rules out commands it had not received.
#include "conversation/pairing.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kesto {
namespace {

// Step times are in microseconds, so 3 * kMs is 3 ms.
constexpr std::int64_t kMs = 1000;

struct Step {
  char kind;             // 'c' command, 'a' answer
  std::int32_t id;
  std::int64_t time;     // microseconds
  std::uint32_t seq;     // command: sequence past its bytes; answer: its acknowledgement (0: none)
  std::uint64_t frame;
  // For answers: the frame of the command expected (0: none), whether it is
  // a guess, and the frames left behind.
  std::uint64_t expected = 0;
  bool guessed = false;
  std::vector<std::uint64_t> left_behind{};
};

struct Case {
  const char* what;
  std::vector<Step> steps;
  std::vector<std::uint64_t> still_waiting;
};

// When several waiting commands fit an answer, the choice is expected to be marked as a guess. In
// the second case the answer at 103 ms acknowledges 200, which covers frames 1 and 3; frame 3 is
// expected and frame 1 is left behind. In the fourth, acknowledgement 100 lies below frame 2's
// sequence 200, so frame 1 is the only candidate and nothing is guessed.
TEST(Pairing, AnswersFindTheirCommands) {
  const std::vector<Case> cases{
      {"one command, one answer",
       {{'c', 21, 0, 100, 1}, {'a', 21, 3 * kMs, 100, 2, 1}},
       {}},
      {"one answer never came: only that command is left behind",
       {{'c', 21, 0, 100, 1},
        {'c', 21, 100 * kMs, 200, 3},
        {'a', 21, 103 * kMs, 200, 4, 3, true, {1}},
        {'c', 21, 200 * kMs, 300, 5},
        {'a', 21, 204 * kMs, 300, 6, 5}},
       {}},
      {"pipelined commands of one id pair in order",
       {{'c', 21, 0, 100, 1},
        {'c', 21, 100, 200, 2},
        {'a', 21, 3 * kMs, 200, 3, 1, true},
        {'a', 21, 3 * kMs + 100, 200, 4, 2}},
       {}},
      {"the acknowledgement rules out the command the server had not received",
       {{'c', 21, 0, 100, 1},
        {'c', 21, 1 * kMs, 200, 2},
        {'a', 21, 1 * kMs + 500, 100, 3, 1},
        {'a', 21, 4 * kMs, 200, 4, 2}},
       {}},
      {"other ids wait undisturbed",
       {{'c', 7, 0, 100, 1}, {'c', 21, 1 * kMs, 200, 2}, {'a', 21, 2 * kMs, 200, 3, 2}},
       {1}},
      {"an answer without a command",
       {{'a', 21, 0, 0, 1, 0}, {'c', 21, 1 * kMs, 100, 2}},
       {2}},
      {"an answer before its command is none of its",
       {{'c', 21, 5 * kMs, 100, 2}, {'a', 21, 4 * kMs, 0, 1, 0}},
       {2}},
  };
  for (const Case& c : cases) {
    // A new pairing for each case, so no command waits on into the next one.
    ConnectionPairing pairing;
    for (const Step& s : c.steps) {
      if (s.kind == 'c') {
        pairing.OnCommand(WaitingCommand{s.id, s.frame, s.time, s.seq, true});
        continue;
      }
      // A sequence of 0 in the table is passed on as no acknowledgement at all, so the answer is
      // matched without that limit.
      const Pairing p = pairing.OnAnswer(s.id, s.time, s.seq != 0 ? std::optional<std::uint32_t>(s.seq) : std::nullopt);
      // Frame 0 stands for no command; the table's frames start at 1, so the two can't be
      // confused.
      EXPECT_EQ(p.command ? p.command->frame : 0, s.expected) << c.what << ", answer in frame " << s.frame;
      EXPECT_EQ(p.guessed, s.guessed) << c.what << ", answer in frame " << s.frame;
      std::vector<std::uint64_t> left;
      for (const WaitingCommand& w : p.left_behind) left.push_back(w.frame);
      EXPECT_EQ(left, s.left_behind) << c.what << ", answer in frame " << s.frame;
    }
    std::vector<std::uint64_t> waiting;
    // Neither paired commands nor those left behind may show up here: in the second case frame 1
    // was left behind by the answer in frame 4, and the expected list is empty.
    for (const WaitingCommand& w : pairing.TakeAll()) waiting.push_back(w.frame);
    EXPECT_EQ(waiting, c.still_waiting) << c.what;
  }
}

TEST(Pairing, OverdueCommandsAreReportedOnceAndStillTakeALateAnswer) {
  ConnectionPairing pairing;
  pairing.OnCommand(WaitingCommand{21, 1, 0, 100, true});
  pairing.OnCommand(WaitingCommand{7, 2, 4000 * kMs, 200, true});
  // At 1000 ms the command sent at 0 is overdue, while the one stamped 4000 ms is not. Asking
  // again at the same time must give nothing.
  const auto overdue = pairing.NewlyOverdue(1000 * kMs);
  ASSERT_EQ(overdue.size(), 1u);
  EXPECT_EQ(overdue[0].frame, 1u);
  EXPECT_TRUE(pairing.NewlyOverdue(1000 * kMs).empty());
  // Being reported doesn't remove a command: frame 1 still takes its answer at 6000 ms.
  EXPECT_EQ(pairing.OnAnswer(21, 6000 * kMs, 200).command->frame, 1u);
}

TEST(Pairing, WaitingCommandsAreBoundedPerConnection) {
  ConnectionPairing pairing;
  // Frames and times rise together, so frame 1 is the oldest. Up to the limit, no command is given
  // up.
  for (std::size_t i = 0; i < ConnectionPairing::kMaxWaiting; ++i)
    EXPECT_FALSE(pairing.OnCommand(WaitingCommand{1, i + 1, static_cast<std::int64_t>(i), 0, false}));
  // One command past the limit pushes out the oldest and hands it back, so the number waiting
  // stays at kMaxWaiting.
  const auto given_up = pairing.OnCommand(WaitingCommand{1, 9999, 9999, 0, false});
  ASSERT_TRUE(given_up);
  EXPECT_EQ(given_up->frame, 1u);
  EXPECT_EQ(pairing.waiting().size(), ConnectionPairing::kMaxWaiting);
}

}  // namespace
}  // namespace kesto
