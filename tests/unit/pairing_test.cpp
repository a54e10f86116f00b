// Pairing answers with their commands: one missing answer must not shift
// every later pair, pipelined commands pair in order, and the server's
// acknowledgement number rules out commands it had not received.
#include "conversation/pairing.h"

#include <algorithm>
#include <map>
#include <random>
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
  // a guess, the frames left behind, and the earlier answers a correction
  // pairs again ("answer frame:command frame").
  std::uint64_t expected = 0;
  bool guessed = false;
  std::vector<std::uint64_t> left_behind{};
  std::vector<std::string> repaired{};
};

struct Case {
  const char* what;
  bool keep_guesses;
  std::vector<Step> steps;
  std::vector<std::uint64_t> still_waiting;
};

TEST(Pairing, AnswersFindTheirCommands) {
  const std::vector<Case> cases{
      {"one command, one answer", false,
       {{'c', 21, 0, 100, 1}, {'a', 21, 3 * kMs, 100, 2, 1}},
       {}},
      {"one answer never came: only that command is left behind", false,
       {{'c', 21, 0, 100, 1},
        {'c', 21, 100 * kMs, 200, 3},
        {'a', 21, 103 * kMs, 200, 4, 3, true, {1}},
        {'c', 21, 200 * kMs, 300, 5},
        {'a', 21, 204 * kMs, 300, 6, 5}},
       {}},
      {"pipelined commands of one id pair in order, without a guess", false,
       {{'c', 21, 0, 100, 1},
        {'c', 21, 100, 200, 2},
        {'a', 21, 3 * kMs, 200, 3, 1},
        {'a', 21, 3 * kMs + 100, 200, 4, 2}},
       {}},
      {"the acknowledgement rules out the command the server had not received", false,
       {{'c', 21, 0, 100, 1},
        {'c', 21, 1 * kMs, 200, 2},
        {'a', 21, 1 * kMs + 500, 100, 3, 1},
        {'a', 21, 4 * kMs, 200, 4, 2}},
       {}},
      {"an answer whose acknowledgement covers no waiting command answers none", false,
       {{'c', 21, 0, 100, 1}, {'a', 21, 1 * kMs, 60, 2, 0}, {'a', 21, 2 * kMs, 100, 3, 1}},
       {}},
      {"other ids wait undisturbed", false,
       {{'c', 7, 0, 100, 1}, {'c', 21, 1 * kMs, 200, 2}, {'a', 21, 2 * kMs, 200, 3, 2}},
       {1}},
      {"an answer without a command", false,
       {{'a', 21, 0, 0, 1, 0}, {'c', 21, 1 * kMs, 100, 2}},
       {2}},
      {"an answer before its command is none of its", false,
       {{'c', 21, 5 * kMs, 100, 2}, {'a', 21, 4 * kMs, 0, 1, 0}},
       {2}},
      // Each answer's segment acknowledges the next command: the time rule
      // guesses 5 for the first answer, the third answer finds nothing left
      // and shows the server answered in order.
      {"three commands of one id, each answer acknowledging the next command", true,
       {{'c', 21, 0, 100, 4},
        {'c', 21, 1 * kMs, 200, 5},
        {'a', 21, 1 * kMs + 200, 200, 6, 5, true, {4}},
        {'c', 21, 2 * kMs, 300, 7},
        {'a', 21, 2 * kMs + 200, 300, 8, 7},
        {'a', 21, 2 * kMs + 400, 300, 9, 7, false, {}, {"6:4", "8:5"}}},
       {}},
      {"the same without guesses kept open: the guess stands", false,
       {{'c', 21, 0, 100, 4},
        {'c', 21, 1 * kMs, 200, 5},
        {'a', 21, 1 * kMs + 200, 200, 6, 5, true, {4}},
        {'c', 21, 2 * kMs, 300, 7},
        {'a', 21, 2 * kMs + 200, 300, 8, 7},
        {'a', 21, 2 * kMs + 400, 300, 9, 0}},
       {}},
      // A burst answered as it comes, one answer missing in the middle.
      {"a burst with one answer missing: only that command is left behind", true,
       {{'c', 21, 0, 100, 1},
        {'a', 21, 200, 100, 2, 1},
        {'c', 21, 1 * kMs, 200, 3},
        {'a', 21, 1 * kMs + 200, 200, 4, 3},
        {'c', 21, 2 * kMs, 300, 5},
        {'c', 21, 3 * kMs, 400, 6},
        {'a', 21, 3 * kMs + 200, 400, 7, 6, true, {5}},
        {'c', 21, 4 * kMs, 500, 8},
        {'a', 21, 4 * kMs + 200, 500, 9, 8}},
       {}},
      // A correction leaves the commands no answer took waiting again.
      {"a wrong guess among a pipelined burst is undone in order", true,
       {{'c', 21, 0, 100, 1},
        {'c', 21, 10, 200, 2},
        {'c', 21, 2 * kMs, 300, 3},
        {'a', 21, 2 * kMs + 5, 300, 4, 3, true, {1, 2}},
        {'a', 21, 2 * kMs + 50, 300, 5, 2, false, {}, {"4:1"}}},
       {3}},
  };
  for (const Case& c : cases) {
    ConnectionPairing pairing(c.keep_guesses);
    std::uint64_t serial = 0;
    for (const Step& s : c.steps) {
      if (s.kind == 'c') {
        WaitingCommand command{s.id, s.frame, s.time, s.seq, true};
        command.serial = ++serial;
        pairing.OnCommand(command);
        continue;
      }
      const Pairing p = pairing.OnAnswer(s.id, AnswerSeen{s.frame, s.frame, s.time},
                                         s.seq != 0 ? std::optional<std::uint32_t>(s.seq) : std::nullopt);
      EXPECT_EQ(p.command ? p.command->frame : 0, s.expected) << c.what << ", answer in frame " << s.frame;
      EXPECT_EQ(p.guessed, s.guessed) << c.what << ", answer in frame " << s.frame;
      std::vector<std::uint64_t> left;
      for (const WaitingCommand& w : p.left_behind) left.push_back(w.frame);
      EXPECT_EQ(left, s.left_behind) << c.what << ", answer in frame " << s.frame;
      std::vector<std::string> repaired;
      for (const Repair& r : p.repaired)
        repaired.push_back(std::to_string(r.answer.frame) + ":" + std::to_string(r.command.frame));
      EXPECT_EQ(repaired, s.repaired) << c.what << ", answer in frame " << s.frame;
    }
    std::vector<std::uint64_t> waiting;
    for (const WaitingCommand& w : pairing.TakeAll()) waiting.push_back(w.frame);
    EXPECT_EQ(waiting, c.still_waiting) << c.what;
  }
}

