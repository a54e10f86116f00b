// What a server of a recording takes from it: which command each answer,
// run of results, status change and end belongs to, which recorded command
// a client's command is matched with, and when each send is due.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "capture/pcap_source.h"
#include "capture_builder/capture_builder.h"
#include "serve/matcher.h"
#include "serve/recording.h"
#include "serve/schedule.h"

namespace kesto {
namespace {

using builder::Bytes;
using builder::MessageBuilder;

// Small captures are written to temporary files, read back as recordings, and used to check what a
// server would replay from them. Script builds a capture of one connection step by step, and its
// Load gives the Recording with its commands, runs of results and status changes. A Matcher then
// picks a Plan for each command of a client, and a Schedule turns the plans into sends that fall
// due at given times. Plans refer to the recording's own commands and connections, so the
// recording has to stay alive while they are used.
Bytes Command(std::int32_t id) { return MessageBuilder::Command(id).Build(); }
Bytes Answer(std::int32_t id, std::int32_t status = 0) { return MessageBuilder::Answer(id, status).Build(); }
// The number n comes first in the body, so results differ in their bytes and a test can tell which
// one was sent.
Bytes Result(std::int32_t n) { return MessageBuilder::Result(2, 0).I32(n).Zeros(40).Build(); }
Bytes StatusChange(std::int32_t event) { return MessageBuilder::OfType(8).I32(event).Build(); }

// The recording of the capture at `path` (server port 700).
std::optional<Recording> Read(const std::string& path, std::string& error) {
  const std::unique_ptr<PcapSource> source = PcapSource::OpenFile(path, error);
  if (!source) return std::nullopt;
  return LoadRecording(*source, path, {700}, std::nullopt, error);
}

// A recording of one connection, each step 10 ms after the one before.
class Script {
 public:
  // The handshake takes a step of its own, so the first message is stamped 20 ms after the initial
  // value of at_.
  Script()
      : writer_(std::make_unique<builder::PcapWriter>(path_)),
        session_(*writer_, builder::Endpoint{{10, 0, 0, 2}, 50000}, builder::Endpoint{{10, 0, 0, 1}, 700}) {
    Time();
    session_.Handshake();
  }
  ~Script() { unlink(path_.c_str()); }
  Script& C(const Bytes& m) {
    Time();
    session_.ClientSends(m);
    return *this;
  }
  Script& S(const Bytes& m) {
    Time();
    session_.ServerSends(m);
    return *this;
  }
  Script& Reset() {
    Time();
    session_.ServerResets();
    return *this;
  }
  // To be called once and last: it destroys the writer that session_ was built on, so no further
  // step may follow.
  Recording Load() {
    writer_.reset();  // the file complete and closed
    std::string error;
    std::optional<Recording> recording = Read(path_, error);
    EXPECT_TRUE(recording) << error;
    // A failed load is noted as a test failure and gives an empty Recording, on which
    // connections.at(0) throws rather than reading past the end.
    return recording ? *recording : Recording{};
  }
  // In microseconds, the unit of at_ and of the recorded times it is compared with.
  static constexpr std::int64_t kStep = 10'000;

