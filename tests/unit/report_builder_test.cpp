// The report's thinning: a small budget over many messages keeps every
// anomaly and every far point, spreads the ordinary messages kept over the
// whole capture, passes every message on, and says what it thinned.
#include <bit>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "capture_builder/capture_builder.h"
#include "protocol/vocabularies.h"
#include "render/packet_decoder.h"
#include "render/measured_points.h"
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

// Where the messages of the tests come from: a server at port 700.
MessageContext FromServer() {
  MessageContext context;
  context.flow.source_address.version = 4;
  context.flow.destination_address.version = 4;
  context.flow.source_port = 700;
  context.flow.destination_port = 51000;
  return context;
}

// The measured points as the page reads them: eight doubles a point.
std::vector<std::array<double, 8>> Points(const std::string& data) {
  const std::string key = "\"f64_base64\":\"";
  const std::size_t at = data.find(key);
  if (at == std::string::npos) return {};
  const std::string text = data.substr(at + key.size(), data.find('"', at + key.size()) - at - key.size());
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;
  int have = 0;
  for (const char c : text) {
    const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* found = std::strchr(digits, c);
    if (c == '=' || found == nullptr) break;
    bits = (bits << 6) | static_cast<std::uint32_t>(found - digits);
    if ((have += 6) >= 8) bytes.push_back(static_cast<std::uint8_t>(bits >> (have -= 8)));
  }
  std::vector<std::array<double, 8>> points(bytes.size() / 64);
  for (std::size_t i = 0; i < points.size(); ++i)
    for (int k = 0; k < 8; ++k) {
      std::uint64_t v = 0;
      for (int b = 7; b >= 0; --b) v = (v << 8) | bytes[i * 64 + k * 8 + b];
      points[i][k] = std::bit_cast<double>(v);
    }
  return points;
}

TEST(ReportBuilder, ThinsOrdinaryMessagesAndKeepsEveryAnomaly) {
  const PacketDecoder decoder;
  Counting next;
  ReportLimits limits;
  limits.detailed_messages = 8;
  limits.points = 16;
  ReportBuilder report(decoder.registry(), next, &next, limits);
  MessageContext context = FromServer();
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
  const std::string data = Data(report.Page("{}", "test", ReportSpan{}));
  ASSERT_FALSE(data.empty());
  if (std::getenv("KESTO_DUMP")) std::fputs(data.c_str(), stderr);
  // All ten failed answers, each with its fields (and the ordinary ones
  // kept keep theirs through every halving).
  const std::size_t fields = data.find("\"fields\":[", data.find("\"messages_kept\""));
  ASSERT_NE(fields, std::string::npos);
  const std::string kept = data.substr(fields, data.find("]},\"marks\"", fields) - fields);
  EXPECT_EQ(Count(kept, "null"), 0u);
  EXPECT_EQ(Count(data, "\"name\":\"WrongParameter\""), 10u);
  // All four status changes, each with its fields.
  EXPECT_EQ(Count(data, "\"tag\":\"S\""), 4u);
  // The ordinary messages: one in a power of two, at most the budget.
  EXPECT_NE(data.find("\"stride\":256,\"ordinary_seen\":1990,\"ordinary_kept\":8,"), std::string::npos) << data.substr(0, 400);
  // The far point is kept and marked; the others are thinned.
  const auto points = Points(data);
  int far = 0;
  for (const auto& p : points) {
    if (p[5] != 2) continue;  // flags: far, not failed
    ++far;
    EXPECT_EQ(p[4], 50.0);
    EXPECT_EQ(p[6], 701);  // its frame
    EXPECT_EQ(p[0], 1700000700.0 * 1e6);
  }
  EXPECT_EQ(far, 1);
  EXPECT_GE(points.size(), 8u);
  EXPECT_NE(data.find("\"point_thinning\":{\"seen\":1000,\"stride\":64,\"far\":1,\"far_kept\":1}"), std::string::npos)
      << data.substr(data.find("point_thinning"), 80);
  // Nothing in the data ends its script element early.
  EXPECT_EQ(data.find("</"), std::string::npos);
}

