// The summary of a message that filters and statistics use: name, tag, ids
// and status as the decoder's rules print them.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

#include "app/message_filter.h"
#include "capture_builder/capture_builder.h"
#include "capture/stream_assembler.h"
#include "render/message_summary.h"
#include "render/packet_decoder.h"

namespace kesto {
namespace {

using builder::MessageBuilder;

// One row of the table below, filled by position, so the order of the members matters. An empty
// status means that the message has none, which differs from a status of 0, \"AllOK\". The text in
// what appears only in failure output.
struct Expected {
  const char* what;
  builder::Bytes message;
  bool to_server;
  bool listed;
  std::string_view name;
  std::string_view tag;
  std::optional<std::int32_t> status;
  std::string status_name;
  std::string status_change;
};

// The role and tag follow the direction and the head, whatever form the
// text prints (ExitApplication's answer prints as the command, ids 64 and
// 82 print no tag); the status is the one the layout holds, shown or not.
TEST(MessageSummary, RoleTagAndStatusComeFromTheRegistry) {
  const PacketDecoder decoder;
  const std::vector<Expected> cases{
      {"command", MessageBuilder::Command(7).Build(), true, true, "Initialize", "C", std::nullopt, "", ""},
      {"answer", MessageBuilder::Answer(7, 3).Build(), false, true, "Initialize", "A", 3, "WrongParameter", ""},
      {"internal answer", MessageBuilder::Answer(1001, 0).I32(0).Build(), false, true, "GetCompensationMode", "PA", 0,
       "AllOK", ""},
      {"internal command", MessageBuilder::Command(1001).Build(), true, true, "GetCompensationMode", "PC",
       std::nullopt, "", ""},
      {"answer without a Status line", MessageBuilder::Answer(134, 5).Build(), false, true,
       "RestoreStartupConditions", "A", 5, "WrongParameter2", ""},
      {"answer too short for its status", MessageBuilder::Command(7).Build(), false, true, "Initialize", "A",
       std::nullopt, "", ""},
      {"ExitApplication's answer", MessageBuilder::Answer(0, 0).Build(), false, true, "ExitApplication", "A", 0,
       "AllOK", ""},
      {"ExitApplication's answer without its status", MessageBuilder::Command(0).Build(), false, true,
       "ExitApplication", "A", std::nullopt, "", ""},
      {"untagged line", MessageBuilder::Command(64).Build(), true, true, "Unknown", "C", std::nullopt, "", ""},
      {"untagged line's answer", MessageBuilder::Answer(82, 0).Build(), false, true, "GetStillImage", "A", 0, "AllOK",
       ""},
      {"console line", MessageBuilder::Command(2001).Build(), true, true, "ImportDataFromProbeDevice", "PC",
       std::nullopt, "", ""},
      {"unlisted command id", MessageBuilder::Command(4711).Build(), true, false, "", "", std::nullopt, "", ""},
      {"result", MessageBuilder::Result(2, 1).Zeros(144).Build(), false, true, "SingleMeasResult", "R", 1,
       "ServerBusy", ""},
      {"error", MessageBuilder::OfType(1).I32(0).I32(2).Build(), false, true, "Error", "R", 2, "NotImplemented", ""},
      {"status change", MessageBuilder::OfType(8).I32(1).Build(), false, true, "SystemStatusChange", "S",
       std::nullopt, "", "KV_SSC_LaserWarmedUp"},
      {"unlisted data type", MessageBuilder::OfType(99).Build(), false, false, "", "", std::nullopt, "", ""},
  };
  for (const Expected& c : cases) {
    const MessageSummary s = SummarizeMessage(decoder.registry(), c.message, c.to_server);
    EXPECT_EQ(s.listed, c.listed) << c.what;
    EXPECT_EQ(s.name, c.name) << c.what;
    EXPECT_EQ(s.tag, c.tag) << c.what;
    if (c.listed) {
      const auto tag = std::find_if(std::begin(kTags), std::end(kTags), [&](const TagInfo& t) { return t.tag == s.tag; });
      ASSERT_NE(tag, std::end(kTags)) << c.what;
      EXPECT_EQ(s.role, tag->role) << c.what;
      EXPECT_EQ(s.command, s.role == Role::Command) << c.what;
    }
    EXPECT_EQ(s.status, c.status) << c.what;
    EXPECT_EQ(s.StatusName(), c.status_name) << c.what;
    EXPECT_EQ(s.StatusChange(), c.status_change) << c.what;
  }
}

TEST(MessageFilter, CommasAreAnyAndSeveralExpressionsAreEach) {
  const PacketDecoder decoder;
  const MessageSummary answer = SummarizeMessage(decoder.registry(), MessageBuilder::Answer(7, 3).Build(), false);
  const MessageSummary command = SummarizeMessage(decoder.registry(), MessageBuilder::Command(10).Build(), true);
  // Builds a filter from separate Add calls, each of which must accept its expression.
  // Alternatives inside one string stay together in one call, which is the difference the checks
  // below depend on.
  auto filter = [](std::initializer_list<const char*> expressions) {
    MessageFilter f;
    std::string error;
    for (const char* e : expressions) EXPECT_TRUE(f.Add(e, error)) << e << error;
    return f;
  };
  // A filter without expressions lets a message through.
  EXPECT_TRUE(MessageFilter().Matches(answer, false));
  // The answer is named Initialize, so it gets in by its tag; the command in the next check gets
  // in by its name, Park.
  EXPECT_TRUE(filter({"Park,tag=A"}).Matches(answer, false));
  EXPECT_TRUE(filter({"Park,tag=A"}).Matches(command, true));
  // The same two terms as separate expressions must both hold, and the answer's name fails the
  // first.
  EXPECT_FALSE(filter({"Park", "tag=A"}).Matches(answer, false));
  EXPECT_TRUE(filter({"Init*", "status!=AllOK", "from-server"}).Matches(answer, false));
  EXPECT_FALSE(filter({"status!=AllOK"}).Matches(command, true));  // no Status field at all
  EXPECT_TRUE(filter({"id=10", "type=0", "to-server"}).Matches(command, true));
  // The hexadecimal form is accepted by Add; 0xa is 10, and the answer's id is 7.
  EXPECT_FALSE(filter({"id=0xa"}).Matches(answer, false));
}

// The frames a message was rebuilt from, whatever the segmentation; each
// call names the frame its bytes came from.
class Collect : public MessageHandler {
 public:
  // Copies the frame numbers, since a span doesn't own them and the test reads them after Feed has
  // returned. Both vectors grow together: entry i of each belongs to message i.
  void OnMessage(const StreamPlace& at, std::span<const std::uint8_t>, std::span<const std::uint64_t> f) override {
    frames.emplace_back(f.begin(), f.end());
    completed_by.push_back(at.frame);
  }
  // The other events are ignored, so they show in this test only through messages that are absent
  // or have different frames.
  void OnFramingProblem(const StreamPlace&) override {}
  void OnOverflow(const StreamPlace&) override {}
  void OnGap(const StreamPlace&, std::uint64_t, std::uint64_t) override {}
  void OnCutMessage(const StreamPlace&, std::span<const std::uint8_t>, std::uint32_t,
                    std::span<const std::uint64_t>) override {}
  std::vector<std::vector<std::uint64_t>> frames;
  std::vector<std::uint64_t> completed_by;
};

// Only the frame number matters to these tests; the other two members get neutral values.
StreamPlace Frame(std::uint64_t number) { return StreamPlace{nullptr, number, 0}; }

TEST(StreamAssembler, TellsTheFramesOfEachMessage) {
  const builder::Bytes a = MessageBuilder::Command(7).Build();   // 12 bytes
  const builder::Bytes b = MessageBuilder::Answer(7, 0).Build();  // 16 bytes
  std::vector<std::uint8_t> stream(a.begin(), a.end());
  stream.insert(stream.end(), b.begin(), b.end());
  StreamAssembler assembler(Registry::Get().framing());
  Collect collect;
  const std::span<const std::uint8_t> bytes(stream);
  // Frame 3: the first message and 2 bytes of the second; frame 4 one byte
  // (the size field still incomplete); frame 4 again (a second delivery of
  // the same frame); frame 9 the rest.
  assembler.Feed(bytes.first(14), Frame(3), collect);
  assembler.Feed(bytes.subspan(14, 1), Frame(4), collect);
  assembler.Feed(bytes.subspan(15, 3), Frame(4), collect);
  assembler.Feed(bytes.subspan(18), Frame(9), collect);
  EXPECT_EQ(collect.frames, (std::vector<std::vector<std::uint64_t>>{{3}, {3, 4, 9}}));
  EXPECT_EQ(collect.completed_by, (std::vector<std::uint64_t>{3, 9}));
  // After a reset the dropped bytes' frames are forgotten.
  assembler.Feed(bytes.first(5), Frame(10), collect);
  assembler.Reset();
  assembler.Feed(bytes.first(12), Frame(11), collect);
  EXPECT_EQ(collect.frames.back(), (std::vector<std::uint64_t>{11}));
}

// Every result whose records carry a measurement status has it marked as
// the records' status, and only those; the summary counts the records the
// message holds, those not AllOK and their statuses in the order met.
TEST(MessageSummary, RecordStatusesOfTheRecordsTheMessageHolds) {
  const Registry& registry = Registry::Get();
  int marked = 0;
  for (const ResultRule* rule : registry.results()) {
    const MessageShape shape = registry.ShapeOf(*rule);
    bool meas_status = false;
    if (shape.records != nullptr)
      for (const Row& row : shape.records->rows)
        for (const Arg& arg : row.Args()) meas_status = meas_status || arg.vocabulary == &kMeasStatus;
    EXPECT_EQ(shape.record_status != nullptr, meas_status) << rule->name;
    marked += shape.record_status != nullptr;
  }
  EXPECT_EQ(marked, 6);

  MessageBuilder multi = MessageBuilder::Result(3, 0);
  multi.I32(4).I32(1).I32(0).F64(20).F64(1013).F64(45);
  for (const std::int32_t status : {0, 3, 1, 3}) multi.I32(status).I32(0).I32(0).F64(1).F64(2).F64(3);
  const builder::Bytes whole = multi.Build();
  const MessageSummary summary = SummarizeMessage(registry, whole, false);
  EXPECT_EQ(summary.records, 4u);
  EXPECT_EQ(summary.records_not_ok, 3u);
  EXPECT_EQ(summary.record_statuses, (std::vector<std::pair<std::int32_t, std::uint32_t>>{{3, 2}, {1, 1}}));
  EXPECT_FALSE(summary.failed());
  // A message that ends inside its third record: the two it holds.
  builder::Bytes cut(whole.begin(), whole.begin() + 48 + 2 * 36 + 10);
  const std::int32_t size = static_cast<std::int32_t>(cut.size());
  std::memcpy(cut.data(), &size, 4);
  const MessageSummary short_one = SummarizeMessage(registry, cut, false);
  EXPECT_EQ(short_one.records, 2u);
  EXPECT_EQ(short_one.records_not_ok, 1u);
  // A count that is negative holds none.
  builder::Bytes negative = whole;
  const std::int32_t minus = -1;
  std::memcpy(negative.data() + 12, &minus, 4);
  EXPECT_EQ(SummarizeMessage(registry, negative, false).records, 0u);
}

}  // namespace
}  // namespace kesto
