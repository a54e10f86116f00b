// A row's format is split into literal text and conversions where the row is
// built, and printed from that split. The generic path (the format read while
// printing) stays for rows built without it; both must write the same bytes,
// also when a field lies past the message end (the text before it is kept).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/message_rules.h"
#include "render/row_engine.h"

namespace kesto {
namespace {

std::string Print(const Row& row, std::span<const std::uint8_t> bytes, std::size_t base, int index, bool* truncated) {
  TextBuffer out;
  *truncated = false;
  try {
    PrintRow(out, Reader(bytes), row, base, index);
  } catch (const Truncated&) {
    *truncated = true;
  }
  return fmt::to_string(out);
}

TEST(RowEngine, SplitRowsPrintAsTheirFormatSays) {
  constexpr Row kRows[] = {
      Field("Status", Enum(0, kResultStatus), "%s"),
      Field("Code", Enum(0, kResultStatus), "%ld"),
      Field("AVeryLongLabelOfMoreThan26Chars", F64(4), "%.10f"),
      Field("Short", F32(12), "%f"),
      Line("\n[R %d]  MeasStatus         %s\n", {RecordIndex(), Enum(16, kMeasStatus, "MeasStatus")}),
      Line("Time (1 : 2)              %ld:%ld\n", {I32(20, "Time1"), I32(24, "Time2")}),
      Line("a %d b %s c %.8f d %s\n", {I16(28, "A"), Text(30, 4, "B"), F64(4, "C"), Version(38, "D")}),
      Field("Name", Text(30, 4), "%s"),
      Fixed("MeasMode                  Stationary\n"),
  };
  std::uint8_t bytes[50] = {};
  const std::int32_t status_values[] = {0, 1, -7, 123456};
  for (std::int32_t status : status_values) {
    std::memcpy(bytes + 0, &status, 4);
    const double d = -1234.5678901234;
    std::memcpy(bytes + 4, &d, 8);
    const float f = 0.1f;
    std::memcpy(bytes + 12, &f, 4);
    std::memcpy(bytes + 16, &status, 4);
    const std::int32_t t1 = INT32_MIN, t2 = INT32_MAX;
    std::memcpy(bytes + 20, &t1, 4);
    std::memcpy(bytes + 24, &t2, 4);
    const std::int16_t s = -32768;
    std::memcpy(bytes + 28, &s, 2);
    const std::uint8_t text[8] = {'A', 0, 0x07, 0, 0x3B, 0xD8, 'z', 0};  // a bell and an unpaired surrogate
    std::memcpy(bytes + 30, text, 8);
    const std::int32_t version[3] = {1, -2, 3};
    std::memcpy(bytes + 38, version, 12);
    for (const Row& row : kRows) {
      ASSERT_TRUE(row.split) << row.format;
      Row generic = row;
      generic.split = false;
      // Every message length, so every field in turn lies past the end.
      for (std::size_t size = 0; size <= sizeof bytes; ++size) {
        const std::span<const std::uint8_t> message(bytes, size);
        bool split_truncated = false, generic_truncated = false;
        const std::string split_text = Print(row, message, 0, 42, &split_truncated);
        const std::string generic_text = Print(generic, message, 0, 42, &generic_truncated);
        EXPECT_EQ(split_text, generic_text) << row.format << " size " << size;
        EXPECT_EQ(split_truncated, generic_truncated) << row.format << " size " << size;
      }
    }
  }
}

// Checked by the compiler: this file does not compile when they fail.

// Formats that cannot be split are left to the generic path.
static_assert(!Split(Row{{}, "100%% %d\n", {I32(0, "A")}, 1, Gate::Default}).split);
static_assert(!Split(Row{{}, "%d %d\n", {I32(0, "A")}, 1, Gate::Default}).split);
static_assert(!Split(Row{{}, "%.123f\n", {F64(0, "A")}, 1, Gate::Default}).split);
static_assert(Split(Row{{}, "%d\n", {I32(0, "A")}, 1, Gate::Default}).split);
constexpr Row kTwoConversions = Line("x=%ld y=%.8f\n", {I32(0, "X"), F64(4, "Y")});
static_assert(kTwoConversions.split && kTwoConversions.conversion_begin[0] == 2 &&
              kTwoConversions.conversion_end[0] == 5 && kTwoConversions.precision[0] == 6 &&
              kTwoConversions.conversion_begin[1] == 8 && kTwoConversions.conversion_end[1] == 12 &&
              kTwoConversions.precision[1] == 8);

// Split rows know how each value is written and the room of the line.
constexpr Row kKinds = Line("%d %s %ld %f\n", {RecordIndex(), Enum(0, kMeasStatus, "S"), I16(4, "B"), F32(6, "D")});
static_assert(kKinds.split && kKinds.kind[0] == ArgKind::Index && kKinds.kind[1] == ArgKind::Name &&
              kKinds.kind[2] == ArgKind::Int && kKinds.kind[3] == ArgKind::Real32);
static_assert(kKinds.room == 32 + kKinds.format.size() + 1 + kIntRoom + kNameRoom + kIntRoom + kFixedRoom);
// A named value printed as its number, a real, a text and a version.
constexpr Row kOthers = Line("%ld %f %s %s\n", {Enum(0, kMeasStatus, "S"), F64(4, "C"), Text(12, 2, "E"), Version(16, "V")});
static_assert(kOthers.split && kOthers.kind[0] == ArgKind::Int && kOthers.kind[1] == ArgKind::Real &&
              kOthers.kind[2] == ArgKind::Appended && kOthers.kind[3] == ArgKind::Appended);
static_assert(Field("Label", F64(0), "%.10f").room == 32 + 5 + 5 + 1 + kFixedRoom);

}  // namespace
}  // namespace kesto
