// The JSON rendering: reals, strings and texts from the network, and the
// value forms of whole messages (enumerations, booleans, flag words, records,
// truncation, messages without a rule).
#include "render/json_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "render/json_sink.h"
#include "capture_builder/capture_builder.h"
#include "capture_builder/measurement_stream.h"
#include "recording_output.h"
#include "utf16_bytes.h"

namespace kesto {
namespace {

using builder::Bytes;
using builder::MessageBuilder;

// Wraps the appender in a fresh buffer for each call, so a check sees the text of one value and
// nothing left over from an earlier one.
std::string Real(double value) {
  TextBuffer out;
  AppendJsonReal(out, value);
  return fmt::to_string(out);
}

std::string String(std::string_view text) {
  TextBuffer out;
  AppendJsonString(out, text);
  return fmt::to_string(out);
}

// Takes UTF-16 code units, not characters, so a test can pass half of a surrogate pair. Utf16Bytes
// turns them into the byte form that AppendJsonUtf16 reads.
std::string Utf16(std::initializer_list<char16_t> units) {
  TextBuffer out;
  AppendJsonUtf16(out, Utf16Bytes(units));
  return fmt::to_string(out);
}

// Returns the members of the message without the braces of an enclosing object, which is why the
// expected texts below begin with a key. The direction has to be passed in: the same 12 bytes
// built by Command(7) read as a command when to_server is true and as an answer when it is false.
std::string Message(const Bytes& message, bool to_server) {
  // Static, so that the decoder is built on the first call and shared by the later ones. It is
  // const, so no test can change the rules another test sees.
  static const PacketDecoder decoder;
  TextBuffer out;
  JsonMembers members(out);
  AppendMessageJson(members, decoder.registry(), message, to_server);
  return fmt::to_string(out);
}

// A real always reads as a real (a decimal point or an exponent), so that a
// reader inferring column types from the first rows never takes it for an
// integer.
TEST(JsonReal, ShortestTextThatReadsBackNonFiniteAsStrings) {
  EXPECT_EQ(Real(20.5), "20.5");
  EXPECT_EQ(Real(45), "45.0");
  EXPECT_EQ(Real(1000.25), "1000.25");
  // Doubles of this size are 16 apart, so 17 significant digits identify the value. The last place
  // is filled with a zero, and \".0\" still marks the number as a real.
  EXPECT_EQ(Real(123456789012345678.0), "123456789012345680.0");
  EXPECT_EQ(Real(-3), "-3.0");
  EXPECT_EQ(Real(0.1), "0.1");
  EXPECT_EQ(Real(1e300), "1e+300");
  EXPECT_EQ(Real(-1.5e-7), "-1.5e-07");
  EXPECT_EQ(Real(0.0), "0.0");
  // The sign of a negative zero is kept, while the sign of a NaN is dropped four checks further
  // down. JSON has no literal for infinities or NaN, hence the quoted strings.
  EXPECT_EQ(Real(-0.0), "-0.0");
  EXPECT_EQ(Real(std::numeric_limits<double>::infinity()), "\"inf\"");
  EXPECT_EQ(Real(-std::numeric_limits<double>::infinity()), "\"-inf\"");
  EXPECT_EQ(Real(std::numeric_limits<double>::quiet_NaN()), "\"nan\"");
  EXPECT_EQ(Real(-std::numeric_limits<double>::quiet_NaN()), "\"nan\"");
  EXPECT_EQ(Real(std::numeric_limits<double>::denorm_min()), "5e-324");
  // The fixed seed gives the same 10000 bit patterns on each run, so a failure can be repeated.
  // Random bits reach exponents and mantissas that hand-picked values would miss.
  std::mt19937_64 random(7);
  for (int i = 0; i < 10000; ++i) {
    double value;
    const std::uint64_t bits = random();
    std::memcpy(&value, &bits, sizeof value);
    // Infinities and NaN are rendered with quotes around them, which strtod can't read as a
    // number, and a NaN would not compare equal to itself anyway.
    if (!std::isfinite(value)) continue;
    const std::string text = Real(value);
    // Compared without a tolerance: the text must lead back to the same double, so one digit too
    // few is a failure.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

// The text reals had when they were converted by std::to_chars: the JSON
// of stored captures and the databases loaded from it keep these digits.
std::string ToCharsReal(double value) {
  if (std::isnan(value)) return "\"nan\"";
  if (std::isinf(value)) return value > 0 ? "\"inf\"" : "\"-inf\"";
  if (value == 0 && std::signbit(value)) return "-0.0";
  char digits[40];
  char* end = std::to_chars(digits, digits + sizeof digits - 2, value).ptr;
  if (std::find_if(digits, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
    *end++ = '.';
    *end++ = '0';
  }
  return std::string(digits, end);
}

double Bits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Where the plain and the exponent form change places, the subnormals, the
// ends of the range and the integers that lose their last digits.
TEST(JsonReal, SameTextAsToCharsAtTheEdges) {
  std::vector<double> values = {
      0.0, -0.0, 1.0, -1.0, 0.5, 0.1, 0.2, 0.3, 1.0 / 3, 2.0 / 3, 100.0, 1e15, 1e16, 1e17, 1e21, 1e22, 1e23,
      123456789012345678.0, 9007199254740992.0, 9007199254740993.0, 4503599627370496.5, 1234.5678e10,
      std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
      std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::epsilon(), Bits(0x000FFFFFFFFFFFFFull), Bits(0x0000000000000002ull),
      Bits(0x7FEFFFFFFFFFFFFEull), Bits(0x0010000000000001ull), 5e-324, 1e-323, 2.2250738585072014e-308,
      1.7976931348623157e308, 0.0001, 0.00012, 0.001, 0.00123, 1e-5, 1.5e-5, 1.5e-7, 123e-7, 12345e-9,
      static_cast<double>(3.4028234663852886e38f), static_cast<double>(1.17549435e-38f),
      static_cast<double>(1.4e-45f), static_cast<double>(0.1f), std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  // Every power of ten, and its neighbours, in both signs.
  for (int e = -323; e <= 308; ++e) {
    const double p = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
    for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY), 2 * p, 5 * p, 9.5 * p}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  // Integers of every length, and with the decimal point at every place.
  for (std::uint64_t n = 1; n < 100000000000000000ull; n = n * 10 + 7)
    for (int shift = -25; shift <= 25; ++shift)
      values.push_back(static_cast<double>(n) * std::pow(10.0, shift));
  for (double value : values) EXPECT_EQ(Real(value), ToCharsReal(value)) << std::hexfloat << value;
  // And random bit patterns over the whole range.
  std::mt19937_64 random(11);
  for (int i = 0; i < 300000; ++i) {
    const double value = Bits(random());
    ASSERT_EQ(Real(value), ToCharsReal(value)) << std::hexfloat << value;
    const float single = static_cast<float>(value);
    ASSERT_EQ(Real(single), ToCharsReal(single)) << std::hexfloat << single;
  }
}

// The measurement streams the benchmarks decode: every eight bytes of every
// frame read as a double and every four as a float (each real of the messages
// among them), converted as before. KESTO_REALS_STREAM_SIZE sets how much of
// each stream is read (the bench streams are 100M).
class EveryWindow : public builder::FrameWriter {
 public:
  void Write(std::int64_t, std::int32_t, std::span<const std::uint8_t> frame, std::size_t) override {
    for (std::size_t at = 0; at + 8 <= frame.size(); ++at) {
      double wide;
      std::memcpy(&wide, frame.data() + at, 8);
      float narrow;
      std::memcpy(&narrow, frame.data() + at, 4);
      for (double value : {wide, static_cast<double>(narrow)}) {
        if (Real(value) != ToCharsReal(value)) {
          ++differ;
          if (first_difference.empty()) first_difference = ToCharsReal(value);
        }
        ++checked;
      }
    }
  }
  std::uint64_t checked = 0;
  std::uint64_t differ = 0;
  std::string first_difference;
};

TEST(JsonReal, SameTextAsToCharsOnTheBenchStreams) {
  std::uint64_t size = 2u << 20;
  if (const char* given = std::getenv("KESTO_REALS_STREAM_SIZE")) size = std::strtoull(given, nullptr, 10);
  for (builder::StreamMix mix : {builder::StreamMix::Measurements, builder::StreamMix::Small}) {
    EveryWindow windows;
    builder::WriteMeasurementStream(windows, size, 1, 0, mix);
    EXPECT_GT(windows.checked, size / 2);
    EXPECT_EQ(windows.differ, 0u) << windows.first_difference;
  }
}

TEST(JsonString, EscapesWhatJsonRequiresAndControlCharacters) {
  EXPECT_EQ(String("plain"), "\"plain\"");
  EXPECT_EQ(String("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // Newline, carriage return and tab have short escapes; the other controls take the four-digit
  // form. 0x7f is escaped too, although JSON would allow it as it is.
  EXPECT_EQ(String("\n\r\t\x01\x1f\x7f"), "\"\\n\\r\\t\\u0001\\u001f\\u007f\"");
  EXPECT_EQ(String("Gr\xc3\xbc\xc3\x9f"), "\"Gr\xc3\xbc\xc3\x9f\"");
}

TEST(JsonUtf16, StopsAtZeroReplacesUnpairedSurrogatesEscapesControls) {
  // The zero unit ends the text even though more units follow, so the C behind it must not appear.
  EXPECT_EQ(Utf16({u'A', u'b', 0, u'C'}), "\"Ab\"");
  EXPECT_EQ(Utf16({u'A', 0x1b, u'"'}), "\"A\\u001b\\\"\"");
  EXPECT_EQ(Utf16({0x00FC, 0x20AC}), "\"\xc3\xbc\xe2\x82\xac\"");
  // A valid pair becomes one character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four
  // bytes in UTF-8.
  EXPECT_EQ(Utf16({0xD83D, 0xDE00}), "\"\xf0\x9f\x98\x80\"");
  // The unpaired high surrogate turns into U+FFFD and the unit after it is kept. Consuming both as
  // if they were a pair would lose the x.
  EXPECT_EQ(Utf16({0xD83D, u'x'}), "\"\xef\xbf\xbdx\"");
  EXPECT_EQ(Utf16({0xDE00}), "\"\xef\xbf\xbd\"");
  EXPECT_EQ(Utf16({0xD83D}), "\"\xef\xbf\xbd\"");
  // U+0085 is a control character above the ASCII range; it is escaped, whereas U+00FC above is
  // written as UTF-8.
  EXPECT_EQ(Utf16({0x85}), "\"\\u0085\"");
}

TEST(JsonMessage, CommandAnswerAndTheirHeads) {
  // The size of 32 is the 12-byte command head plus five 4-byte values. The answer below has 36,
  // as its head also holds the status. There, values outside the vocabulary keep their number and
  // get a fallback name: 9 becomes \"Unknown 9\", status 100 \"Error Number 100\".
  EXPECT_EQ(Message(MessageBuilder::Command(5).I32(1).I32(1).I32(0).I32(1).I32(0).Build(), true),
            "\"tag\":\"C\",\"data_type\":0,\"command_id\":5,\"name\":\"SetUnits\",\"size\":32,\"fields\":{"
            "\"LengthUnit\":{\"value\":1,\"name\":\"Millimeter\"},\"AngleUnit\":{\"value\":1,\"name\":\"Degree\"},"
            "\"TemperatureUnit\":{\"value\":0,\"name\":\"Celsius\"},\"PressureUnit\":{\"value\":1,\"name\":\"HPascal\"},"
            "\"HumidityUnit\":{\"value\":0,\"name\":\"RH\"}}");
  // The Get answer shares the Set command's payload table, 4 bytes further on.
  EXPECT_EQ(Message(MessageBuilder::Answer(6, 100).I32(9).I32(1).I32(0).I32(1).I32(0).Build(), false),
            "\"tag\":\"A\",\"data_type\":0,\"command_id\":6,\"name\":\"GetUnits\",\"size\":36,"
            "\"status\":{\"value\":100,\"name\":\"Error Number 100\"},\"fields\":{"
            "\"LengthUnit\":{\"value\":9,\"name\":\"Unknown 9\"},\"AngleUnit\":{\"value\":1,\"name\":\"Degree\"},"
            "\"TemperatureUnit\":{\"value\":0,\"name\":\"Celsius\"},\"PressureUnit\":{\"value\":1,\"name\":\"HPascal\"},"
            "\"HumidityUnit\":{\"value\":0,\"name\":\"RH\"}}");
  // A command without payload still has its \"fields\" object, only empty, so a reader can rely on
  // the key.
  EXPECT_EQ(Message(MessageBuilder::Command(1007).Build(), true),
            "\"tag\":\"PC\",\"data_type\":0,\"command_id\":1007,\"name\":\"StartRawSingleMeasurement\",\"size\":12,"
            "\"fields\":{}");
}

TEST(JsonMessage, BooleansFlagWordsAndVersions) {
  // Any nonzero value counts as true; -3 tells this apart from a comparison with 1.
  EXPECT_EQ(Message(MessageBuilder::Command(11).I32(-3).Build(), true),
            "\"tag\":\"C\",\"data_type\":0,\"command_id\":11,\"name\":\"SwitchLaser\",\"size\":16,"
            "\"fields\":{\"LaserOn\":true}");
  // 0x11001 is 69633 and has bits 0, 12 and 16 set. The checks look for three flags that are true
  // and one that is false, and the last fragment also pins the closing braces of flags, member and
  // fields.
  const std::string status = Message(MessageBuilder::Answer(122, 0).I32(0).I32(0x11001).Build(), false);
  EXPECT_NE(status.find("\"MeasurementStatusInfo\":{\"value\":69633,\"flags\":{\"TrackerFound\":true,"
                        "\"TrackerCompensationFound\":false,"),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("\"Face1\":true,"), std::string::npos) << status;
  EXPECT_NE(status.find("\"Initialized\":true}}}"), std::string::npos) << status;
  // The rotation status: flags, and its parts of several bits as numbers.
  MessageBuilder pos = MessageBuilder::Result(11, 0);
  // The parts add up to 65536 + 32768 + 10240 + 768 + 65 = 109377. Bits 0, 6 and 16 show up as the
  // true flags S1, DNO and Face2, while the shifted 2, 5 and 3 come back as the numbers G, UD and
  // LR. Different values for the three make a swapped shift visible.
  pos.I32((1 << 16) | (2 << 14) | (5 << 11) | (3 << 8) | 0x41).Zeros(92);
  const std::string rotation = Message(pos.Build(), false);
  EXPECT_NE(rotation.find("\"RotationStatus\":{\"value\":109377,\"flags\":{\"Face2\":true,\"DNO\":true,\"F\":false,"
                          "\"AR\":false,\"RMSBad\":false,\"LNO\":false,\"E1\":false,\"S1\":true},"
                          "\"fields\":{\"G\":2,\"UD\":5,\"LR\":3}}"),
            std::string::npos)
      << rotation;
  MessageBuilder system = MessageBuilder::Answer(1, 0);
  // The consecutive integers 2, 1 and 15 are joined into one dotted string rather than printed as
  // three members.
  system.I32(0).I32(5).I32(3).I32(2).I32(2).I32(1).I32(15).I32(2).I32(0).I32(391107);
  EXPECT_NE(Message(system.Build(), false).find("\"VersionNumber\":\"2.1.15\""), std::string::npos);
}

TEST(JsonMessage, RecordsAndTruncation) {
  // Two of three promised records: the two as objects, then the truncation.
  MessageBuilder m = MessageBuilder::Result(3, 0);
  // The first value promises three records. Together with the 12-byte head, this part takes 12 + 3
  // * 4 + 3 * 8 = 48 bytes.
  m.I32(3).I32(0).I32(1).F64(20).F64(1013).F64(45);
  // Each record takes 3 * 4 + 3 * 8 = 36 bytes. Statuses and times depend on k, so records that
  // were swapped or read at the wrong stride would show.
  for (int k = 0; k < 2; ++k) m.I32(k).I32(10 + k).I32(20 + k).F64(1.5).F64(-0.25).F64(3);
  const std::string json = Message(m.Build(), false);
  EXPECT_NE(json.find("\"Results\":[{\"MeasStatus\":{\"value\":0,\"name\":\"AllOK\"},\"Time1\":10,\"Time2\":20,"
                      "\"Val1\":1.5,\"Val2\":-0.25,\"Val3\":3.0},{\"MeasStatus\":{\"value\":1,\"name\":\"SpeedWarning\"},"),
            std::string::npos)
      << json;
  // The needed length counts all three promised records: 48 + 3 * 36 = 156, against the 120 bytes
  // present. The brackets in front show that the array and the fields object are closed before the
  // event is added.
  EXPECT_NE(json.find("]},\"event\":\"truncated\",\"needed\":156"), std::string::npos) << json;
  // An answer shorter than its status.
  EXPECT_EQ(Message(MessageBuilder::Command(7).Build(), false),
            "\"tag\":\"A\",\"data_type\":0,\"command_id\":7,\"name\":\"Initialize\",\"size\":12,\"fields\":{},"
            "\"event\":\"truncated\",\"needed\":16");
}

TEST(JsonMessage, MessagesWithoutARule) {
  // Without a rule there is no tag, name or fields object; the event key takes their place, and
  // the ids and size still identify the message. The data type below has no command id to show.
  EXPECT_EQ(Message(MessageBuilder::Command(50).Build(), true),
            "\"event\":\"unlisted-command\",\"data_type\":0,\"command_id\":50,\"size\":12");
  EXPECT_EQ(Message(MessageBuilder::OfType(12).Zeros(4).Build(), false),
            "\"event\":\"unlisted-data-type\",\"data_type\":12,\"size\":12");
}

TEST(JsonSink, StreamEventsAreObjectsWithAnEventKey) {
  const PacketDecoder decoder;
  testing::RecordingOutput out;
  JsonSink sink(decoder, out);
  MessageContext context;
  // Seconds and microseconds: the 42 must be padded to six digits in both time forms, giving
  // .000042 and not .42.
  context.time = {1700000000, 42};
  context.flow.source_address = IpAddress::V4({10, 0, 0, 2});
  context.flow.destination_address.version = 6;
  // The run of zero bytes is shortened to \"::\" in the output, and the brackets around the
  // address keep its colons apart from the one before the port.
  context.flow.destination_address.bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  context.flow.source_port = 40000;
  context.flow.destination_port = 700;
  context.to_server = true;
  using Kind = StreamEvent::Kind;
  // The numbers after the kind are the missing, held and expected byte counts. The two EndedInside
  // events differ in the last one: an expected count of 0 leaves the key out, 30 prints it.
  for (const StreamEvent& event : {StreamEvent{Kind::FramingProblem}, StreamEvent{Kind::Overflow},
                                   StreamEvent{Kind::Gap, 1460}, StreamEvent{Kind::EndedInside, 0, 7, 0},
                                   StreamEvent{Kind::EndedInside, 0, 7, 30}})
    sink.OnEvent(context, event);
  // One context serves all five events, so each output line starts with this same text.
  const std::string head = R"({"schema":2,"time":"2023-11-14T22:13:20.000042Z","ts":1700000000.000042,)"
                           R"("src":"10.0.0.2:40000",)"
                           R"("dst":"[2001:db8::1]:700","direction":"to-server",)";
  EXPECT_EQ(out.text, head + R"("event":"framing-problem"})" "\n" + head + R"("event":"overflow"})" "\n" + head +
                          R"("event":"gap","missing":1460})" "\n" + head + R"("event":"ended-inside","held":7})" "\n" +
                          head + R"("event":"ended-inside","held":7,"expected":30})" "\n");
}

// IPv4 endpoints are written as inet_ntop writes them, at the ends of each
// byte's and the port's range.
TEST(JsonSink, Ipv4EndpointsAsDottedDecimal) {
  struct Case {
    std::array<std::uint8_t, 4> address;
    std::uint16_t port;
  };
  for (const Case c : {Case{{0, 0, 0, 0}, 0}, Case{{255, 255, 255, 255}, 65535}, Case{{9, 10, 99, 100}, 9},
                       Case{{1, 20, 200, 0}, 10000}}) {
    FlowKey flow;
    flow.source_address = IpAddress::V4(c.address);
    flow.source_port = c.port;
    flow.destination_address = IpAddress::V4({192, 168, 1, 5});
    flow.destination_port = 700;
    std::string expected = R"("src":")";
    expected.append(AddressText(flow.source_address));
    expected.append(":");
    expected.append(std::to_string(c.port));
    expected.append(R"(","dst":"192.168.1.5:700")");
    // A sink of its own for each, so that no flow's text is taken from an earlier line.
    const PacketDecoder decoder;
    testing::RecordingOutput written;
    JsonSink json(decoder, written);
    MessageContext at;
    at.flow = flow;
    json.OnEvent(at, StreamEvent{StreamEvent::Kind::Overflow});
    EXPECT_NE(written.text.find(expected), std::string::npos) << written.text;
  }
}

// Every Set command and its Get answer that carry the same values carry them
// in one shared payload table (SetTipAdapter and GetTipAdapter carry
// different values).
TEST(FieldRegistry, SetCommandsAndGetAnswersShareOnePayloadTable) {
  const PacketDecoder decoder;
  int pairs = 0;
  for (const CommandRule* set : decoder.commands()) {
    if (!set->name.starts_with("Set") || set->command.rows.empty()) continue;
    for (const CommandRule* get : decoder.commands()) {
      if (get->name.substr(3) != set->name.substr(3) || !get->name.starts_with("Get") || get->answer.rows.empty())
        continue;
      // Flattens the rows into one list of keys, so two tables count as carrying the same values
      // when their keys agree in order, however the rows divide them.
      auto keys = [](std::span<const Row> rows) {
        std::vector<std::string_view> out;
        for (const Row& row : rows)
          for (const Arg& arg : row.Args()) out.push_back(arg.key);
        return out;
      };
      if (keys(get->answer.rows) != keys(set->command.rows)) continue;
      // Compares addresses, not contents: a second table with equal rows would fail here.
      EXPECT_EQ(get->answer.rows.data(), set->command.rows.data()) << set->name << " / " << get->name;
      ++pairs;
    }
  }
  // Keeps the test from passing on nothing, should a change of names or keys leave the loops
  // without pairs to compare.
  EXPECT_GE(pairs, 30);
}

// Every field of every message side has a key, lies inside a message of at
// most 30000 bytes, and names its values through a vocabulary object.
TEST(FieldRegistry, EveryFieldHasAKeyAnOffsetAndItsVocabulary) {
  const PacketDecoder decoder;
  // The base is added because payload tables count their offsets from the start of the payload,
  // which lets a command and an answer share one. Tables of results are checked with base 0.
  auto check = [](std::span<const Row> rows, std::size_t base, std::string_view where) {
    for (const Row& row : rows)
      for (const Arg& arg : row.Args()) {
        // An argument of this type is exempt from all the checks below, the one for a key
        // included.
        if (arg.type == FieldType::RecordIndex) continue;
        EXPECT_FALSE(arg.key.empty()) << where;
        EXPECT_LE(base + arg.End(), 30000u) << where << " " << arg.key;
        // A null vocabulary is allowed and means there are no value names to check.
        if (arg.vocabulary != nullptr) {
          EXPECT_FALSE(arg.vocabulary->name.empty()) << where << " " << arg.key;
          EXPECT_TRUE(SortedByValue(arg.vocabulary->values)) << arg.vocabulary->name;
        }
      }
  };
  for (const CommandRule* rule : decoder.commands()) {
    check(rule->command.rows, kCommandPayload, rule->name);
    check(rule->answer.rows, kAnswerPayload, rule->name);
  }
  for (const ResultRule* rule : decoder.results()) {
    EXPECT_FALSE(rule->name.empty()) << rule->data_type;
    check(rule->head, 0, rule->name);
    check(rule->rows, 0, rule->name);
    // Follows nested blocks from the outer one inwards; a result without records skips the loop.
    // The bound applies to the offsets as the rows state them, without adding the place of a
    // particular record.
    for (const RecordBlock* block = rule->records; block != nullptr; block = block->entries) {
      EXPECT_FALSE(block->key.empty()) << rule->name;
      check(block->rows, 0, rule->name);
    }
  }
  EXPECT_NE(decoder.FindResult(3)->name, decoder.FindResult(10)->name);
}

}  // namespace
}  // namespace kesto
