// JSON lines handed to the render threads read as those written at once,
// whatever the batches: results measured in a state that lasts across
// batches, changes inside one, comes back as a new state, or is unknown;
// and a message larger than a batch's buffer between small ones.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/parallel_output.h"
#include "app/stream_output.h"
#include "capture_builder/capture_builder.h"
#include "conversation/conversation.h"
#include "render/json_sink.h"
#include "render/packet_decoder.h"
#include "file_text.h"

namespace kesto {
namespace {

using builder::MessageBuilder;
using testing::ReadAll;

std::shared_ptr<const SessionState> State(const std::string& units) {
  auto state = std::make_shared<SessionState>();
  state->values = {{"units", units}, {"mode", "standard"}};
  return state;
}

TEST(ParallelOutput, JsonLinesWithTheirStatesReadAsWrittenAtOnce) {
  const builder::Bytes small = MessageBuilder::Result(3, 0).I32(1).I32(1).I32(0).F64(20.5).F64(1013.25).F64(40.0).Build();
  MessageBuilder big = MessageBuilder::Result(3, 0).I32(12000).I32(1).I32(0).F64(20.5).F64(1013.25).F64(40.0);
  for (int k = 0; k < 12000; ++k) big.I32(0).I32(k).I32(k + 1).F64(2500.0 - k * 1e-3).F64(-k * 0.63).F64(150.0 + k);
  const builder::Bytes large = big.Build();
  ASSERT_GT(large.size(), 400000u);  // more than a batch's buffer holds at first

  // The states the results were measured in, line by line: one that lasts
  // for many lines (across batches of every size below), none, a change,
  // the first state's values again as a new state.
  const auto metres = State("metres");
  const auto inches = State("inches");
  const auto metres_again = State("metres");
  std::vector<std::shared_ptr<const SessionState>> states;
  for (int i = 0; i < 40; ++i) states.push_back(metres);
  for (int i = 0; i < 3; ++i) states.push_back(nullptr);
  states.push_back(inches);
  states.push_back(metres);
  for (int i = 0; i < 9; ++i) states.push_back(i % 2 == 0 ? inches : metres_again);
  for (int i = 0; i < 30; ++i) states.push_back(metres_again);

  const PacketDecoder decoder;
  auto write = [&](Output& output) {
    JsonSink sink(decoder, output);
    std::uint64_t frame = 0;
    for (int round = 0; round < 3; ++round) {
      for (std::size_t i = 0; i < states.size(); ++i) {
        Exchange exchange;
        exchange.stream = i % 3;
        exchange.state = states[i];
        MessageContext context;
        context.time = FrameHeader{1700000000 + static_cast<std::int64_t>(i), static_cast<std::int32_t>(i * 1000), 0};
        context.frame_number = ++frame;
        context.flow.source_port = static_cast<std::uint16_t>(40000 + i % 3);
        context.flow.destination_port = 700;
        context.exchange = &exchange;
        sink.OnMessage(context, round == 1 && i % 17 == 5 ? large : small);
      }
    }
  };

  std::FILE* at_once = std::tmpfile();
  ASSERT_NE(at_once, nullptr);
  {
    StreamOutput output(fileno(at_once), false);
    write(output);
  }
  const std::string expected = ReadAll(at_once);
  std::fclose(at_once);
  ASSERT_NE(expected.find("\"inches\""), std::string::npos);
  ASSERT_NE(expected.find("\"metres\""), std::string::npos);

  for (const char* pieces : {"1", "2", "3", "7", "64", "4096"}) {
    SCOPED_TRACE(std::string("batches of ") + pieces);
    ASSERT_EQ(setenv("KESTO_RENDER_BATCH", pieces, 1), 0);
    std::FILE* later = std::tmpfile();
    ASSERT_NE(later, nullptr);
    {
      StreamOutput output(fileno(later), false);
      ParallelOutput parallel(output, 4);
      write(parallel);
      EXPECT_TRUE(parallel.Flush());
    }
    EXPECT_TRUE(ReadAll(later) == expected);
    std::fclose(later);
  }
  unsetenv("KESTO_RENDER_BATCH");
}

}  // namespace
}  // namespace kesto
