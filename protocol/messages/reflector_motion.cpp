// Reflectors, motion and pointing: reflector lists, starting and stopping a
// measurement, positioning, pointing the laser and searching for the target.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

// The four positions of the inclination sensor calibration. The tracker tools
// print any other value as the bare word, without its number.
constexpr Name kClinoPositionNames[] = {
    {0, "Pos1"},
    {1, "Pos2"},
    {2, "Pos3"},
    {3, "Pos4"},
};

constexpr Vocabulary kClinoPosition = TableOrText("ClinoPosition", kClinoPositionNames);

// ---- Command parameter and answer value lines -------------------------------

constexpr Row kReflectorId[] = {
    Field("ReflectorId", I32(0), "%d").With(Gate::Always),
};


// One reflector of the list per answer, with the size of the whole list.
constexpr Row kGetReflectorsAnswer[] = {
    Field("TotalReflectors", I32(0), "%ld"),
    Field("InternalReflectorId", I32(4), "%ld"),
    Field("TargetType", Enum(8, kTargetType), "%s"),
    Field("SurfaceOffset", F64(12), "%f"),
    Field("ReflectorName", Text(20, 32), "%s"),
};

constexpr Row kGoPositionCommand[] = {
    Field("Val1", F64(0), "%f"),
    Field("Val2", F64(8), "%f"),
    Field("Val3", F64(16), "%f"),
    Field("UseADM", Enum(24, kBoolean), "%s"),
};

constexpr Row kGoPositionHvdCommand[] = {
    Field("HzAngle", F64(0), "%f"),
    Field("VtAngle", F64(8), "%f"),
    Field("Distance", F64(16), "%f"),
    Field("UseADM", Enum(24, kBoolean), "%s"),
};

constexpr Row kPositionRelativeHvCommand[] = {
    Field("HzVal", F64(0), "%f"),
    Field("VtVal", F64(8), "%f"),
};

// PointLaser and GoAndMeasure: a position in the current coordinate system.
constexpr Row kPositionCommand[] = {
    Field("Val1", F64(0), "%f"),
    Field("Val2", F64(8), "%f"),
    Field("Val3", F64(16), "%f"),
};

constexpr Row kPointLaserHvdCommand[] = {
    Field("HzAngle", F64(0), "%f"),
    Field("VtAngle", F64(8), "%f"),
    Field("Distance", F64(16), "%f"),
};

constexpr Row kMoveHvCommand[] = {
    Field("HzSpeed", I32(0), "%ld"),
    Field("VtSpeed", I32(4), "%ld"),
};

constexpr Row kGoClinoPositionCommand[] = {
    Field("Clino Position", Enum(0, kClinoPosition, "ClinoPosition"), "%s"),
};

constexpr Row kFindReflectorCommand[] = {
    Field("AproxDistance", F64(0), "%f"),
};

constexpr Row kLookForTargetCommand[] = {
    Field("Val1", F64(0), "%f"),
    Field("Val2", F64(8), "%f"),
    Field("Val3", F64(16), "%f"),
    Field("SearchRadius", F64(24), "%f"),
};

// The direction the head points at: LookForTarget shows it at every detail
// level, GetDirection at HIGH only (the side's gate decides).
constexpr Row kDirectionAnswer[] = {
    Field("HzAngle", F64(0), "%f"),
    Field("VtAngle", F64(8), "%f"),
};

constexpr Row kOrientToGravityAnswer[] = {
    Field("Omega", F64(0), "%f"),
    Field("Phi", F64(8), "%f"),
};

// A message that ends with one more line end, in both directions.
constexpr CommandSide Blank(std::span<const Row> rows = {}, Gate gate = Gate::High) {
  return CommandSide{.rows = rows, .gate = gate, .blank_line = true};
}

constexpr CommandRule kRules[] = {
    {.id = 40, .name = "SetReflector", .command = {.rows = kReflectorId}},
    {.id = 41, .name = "GetReflector", .answer = {.rows = kReflectorId}},
    {.id = 42, .name = "GetReflectors", .command = Blank(), .answer = Blank(kGetReflectorsAnswer)},
    {.id = 49, .name = "StartMeasurement"},
    {.id = 51, .name = "StartClinoMeasurement"},
    {.id = 52, .name = "StopMeasurement"},
    {.id = 53, .name = "ChangeFace"},
    {.id = 54, .name = "GoBirdBath"},
    {.id = 55, .name = "GoPosition", .command = Blank(kGoPositionCommand), .answer = Blank()},
    {.id = 56, .name = "GoPositionHVD", .command = Blank(kGoPositionHvdCommand), .answer = Blank()},
    {.id = 57, .name = "PositionRelativeHV", .command = Blank(kPositionRelativeHvCommand), .answer = Blank()},
    {.id = 58, .name = "PointLaser", .command = Blank(kPositionCommand), .answer = Blank()},
    {.id = 59, .name = "PointLaserHVD", .command = Blank(kPointLaserHvdCommand), .answer = Blank()},
    {.id = 60, .name = "MoveHV", .command = Blank(kMoveHvCommand), .answer = Blank()},
    {.id = 61, .name = "GoClinoPosition", .command = Blank(kGoClinoPositionCommand), .answer = Blank()},
    {.id = 62, .name = "GoLastMeasuredPoint", .command = Blank(), .answer = Blank()},
    {.id = 63, .name = "FindReflector", .command = Blank(kFindReflectorCommand), .answer = Blank()},
    {.id = 64, .name = "Unknown", .form = CommandForm::PlainLine},
    {.id = 65,
     .name = "LookForTarget",
     .command = Blank(kLookForTargetCommand),
     .answer = Blank(kDirectionAnswer, Gate::Always)},
    {.id = 66, .name = "GetDirection", .command = Blank(), .answer = Blank(kDirectionAnswer)},
    {.id = 67, .name = "OrientToGravity", .answer = {.rows = kOrientToGravityAnswer, .gate = Gate::Always}},
    {.id = 135, .name = "GoAndMeasure", .command = Blank(kPositionCommand), .answer = Blank()},
};
static_assert(Checked(kRules));

}  // namespace

std::span<const CommandRule> ReflectorMotionCommands() { return kRules; }

}  // namespace kesto
