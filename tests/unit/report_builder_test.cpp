// The report's thinning: a small budget over many messages keeps every
// anomaly and every far point, spreads the ordinary messages kept over the
// whole capture, passes every message on, and says what it thinned.
#include <gtest/gtest.h>

#include "capture_builder/capture_builder.h"
#include "render/packet_decoder.h"
#include "render/report_builder.h"

namespace kesto {
namespace {

using builder::MessageBuilder;

struct Counting : MessageSink, ConversationListener {
  void OnSegment(const MessageContext&, const TcpSegment&) override {}
  void OnMessage(const MessageContext&, std::span<const std::uint8_t>) override { ++messages; }
  void OnEvent(const MessageContext&, const StreamEvent&) override { ++events; }
  void OnUnanswered(const MessageContext&, const UnansweredCommand&) override { ++unanswered; }
  int messages = 0, events = 0, unanswered = 0;
};

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The page's data: what lies in its JSON script element.
std::string Data(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"kesto-data\">";
  const std::size_t at = page.find(open);
  const std::size_t end = page.find("</script>", at);
  return at == std::string::npos || end == std::string::npos ? "" : page.substr(at + open.size(), end - at - open.size());
}

TEST(ReportBuilder, ThinsOrdinaryMessagesAndKeepsEveryAnomaly) {
  const PacketDecoder decoder;
  Counting next;
  ReportLimits limits;
  limits.detailed_messages = 8;
  limits.points = 16;
  ReportBuilder report(decoder.registry(), next, &next, limits);
  MessageContext context;
  context.flow.source_address.version = 4;
  context.flow.destination_address.version = 4;
  context.flow.source_port = 700;
  context.flow.destination_port = 51000;
  for (int i = 0; i < 1000; ++i) {
    context.time = FrameHeader{1700000000 + i, 0};
    context.frame_number = static_cast<std::uint64_t>(i + 1);
    // Every hundredth answer failed.
    const builder::Bytes answer = MessageBuilder::Answer(7, i % 100 == 50 ? 3 : 0).Build();
    report.OnMessage(context, answer);
    // One point far from the others.
    MessageBuilder result = MessageBuilder::Result(2, 0);
    result.I32(5).I32(0).F64(1.0 + (i % 7) * 0.001).F64(2.0).F64(i == 700 ? 50.0 : 3.0);
    for (int k = 0; k < 14; ++k) result.F64(0);
    report.OnMessage(context, result.Build());
    // And now and then a status change.
    if (i % 250 == 125) report.OnMessage(context, MessageBuilder::OfType(8).I32(2).Build());
  }
  EXPECT_EQ(next.messages, 2004);
  const std::string data = Data(report.Page("{}", "test"));
  ASSERT_FALSE(data.empty());
  if (std::getenv("KESTO_DUMP")) std::fputs(data.c_str(), stderr);
  // All ten failed answers, each with its fields (and the ordinary ones
  // kept keep theirs through every halving).
  EXPECT_EQ(Count(data, "null]"), 0u);
  EXPECT_EQ(Count(data, "\"name\":\"WrongParameter\""), 10u);
  // All four status changes, each with its fields.
  EXPECT_EQ(Count(data, "\"tag\":\"S\""), 4u);
  // The ordinary messages: one in a power of two, at most the budget.
  EXPECT_NE(data.find("\"stride\":256,\"ordinary_seen\":1990,\"ordinary_kept\":8,"), std::string::npos) << data.substr(0, 400);
  // The far point is kept and marked; the others are thinned.
  EXPECT_NE(data.find(",50.0,0,1,701]"), std::string::npos);
  EXPECT_NE(data.find("\"point_thinning\":{\"seen\":1000,\"stride\":64,\"far\":1}"), std::string::npos)
      << data.substr(data.find("point_thinning"), 80);
  // Nothing in the data ends its script element early.
  EXPECT_EQ(data.find("</"), std::string::npos);
}

}  // namespace
}  // namespace kesto