TEST(Pairing, OverdueCommandsAreReportedOnceAndStillTakeALateAnswer) {
  ConnectionPairing pairing;
  pairing.OnCommand(WaitingCommand{21, 1, 0, 100, true, false, 1});
  pairing.OnCommand(WaitingCommand{7, 2, 4000 * kMs, 200, true, false, 2});
  const auto overdue = pairing.NewlyOverdue(1000 * kMs);
  ASSERT_EQ(overdue.size(), 1u);
  EXPECT_EQ(overdue[0].frame, 1u);
  EXPECT_TRUE(pairing.NewlyOverdue(1000 * kMs).empty());
  EXPECT_EQ(pairing.OnAnswer(21, AnswerSeen{1, 3, 6000 * kMs}, 200).command->frame, 1u);
}

// Past the bound the oldest are given up; the answers that come for them
// later are known as theirs, so the commands after still get their own.
TEST(Pairing, TheBoundGivesUpTheOldestWithoutShiftingLaterPairs) {
  ConnectionPairing pairing;
  const std::size_t sent = ConnectionPairing::kMaxWaiting + 100;
  std::size_t given_up = 0;
  for (std::size_t i = 0; i < sent; ++i) {
    WaitingCommand command{1, i + 1, static_cast<std::int64_t>(i), static_cast<std::uint32_t>(100 * (i + 1)), true};
    command.serial = i + 1;
    if (const auto oldest = pairing.OnCommand(command)) {
      EXPECT_EQ(oldest->frame, given_up + 1);
      ++given_up;
    }
  }
  EXPECT_EQ(given_up, 100u);
  EXPECT_EQ(pairing.size(), ConnectionPairing::kMaxWaiting);
  const std::uint32_t ack = static_cast<std::uint32_t>(100 * sent);
  for (std::size_t i = 0; i < sent; ++i) {
    const Pairing p = pairing.OnAnswer(1, AnswerSeen{i + 1, sent + i + 1, static_cast<std::int64_t>(sent + i)}, ack);
    if (i < given_up) {
      EXPECT_TRUE(p.answers_given_up) << i;
      EXPECT_FALSE(p.command) << i;
    } else {
      ASSERT_TRUE(p.command) << i;
      EXPECT_EQ(p.command->frame, i + 1);
    }
  }
  EXPECT_TRUE(pairing.size() == 0);
}