 private:
  void Time() {
    // The clock moves before each step is written. The first step is at 1'700'000'000'010'000,
    // split into 1'700'000'000 seconds and 10'000 microseconds.
    at_ += kStep;
    session_.SetTime(at_ / 1'000'000, static_cast<std::int32_t>(at_ % 1'000'000));
  }
  static std::string Path() {
    const char* folder = std::getenv("TMPDIR");
    // The process id keeps test processes running side by side apart, and the counter does the
    // same for several scripts within one process.
    return std::string(folder != nullptr ? folder : "/tmp") + "/serve-recording-" + std::to_string(getpid()) + "-" +
           std::to_string(counter_++) + ".pcap";
  }
  static inline int counter_ = 0;
  // Members are initialised in the order of declaration: the writer needs this path and the
  // session needs the writer, so these three must stay in this order.
  std::string path_ = Path();
  std::unique_ptr<builder::PcapWriter> writer_;
  builder::TcpSession session_;
  std::int64_t at_ = 1'700'000'000'000'000;
};

TEST(ServeRecording, ARunOfResultsGoesOnPastOtherCommandsUntilItsStop) {
  Script script;
  script.C(Command(49)).S(Answer(49));
  for (int i = 0; i < 3; ++i) script.S(Result(i));
  script.C(Command(1)).S(Answer(1));  // a command while the run goes on
  for (int i = 3; i < 10; ++i) script.S(Result(i));
  // Result(10) comes after the stop has been answered and still joins the run, which makes 3 + 7 +
  // 1 = 11 results.
  script.C(Command(52)).S(Answer(52)).S(Result(10));  // one already on its way
  const Recording recording = script.Load();
  ASSERT_EQ(recording.connections.size(), 1u);
  const RecordedConnection& c = recording.connections[0];
  ASSERT_EQ(c.commands.size(), 3u);
  ASSERT_EQ(c.runs.size(), 1u);
  EXPECT_EQ(c.runs[0].results.size(), 11u);
  // Both starts and stops refer to runs by their index in c.runs. Command 49 starts run 0, command
  // 1 stops nothing, and command 52 stops run 0.
  EXPECT_EQ(c.commands[0].starts, 0u);
  EXPECT_TRUE(c.commands[1].stops.empty());
  EXPECT_EQ(c.commands[2].stops, std::vector<std::size_t>{0});
  for (const RecordedCommand& command : c.commands) EXPECT_TRUE(command.answer);
}

TEST(ServeRecording, EachStartBeginsARunOfItsOwn) {
  Script script;
  script.C(Command(49)).S(Answer(49)).S(Result(0)).S(Result(1));
  script.C(Command(52)).S(Answer(52));
  script.C(Command(49)).S(Answer(49)).S(Result(2)).S(Result(3)).S(Result(4));
  script.C(Command(52)).S(Answer(52));
  const Recording recording = script.Load();
  const RecordedConnection& c = recording.connections.at(0);
  ASSERT_EQ(c.runs.size(), 2u);
  EXPECT_EQ(c.runs[0].results.size(), 2u);
  EXPECT_EQ(c.runs[1].results.size(), 3u);
  // The commands are 49, 52, 49, 52, so those at index 1 and 3 are the stops, each for the run
  // begun just before it.
  EXPECT_EQ(c.commands[1].stops, std::vector<std::size_t>{0});
  EXPECT_EQ(c.commands[3].stops, std::vector<std::size_t>{1});
}

TEST(ServeRecording, StatusChangesUnansweredCommandsAndTheServersEnd) {
  Script script;
  script.S(StatusChange(1));  // before any command
  script.C(Command(5)).S(Answer(5)).S(StatusChange(2));
  // These are the commands at index 1 and 2. The check below only asks that exactly one of them
  // has an answer.
  script.C(Command(21)).C(Command(21)).S(Answer(21));  // one of them goes unanswered
  script.C(Command(6)).Reset();
  const Recording recording = script.Load();
  const RecordedConnection& c = recording.connections.at(0);
  // A status change with no command before it is kept in the connection's opening; the one after
  // Answer(5) becomes a follower of command 0.
  EXPECT_EQ(c.opening.size(), 1u);
  ASSERT_EQ(c.commands.size(), 4u);
  EXPECT_EQ(c.commands[0].followers.size(), 1u);
  // The conversation layer's pairing decides which.
  EXPECT_NE(c.commands[1].answer.has_value(), c.commands[2].answer.has_value());
  EXPECT_FALSE(c.commands[3].answer);
  EXPECT_EQ(c.commands[3].end, RecordedEnd::Reset);
  // The reset is one step after command 6, so the two times differ by 10'000 microseconds.
  EXPECT_EQ(c.commands[3].end_time - c.messages[c.commands[3].message].time, Script::kStep);
}

TEST(ServeMatcher, RepeatsTakeTheRecordedOnesInOrderThenTheNearestAndTheUnrecorded) {
  Script script;
  script.C(Command(21)).S(Answer(21));
  script.C(Command(21));  // unanswered
  script.C(MessageBuilder::Command(5).I32(1).Build()).S(Answer(5, 3));
  script.C(Command(1)).S(Answer(1));
  script.C(Command(21)).S(MessageBuilder::Answer(21, 0).I32(7).Build());
  script.C(MessageBuilder::Command(5).I32(2).Build()).S(Answer(5, 0));
  const Recording recording = script.Load();
  const Registry& registry = Registry::Get();
  // The second argument is the index of the recorded connection this client follows.
  Matcher matcher(recording, 0);
  const RecordedConnection& c = recording.connections.at(0);
  // Gives the recorded answer's bytes, or none when the command went unanswered. It reads
  // plan.command, so the NotRecorded plan below is checked by its match alone.
  const auto fate = [&](const Plan& plan) {
    return plan.command->answer ? c.messages[*plan.command->answer].bytes : Bytes{};
  };
  Plan first = matcher.Match(registry, Command(21));
  EXPECT_EQ(first.match, Match::Replayed);
  EXPECT_EQ(fate(first), Answer(21));
  EXPECT_TRUE(fate(matcher.Match(registry, Command(21))).empty());
  const Plan third = matcher.Match(registry, Command(21));
  EXPECT_EQ(fate(third), MessageBuilder::Answer(21, 0).I32(7).Build());
  EXPECT_FALSE(third.repeated);
  const Plan again = matcher.Match(registry, Command(21));
  // All three recorded commands 21 are used up by now, so this fourth one is a repeat.
  EXPECT_TRUE(again.repeated);
  EXPECT_EQ(fate(again), MessageBuilder::Answer(21, 0).I32(7).Build());  // the last answered one
  // SetUnits with parameters never recorded: the one nearest the last
  // command replayed (the third GetEnvironmentParams), the later one.
  const Plan nearest = matcher.Match(registry, MessageBuilder::Command(5).I32(9).Build());
  EXPECT_EQ(nearest.match, Match::Nearest);
  // The recorded commands are 21, 21, 5, 1, 21, 5. The last one replayed is at index 4, so the 5
  // at index 5 is one away and the 5 at index 2 is two away; the nearer has status 0, the other 3.
  EXPECT_EQ(fate(nearest), Answer(5, 0));
  const Plan none = matcher.Match(registry, Command(138));
  EXPECT_EQ(none.match, Match::NotRecorded);
  const Bytes answer = NotRecordedAnswer(registry, Command(138));
  ASSERT_GE(answer.size(), 16u);
  // Only the low byte of the length is compared, which is enough while the answer is shorter than
  // 256 bytes.
  EXPECT_EQ(answer[0], answer.size());
  EXPECT_EQ(answer[8], 138);
  EXPECT_EQ(answer[12], 2);                                           // NotImplemented
  EXPECT_EQ(NotRecordedAnswer(registry, Command(4321)).size(), 16u);  // an unlisted id: the head alone
}

// A client follows its own recorded connection; another client's is used
// only for what its own never had, and that one's end is not its end.
TEST(ServeMatcher, TheScriptFirstAndAnotherConnectionsEndIsNotTheClients) {
  const char* folder = std::getenv("TMPDIR");
  const std::string path =
      std::string(folder != nullptr ? folder : "/tmp") + "/serve-two-" + std::to_string(getpid()) + ".pcap";
  {
    // The inner block destroys the writer at its end, so the file is complete before it is read.
    builder::PcapWriter writer(path);
    builder::TcpSession first(writer, builder::Endpoint{{10, 0, 0, 2}, 50000}, builder::Endpoint{{10, 0, 0, 1}, 700});
    builder::TcpSession second(writer, builder::Endpoint{{10, 0, 0, 3}, 50001}, builder::Endpoint{{10, 0, 0, 1}, 700},
                               1700000001);
    first.Handshake();
    first.ClientSends(Command(1));
    first.ServerSends(Answer(1));
    second.Handshake();
    second.ClientSends(Command(1));
    second.ServerSends(Answer(1, 1));
    second.ClientSends(Command(6));
    second.ServerSends(Answer(6));
    second.ClientSends(Command(2));
    second.ServerResets();
  }
  std::string error;
  const std::optional<Recording> recording = Read(path, error);
  // Removed before the first ASSERT, which could leave the test early and the file behind.
  unlink(path.c_str());
  ASSERT_TRUE(recording) << error;
  ASSERT_EQ(recording->connections.size(), 2u);
  const Registry& registry = Registry::Get();
  Matcher matcher(*recording, 0);
  // Compared by address: the plan points at the connection inside the recording, not at a copy.
  EXPECT_EQ(matcher.Match(registry, Command(1)).connection, &recording->connections[0]);
  const Plan again = matcher.Match(registry, Command(1));
  EXPECT_EQ(again.connection, &recording->connections[0]);  // its own answer again, not the other's
  EXPECT_TRUE(again.repeated);
  EXPECT_EQ(matcher.Match(registry, Command(6)).connection, &recording->connections[1]);
  const Plan reset_there = matcher.Match(registry, Command(2));
  EXPECT_EQ(reset_there.match, Match::Replayed);
  // The reset after command 2 belongs to the other client's connection, so here only the command
  // is borrowed. The matcher below follows that connection itself, and for it the same command
  // does end the connection.
  EXPECT_FALSE(reset_there.ends);
  Matcher second(*recording, 1);
  EXPECT_TRUE(second.Match(registry, Command(2)).ends);
}

TEST(ServeSchedule, RecordedTimesScaledByTheSpeedAndARunEndsAtItsStop) {
  Script script;
  script.C(Command(49)).S(Answer(49));
  for (int i = 0; i < 5; ++i) script.S(Result(i));
  script.C(Command(52)).S(Answer(52));
  const Recording recording = script.Load();
  const Registry& registry = Registry::Get();
  constexpr std::int64_t kStep = Script::kStep;
  for (const double speed : {1.0, 2.0, 0.0}) {
    SCOPED_TRACE(speed);
    Matcher matcher(recording, 0);
    Schedule schedule(speed);
    const std::int64_t start = 5'000'000;
    schedule.Take(matcher.Match(registry, Command(49)), start);
    // The steps are 10'000, 5'000 and 0 microseconds. Speed 0 makes everything due at once and
    // must not reach the division.
    const std::int64_t step = speed == 0 ? 0 : static_cast<std::int64_t>(kStep / speed);
    Schedule::Item item;
    if (step > 0) {
      EXPECT_FALSE(schedule.Next(start + step - 1, item));
    }
    ASSERT_TRUE(schedule.Next(start + step, item));
    EXPECT_EQ(Bytes(item.bytes.begin(), item.bytes.end()), Answer(49));
    EXPECT_EQ(schedule.running(), 1u);
    // The answer was recorded one step after its command and the first result two steps after, so
    // at speed 2 they are due at 5'005'000 and 5'010'000.
    ASSERT_TRUE(schedule.Next(start + 2 * step, item));
    EXPECT_TRUE(item.result);
    EXPECT_EQ(Bytes(item.bytes.begin(), item.bytes.end()), Result(0));
    // The stop before the second result: the run ends, its answer follows.
    schedule.Take(matcher.Match(registry, Command(52)), start + 2 * step);
    EXPECT_EQ(schedule.running(), 0u);
    int sent = 0;
    // Asks for a time far past all recorded steps, so any of the four results left from the
    // stopped run would come out here. Only the answer to command 52 does.
    while (schedule.Next(start + 100 * kStep, item)) {
      EXPECT_FALSE(item.result);
      ++sent;
    }
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(schedule.pending(), 0u);
  }
}

}  // namespace
}  // namespace kesto
