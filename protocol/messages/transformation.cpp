// Transformation and compensation: point lists, transformation input and results,
// drive points and compensation lists.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

// How a solved transformation is applied. The tracker tools print any other
// value as the bare word, without its number.
constexpr Name kTransformationResultTypeNames[] = {
    {0, "AsTransformation"},
    {1, "AsOrientation"},
};

constexpr Vocabulary kTransformationResultType = TableOrText("TransformationResultType", kTransformationResultTypeNames);

// ---- Command parameter and answer value lines -------------------------------

// A nominal or actual point with its standard deviations and covariances.
constexpr Row kAddPointCommand[] = {
    Field("Val1", F64(0), "%f"),    Field("Val2", F64(8), "%f"),    Field("Val3", F64(16), "%f"),
    Field("Std1", F64(24), "%f"),    Field("Std2", F64(32), "%f"),    Field("Std3", F64(40), "%f"),
    Field("Covar12", F64(48), "%f"), Field("Covar13", F64(56), "%f"), Field("Covar23", F64(64), "%f"),
};

// The seven transformation parameters and their standard deviations, from
// payload offset `at` on. The Set command and the Get answer carry the same
// record; CallTransformation returns it without the result type.
constexpr std::array<Row, 14> TransformationValues(std::uint16_t at) {
  return {{
      Field("TransVal1", F64(at + 0), "%f"),
      Field("TransVal2", F64(at + 8), "%f"),
      Field("TransVal3", F64(at + 16), "%f"),
      Field("RotVal1", F64(at + 24), "%f"),
      Field("RotVal2", F64(at + 32), "%f"),
      Field("RotVal3", F64(at + 40), "%f"),
      Field("Scale", F64(at + 48), "%f"),
      Field("TransStdVal1", F64(at + 56), "%f"),
      Field("TransStdVal2", F64(at + 64), "%f"),
      Field("TransStdVal3", F64(at + 72), "%f"),
      Field("RotStdVal1", F64(at + 80), "%f"),
      Field("RotStdVal2", F64(at + 88), "%f"),
      Field("RotStdVal3", F64(at + 96), "%f"),
      Field("ScaleStd", F64(at + 104), "%f"),
  }};
}

// The result type at `at`, then the transformation values.
constexpr std::array<Row, 15> TransformationInput(std::uint16_t at) {
  std::array<Row, 15> rows{};
  rows[0] = Field("Result Type", Enum(at, kTransformationResultType, "ResultType"), "%s");
  const std::array<Row, 14> values = TransformationValues(static_cast<std::uint16_t>(at + 4));
  for (std::size_t i = 0; i < values.size(); ++i) rows[i + 1] = values[i];
  return rows;
}

constexpr std::array<Row, 15> kTransformationInput = TransformationInput(0);

// The solved transformation and three quality figures of the fit.
constexpr std::array<Row, 17> CallTransformationAnswer() {
  std::array<Row, 17> rows{};
  const std::array<Row, 14> values = TransformationValues(0);
  for (std::size_t i = 0; i < values.size(); ++i) rows[i] = values[i];
  rows[14] = Field("RMS", F64(112), "%f");
  rows[15] = Field("MaxDev", F64(120), "%f");
  rows[16] = Field("VarianceFactor", F64(128), "%f");
  return rows;
}
constexpr std::array<Row, 17> kCallTransformationAnswer = CallTransformationAnswer();

// One transformed point per answer, with the number of points in the list.
constexpr Row kGetTransformedPointsAnswer[] = {
    Field("TotalPoints", I32(0), "%ld"),
    Field("Val1", F64(4), "%f"),
    Field("Val2", F64(12), "%f"),
    Field("Val3", F64(20), "%f"),
    Field("Std1", F64(28), "%f"),
    Field("Std2", F64(36), "%f"),
    Field("Std3", F64(44), "%f"),
    Field("StdTotal", F64(52), "%f"),
    Field("Covar12", F64(60), "%f"),
    Field("Covar13", F64(68), "%f"),
    Field("Covar23", F64(76), "%f"),
    Field("ResidualVal1", F64(84), "%f"),
    Field("ResidualVal2", F64(92), "%f"),
    Field("ResidualVal3", F64(100), "%f"),
};

