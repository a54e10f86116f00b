/*
 * Builds messages byte by byte, decodes them and compares the output with exact text. The first
 * tests go through PacketDecoder, where the DecodeContext, not the message, gives the direction
 * and the detail level; a RecordingOutput keeps console lines, text and a transcript of both with
 * colour changes in braces. The later tests call PrintRows and PrintRecords directly on small
 * tables, and there a message too short for its fields shows as a Truncated exception carrying the
 * size needed.
 */
#include "render/packet_decoder.h"

#include <set>

#include <gtest/gtest.h>

#include "capture_builder/capture_builder.h"
#include "render/row_engine.h"
#include "recording_output.h"

namespace kesto {
namespace {

using builder::Bytes;
using builder::MessageBuilder;
using testing::RecordingOutput;

// Besides returning the transcript, this checks that the decoder reports the whole message as
// consumed, which must hold for unlisted ids and truncated messages too.
std::string Decode(const Bytes& message, DecodeContext context = {}) {
  static const PacketDecoder decoder;
  RecordingOutput out;
  EXPECT_EQ(decoder.DecodeMessage(message, context, out), message.size());
  return out.transcript;
}

// The default context decodes a message as an answer; this one makes it a command.
DecodeContext Command() {
  DecodeContext c;
  c.to_server = true;
  return c;
}

// The sweep checks both ways: a listed id without a rule fails, and so does a rule for an id in a
// gap, such as 50 or 144.
TEST(DecoderCore, EveryListedCommandIdHasARule) {
  const PacketDecoder decoder;
  std::set<int> listed;
  for (int id = 0; id <= 143; ++id)
    if (id != 50) listed.insert(id);
  for (int id = 1000; id <= 1011; ++id) listed.insert(id);
  for (int id : {2000, 2001, 2002, 5000}) listed.insert(id);
  for (int id = -2; id <= 6000; ++id)
    EXPECT_EQ(decoder.FindCommand(id) != nullptr, listed.count(id) == 1) << "command id " << id;
  // Result types have their own lookup and their own gaps. Type 12 has no rule here, although
  // DecodeMessage prints an overflow notice for it.
  for (int type = -2; type <= 6000; ++type) {
    const bool known = (type >= 1 && type <= 11) || (type >= 1000 && type <= 1003) || type == 2000 || type == 5000;
    EXPECT_EQ(decoder.FindResult(type) != nullptr, known) << "data type " << type;
  }
}

TEST(DecoderCore, HeaderTagsAndColoursFollowTheDirection) {
  struct Case {
    int id;
    bool to_server;
    const char* expected;
  };
  // The messages are all built as answers with status 0, even where to_server is true, so a
  // difference between the two rows of id 7 can come from the context alone. Some ids keep one
  // form regardless: id 0 shows "[C]" in colour 14 when sent by the server.
  const Case cases[] = {
      {7, true, "{14}[C] Initialize\n\n"},
      {7, false, "{10}[A] Initialize\nStatus                    AllOK\n\n"},
      {1007, true, "{14}[PC] StartRawSingleMeasurement\n\n"},
      {5000, false, "{10}[PA] StartRawContinuousProbeMeasurement\nStatus                    AllOK\n\n"},
      {0, false, "{14}[C] ExitApplication\n\n"},
      {64, false, "Unknown\n\n"},
      {82, true, "GetStillImage\n\n"},
      {2001, false, "ImportDataFromProbeDevice\n\n"},
      {120, false, "{10}[A] SetLongSystemParamAnswer\nStatus                    AllOK\n\n"},
      {81, false, "{10}[A] GetStatisticMode\n\n"},
  };
  for (const Case& c : cases) {
    DecodeContext context;
    context.to_server = c.to_server;
    EXPECT_EQ(Decode(MessageBuilder::Answer(c.id, 0).Build(), context), c.expected) << c.id;
  }
}

// What goes to the console must not reach the text, which keeps just the blank line of the common
// end.
TEST(DecoderCore, ConsoleLinesStayOnTheConsole) {
  static const PacketDecoder decoder;
  RecordingOutput out;
  decoder.DecodeMessage(MessageBuilder::Answer(2002, 0).Build(), {}, out);
  EXPECT_EQ(out.console, "ExportDataToProbeDevice\n");
  EXPECT_EQ(out.text, "\n");
  RecordingOutput overflow;
  decoder.DecodeMessage(MessageBuilder::OfType(12).Zeros(4).Build(), {}, overflow);
  EXPECT_EQ(overflow.console, ">>> Data buffer overflow (ignored) <<<\n>>> ! Try reducing measurement speed ! <<<\n");
  EXPECT_EQ(overflow.text, "\n");
}

TEST(DecoderCore, UnlistedCommandIdPrintsNothingAtAll) {
  // The ids sit at the edges of the listed ranges, such as 144 after 143 and 999 before 1000. Even
  // the blank line of the common end is left out for them.
  for (int id : {50, 144, 999, 1012, -1, 2003, 4999, 5001})
    EXPECT_EQ(Decode(MessageBuilder::Answer(id, 0).Build()), "") << id;
}

TEST(DecoderCore, BlankLineOfTheCommonEndFollowsShowReflectorPos) {
  DecodeContext off;
  off.show_reflector_pos = 0;
  EXPECT_EQ(Decode(MessageBuilder::Answer(7, 0).Build(), off), "{10}[A] Initialize\nStatus                    AllOK\n");
}

// The High gate is no threshold: the line shows at level 2 and is hidden again at level 3.
TEST(DecoderCore, StatusLinesGatedAtHigh) {
  for (int level : {1, 2, 3}) {
    DecodeContext c;
    c.detail_level = level;
    const std::string out = Decode(MessageBuilder::Answer(117, 3).Zeros(48).Build(), c);
    EXPECT_EQ(out.find("Status                    WrongParameter\n") != std::string::npos, level == 2) << level;
  }
}

TEST(DecoderCore, ShortMessageGetsTheTruncationLineNotAnOutOfBoundsRead) {
  // An answer of 12 bytes has no room for its status.
  EXPECT_EQ(Decode(MessageBuilder::Command(7).Build()),
            "{10}[A] Initialize\n>>> Message truncated: 12 bytes, 16 needed <<<\n\n");
  // The same 12 bytes are complete when read as a command, since a command has no status to read.
  EXPECT_EQ(Decode(MessageBuilder::Command(7).Build(), Command()), "{14}[C] Initialize\n\n");
}

// ---- The row engine on a table of its own ------------------------------------

constexpr Row kRows[] = {
    Field("Count", I32(0), "%ld"),
    Field("Value", F64(4), "%.8f"),
    Field("AprioriStdDevRotAngleTotal", F64(4), "%f"),
    Field("Name", Text(12, 4), "%s"),
    Line("A / B                     %d / %f\n", {I16(0), F32(20)}),
    Field("Version", Version(0), "%s").With(Gate::High),
    Fixed("Fixed line\n"),
    Field("Beyond", I32(40), "%d"),
};

// The text takes 4 units of 2 bytes from offset 12, so the float lies at 20 and the message ends
// at 24. "Beyond" reads 4 bytes at 40 and so needs 44. The lines before it stay in the buffer,
// except "Version", whose High gate is shut at level 1. A label of 26 characters fills the label
// column, so its value follows without a space.
TEST(RowEngine, PrintsEachKindOfLineAndStopsBeforeAFieldPastTheEnd) {
  MessageBuilder m;  // offset 0 holds 24 (the size), then:
  m.F64(-1.5).Text(u"Ab\x1b", 4).F32(0.25f);
  const Bytes bytes = m.Build();
  ASSERT_EQ(bytes.size(), 24u);
  const Reader reader(bytes);
  TextBuffer out;
  try {
    PrintRows(out, reader, kRows, Gate::Always, 1);
    FAIL() << "no truncation";
  } catch (const Truncated& t) {
    EXPECT_EQ(t.needed, 44u);
  }
  EXPECT_EQ(fmt::to_string(out),
            "Count                     24\n"
            "Value                     -1.50000000\n"
            "AprioriStdDevRotAngleTotal-1.500000\n"
            "Name                      Ab\\x1B\n"
            "A / B                     24 / 0.250000\n"
            "Fixed line\n");
}

// The first value at offset 0 is readable and the second at 100 is not. An empty buffer shows that
// a line's values are read before any of it is written.
TEST(RowEngine, ATruncatedLineIsNeverHalfWritten) {
  constexpr Row rows[] = {Line("X %d Y %d\n", {I32(0), I32(100)})};
  const Bytes bytes = MessageBuilder::Command(1).Build();
  TextBuffer out;
  EXPECT_THROW(PrintRows(out, Reader(bytes), rows, Gate::Always, 1), Truncated);
  EXPECT_EQ(out.size(), 0u);
}

// The count lies at 12 and records of 4 bytes start at 16. With a count of 3 and two records
// present, both are printed and then 16 + 3 * 4 = 28 is reported as needed: the size for the full
// count, not for the next record. A negative count acts like zero.
TEST(RowEngine, RecordsPrintWhileTheyLieInsideTheMessage) {
  constexpr Row record[] = {Line("\n[R %d] v=%d\n", {RecordIndex(), I32(0)})};
  const RecordBlock block{.start = 16, .size = 4, .count_offset = 12, .rows = record};
  struct Case {
    std::int32_t count;
    int records_present;
    const char* expected;
    std::size_t needed;  // 0: no truncation
  };
  // The largest count needs 8589934604 bytes, which does not fit 32 bits; the ull suffix keeps the
  // expected value from overflowing, and the engine's own sum must be as wide.
  for (const Case& c : {Case{0, 2, "", 0}, Case{-5, 2, "", 0}, Case{2, 2, "\n[R 0] v=100\n\n[R 1] v=101\n", 0},
                        Case{3, 2, "\n[R 0] v=100\n\n[R 1] v=101\n", 28}, Case{0x7FFFFFFF, 1, "\n[R 0] v=100\n", 16 + 4ull * 0x7FFFFFFF}}) {
    MessageBuilder m = MessageBuilder::Result(3, 0);
    m.I32(c.count);
    for (int k = 0; k < c.records_present; ++k) m.I32(100 + k);
    const Bytes bytes = m.Build();
    TextBuffer out;
    std::size_t needed = 0;
    try {
      PrintRecords(out, Reader(bytes), block, 1);
    } catch (const Truncated& t) {
      needed = t.needed;
    }
    EXPECT_EQ(fmt::to_string(out), c.expected) << c.count;
    EXPECT_EQ(needed, c.needed) << c.count;
  }
}

}  // namespace
}  // namespace kesto