// The waiting table's own bookkeeping under a long random script: several
// ids (the first kept apart from the others), long runs answered from the
// front, guesses and their corrections putting commands back in the middle,
// bounds. Whatever the pairing decides, the commands it still holds must be
// exactly those sent and not yet handed back (as an answer's command, left
// behind, given up, or taken at the end), each found by its serial.
TEST(Pairing, KeepsExactlyTheCommandsNotHandedBack) {
  for (const bool keep_guesses : {false, true}) {
    std::mt19937 random(keep_guesses ? 11 : 7);
    ConnectionPairing pairing(keep_guesses);
    std::map<std::uint64_t, std::int32_t> waiting;  // serial -> id, as the test counts them
    std::uint64_t serial = 0;
    std::int64_t time = 0;
    std::uint32_t sequence = 0;
    const auto handed_back = [&](const WaitingCommand& c) { EXPECT_EQ(waiting.erase(c.serial), 1u) << c.serial; };
    for (int step = 0; step < 60000; ++step) {
      time += 1 + static_cast<std::int64_t>(random() % 50);
      // Bursts of commands (runs past the queue's own space) and of answers.
      const bool burst = (step / 500) % 3 == 0;
      const std::int32_t id = static_cast<std::int32_t>(random() % (burst ? 2 : 4));
      if (random() % 100 < (burst ? 85u : 45u)) {
        sequence += 20;
        WaitingCommand command{id, static_cast<std::uint64_t>(step + 1), time, sequence, true};
        command.serial = ++serial;
        waiting[command.serial] = id;
        if (const auto given_up = pairing.OnCommand(command)) handed_back(*given_up);
      } else if (random() % 200 == 0) {
        if (const auto given_up = pairing.GiveUpOldest()) {
          EXPECT_EQ(given_up->serial, waiting.begin()->first);
          handed_back(*given_up);
        }
      } else {
        // Mostly acknowledging everything; now and then an older ack.
        const std::uint32_t ack = random() % 10 == 0 ? sequence - 20 * (random() % 8) : sequence;
        const Pairing p = pairing.OnAnswer(id, AnswerSeen{static_cast<std::uint64_t>(step + 1), 0, time}, ack);
        for (const WaitingCommand& again : p.waiting_again) waiting[again.serial] = again.command_id;
        if (p.command && std::none_of(p.repaired.begin(), p.repaired.end(), [&](const Repair& r) {
              return r.command.serial == p.command->serial;
            }))
          waiting.erase(p.command->serial);  // a correction's command may have left before
        for (const WaitingCommand& left : p.left_behind) handed_back(left);
      }
      ASSERT_EQ(pairing.size(), waiting.size()) << step;
      if (step % 997 == 0)
        for (const auto& [s, id] : waiting) {
          const WaitingCommand* found = pairing.Find(s);
          ASSERT_NE(found, nullptr) << s;
          EXPECT_EQ(found->command_id, id);
        }
      EXPECT_EQ(pairing.Find(serial + 1), nullptr);
    }
    std::vector<std::uint64_t> left;
    for (const WaitingCommand& c : pairing.TakeAll()) left.push_back(c.serial);
    std::vector<std::uint64_t> expected;
    for (const auto& [s, id] : waiting) expected.push_back(s);
    EXPECT_EQ(left, expected);
    EXPECT_EQ(pairing.size(), 0u);
    // Taken empty, it keeps working as new.
    pairing.OnCommand(WaitingCommand{9, 1, time, sequence + 20, true, false, serial + 1});
    EXPECT_EQ(pairing.OnAnswer(9, AnswerSeen{1, 2, time + 1}, sequence + 20).command->serial, serial + 1);
  }
}

}  // namespace
}  // namespace kesto