// More problems than the budget: they are thinned evenly too, the first
// kept, the later ones not left out, and the page says how.
TEST(ReportBuilder, ThinsProblemsEvenlyOverTheCapture) {
  const PacketDecoder decoder;
  Counting next;
  ReportLimits limits;
  limits.problems = 4;
  ReportBuilder report(decoder.registry(), next, &next, limits);
  MessageContext context;
  context.flow.source_port = 700;
  context.flow.destination_port = 51000;
  for (int i = 0; i < 40; ++i) {
    context.time = FrameHeader{1700000000 + i, 0};
    context.frame_number = static_cast<std::uint64_t>(i + 1);
    report.OnMessage(context, MessageBuilder::Answer(7, 3).Build());
  }
  const std::string data = Data(report.Page("{}", "test", ReportSpan{}));
  EXPECT_NE(data.find("\"problems_stride\":16,\"problems_seen\":40,\"problems_kept\":3"), std::string::npos)
      << data.substr(data.find("thinning"), 300);
  // Frames 1, 17 and 33: from the first to the last third of the capture.
  for (const char* frame : {"\"frame\":1,", "\"frame\":17,", "\"frame\":33,"})
    EXPECT_NE(data.find(frame), std::string::npos) << frame;
  EXPECT_EQ(Count(data, "\"name\":\"WrongParameter\""), 3u);

  // The same bounded by bytes instead: the JSON of the problems kept stays
  // within the budget, thinned the same way.
  limits.problems = 100;
  limits.problem_bytes = 1500;
  ReportBuilder by_bytes(decoder.registry(), next, &next, limits);
  for (int i = 0; i < 40; ++i) {
    context.time = FrameHeader{1700000000 + i, 0};
    context.frame_number = static_cast<std::uint64_t>(i + 1);
    by_bytes.OnMessage(context, MessageBuilder::Answer(7, 3).Build());
  }
  const std::string small = Data(by_bytes.Page("{}", "test", ReportSpan{}));
  const std::size_t kept = Count(small, "\"name\":\"WrongParameter\"");
  EXPECT_GE(kept, 2u);
  EXPECT_LE(kept * 300, 1500u + 300u) << small;
  EXPECT_NE(small.find("\"frame\":1,"), std::string::npos);
  EXPECT_NE(small.find("\"problems_seen\":40,\"problems_kept\":" + std::to_string(kept)), std::string::npos)
      << small.substr(small.find("thinning"), 300);
}