constexpr Row kAddDrivePointCommand[] = {
    Field("InternalReflectorId", I32(0), "%ld"),
    Field("Val1", F64(4), "%f"),
    Field("Val2", F64(12), "%f"),
    Field("Val3", F64(20), "%f"),
};

constexpr Row kCallIntermediateCompensationAnswer[] = {
    Field("TotalRMS", F64(0), "%f"),
    Field("MaxDev", F64(8), "%f"),
    Field("WarningFlags", I32(16), "%ld"),
};

constexpr Row kCompensationId[] = {
    Field("CompensationId", I32(0), "%d").With(Gate::Always),
};


// One compensation record per answer, with the number of compensations.
constexpr Row kGetCompensationsAnswer[] = {
    Field("TotalCompensations", I32(0), "%ld"),
    Field("InternalCompensationId", I32(4), "%ld"),
    Field("TrackerCompensationName", Text(8, 32), "%s"),
    Field("TrkCompensationComment", Text(72, 128), "%s"),
    Field("ADMCompensationName", Text(328, 32), "%s"),
    Field("MeasurementCameraMounted", Enum(392, kBoolean), "%s"),
};

// The same record with a comment on the ADM compensation; the answer ends in
// 4 reserved bytes.
constexpr Row kGetCompensations2Answer[] = {
    Field("TotalCompensations", I32(0), "%ld"),
    Field("InternalCompensationId", I32(4), "%ld"),
    Field("TrackerCompensationName", Text(8, 32), "%s"),
    Field("TrkCompensationComment", Text(72, 128), "%s"),
    Field("ADMCompensationName", Text(328, 32), "%s"),
    Field("ADMCompensationComment", Text(392, 128), "%s"),
    Field("MeasurementCameraMounted", Enum(648, kBoolean), "%s"),
    Hidden(Reserved(652, 4)),
};
static_assert(RowsEnd(kGetCompensations2Answer, 16) == 672);

// A message that ends with one more line end, in both directions.
constexpr CommandSide Blank(std::span<const Row> rows = {}) { return CommandSide{.rows = rows, .blank_line = true}; }

constexpr CommandRule kRules[] = {
    {.id = 68, .name = "ClearTransformationNominalPointList"},
    {.id = 69, .name = "ClearTransformationActualPointList"},
    {.id = 70, .name = "AddTransformationNominalPoint", .command = Blank(kAddPointCommand), .answer = Blank()},
    {.id = 71, .name = "AddTransformationActualPoint", .command = Blank(kAddPointCommand), .answer = Blank()},
    {.id = 72,
     .name = "SetTransformationInputParams",
     .command = Blank(kTransformationInput),
     .answer = Blank()},
    {.id = 73,
     .name = "GetTransformationInputParams",
     .command = Blank(),
     .answer = Blank(kTransformationInput)},
    {.id = 74, .name = "CallTransformation", .command = Blank(), .answer = Blank(kCallTransformationAnswer)},
    {.id = 75, .name = "GetTransformedPoints", .command = Blank(), .answer = Blank(kGetTransformedPointsAnswer)},
    {.id = 76, .name = "ClearDrivePointList"},
    {.id = 77, .name = "AddDrivePoint", .command = Blank(kAddDrivePointCommand), .answer = Blank()},
    {.id = 78,
     .name = "CallIntermediateCompensation",
     .command = Blank(),
     .answer = Blank(kCallIntermediateCompensationAnswer)},
    {.id = 79, .name = "SetCompensation", .command = {.rows = kCompensationId}},
    {.id = 85, .name = "GetCompensation", .answer = {.rows = kCompensationId}},
    {.id = 86, .name = "GetCompensations", .command = Blank(), .answer = Blank(kGetCompensationsAnswer)},
    {.id = 123,
     .name = "GetCompensations2",
     .command = Blank(),
     .answer = {.rows = kGetCompensations2Answer, .blank_line = true}},
};
static_assert(Checked(kRules));

}  // namespace

std::span<const CommandRule> TransformationCommands() { return kRules; }

}  // namespace kesto