// A page whose every budget is full at once is thinned again, every budget
// halved, until its data fits its bound; and a capture of many distinct
// unlisted ids names the first ones only.
TEST(ReportBuilder, APageOverItsBoundIsThinnedUntilItFits) {
  const PacketDecoder decoder;
  Counting next;
  ReportLimits limits;
  limits.page_bytes = 60'000;
  limits.unlisted_names = 5;
  ReportBuilder report(decoder.registry(), next, &next, limits);
  MessageContext context = FromServer();
  for (int i = 0; i < 2000; ++i) {
    context.time = FrameHeader{1700000000 + i, 0};
    context.frame_number = static_cast<std::uint64_t>(i + 1);
    context.stream = static_cast<std::uint64_t>(i);  // a lane each
    report.OnMessage(context, MessageBuilder::Answer(7, 0).Build());
    report.OnMessage(context, MessageBuilder::OfType(9000 + i).I32(0).Build());  // unlisted, an id each
  }
  const std::string data = Data(report.Page("{}", "test", ReportSpan{}));
  EXPECT_LE(data.size(), 60'000u);
  EXPECT_GT(data.size(), 15'000u);
  // Thinned further than the budgets of counts alone: the page says so.
  const std::size_t stride = data.find("\"stride\":");
  ASSERT_NE(stride, std::string::npos);
  EXPECT_GE(std::stoi(data.substr(stride + 9)), 8) << data.substr(stride, 200);
  EXPECT_EQ(Count(data, "unlisted data type "), 5u);
  EXPECT_EQ(Count(data, "\"unlisted (one of more than 5 ids and types)\""), 1u);
}

// A record whose measurement status is not AllOK marks its point, which is
// kept like a far one, with the status and its name.
TEST(ReportBuilder, MarksThePointsOfBadRecords) {
  const PacketDecoder decoder;
  Counting next;
  ReportBuilder report(decoder.registry(), next, &next);
  MessageContext context = FromServer();
  context.time = FrameHeader{1700000000, 0};
  context.frame_number = 9;
  MessageBuilder multi = MessageBuilder::Result(3, 0);
  multi.I32(2).I32(0).I32(0).F64(20).F64(1013).F64(45);
  for (const std::int32_t status : {0, 3}) multi.I32(status).I32(1).I32(2).F64(1.0).F64(2.0).F64(3.0 + status);
  report.OnMessage(context, multi.Build());
  const std::string data = Data(report.Page("{}", "test", ReportSpan{}));
  const auto points = Points(data);
  ASSERT_EQ(points.size(), 2u) << data;
  EXPECT_EQ(points[0][5], 0);
  EXPECT_EQ(points[0][7], 0);
  EXPECT_EQ(points[1][5], 4);  // flags: a bad record
  EXPECT_EQ(points[1][7], 3);  // its status
  EXPECT_EQ(points[1][4], 6.0);
  EXPECT_NE(data.find("\"record_status_names\":{\"3\":\"" + ValueText(kMeasStatus, 3) + "\"}"), std::string::npos)
      << data.substr(data.find("\"points\""), 300);
}

// Where a rule's points lie is worked out once from its layout; reading a
// message at those places finds what a walk of all its fields finds, for
// every result rule, whole and cut short at every length.
TEST(MeasuredPoints, ThePlanOfEveryResultAgreesWithTheWalk) {
  const Registry& registry = Registry::Get();
  std::mt19937 random(7);
  MeasuredPoints plans;
  int with_points = 0;
  for (const ResultRule* rule : registry.results()) {
    std::vector<std::uint8_t> head(12, 0);
    std::memcpy(head.data() + 4, &rule->data_type, 4);
    const MessageShape shape = registry.Shape(Reader(head), false);
    ASSERT_TRUE(shape.listed) << rule->name;
    std::size_t size = shape.layout_size;
    if (shape.records != nullptr) size = std::max<std::size_t>(size, shape.records->start + 3u * shape.records->size);
    std::vector<std::uint8_t> message(size);
    for (auto& b : message) b = static_cast<std::uint8_t>(random());
    const auto size32 = static_cast<std::int32_t>(size);
    std::memcpy(message.data(), &size32, 4);
    std::memcpy(message.data() + 4, &rule->data_type, 4);
    if (shape.records != nullptr) {
      const std::int32_t three = 3;
      std::memcpy(message.data() + shape.records->count_offset, &three, 4);
    }
    for (std::size_t length = 12; length <= size; ++length) {
      const Reader reader(std::span<const std::uint8_t>(message).first(length));
      std::vector<MeasuredPoint> planned, walked;
      plans.Collect(shape, reader, planned);
      WalkMeasuredPoints(shape, reader, walked);
      ASSERT_EQ(planned.size(), walked.size()) << rule->name << " cut at " << length;
      // Bit for bit: random bytes may be NaNs.
      EXPECT_TRUE(planned.empty() ||
                  std::memcmp(planned.data(), walked.data(), planned.size() * sizeof(MeasuredPoint)) == 0)
          << rule->name << " cut at " << length;
      if (length == size && !walked.empty()) ++with_points;
    }
  }
  // Single and multi results, probes, raw results: most rules carry points.
  EXPECT_GE(with_points, 8);
}

}  // namespace
}  // namespace kesto
