// Coordinate frames and regions: station orientation, transformation parameters,
// box and sphere regions and the coordinate system type.
//
// Every message comes in a Set/Get pair: the Set command carries the values
// from offset 12 and its answer only the status; the Get answer carries the
// same values in the same order behind the 16-byte answer head, so the two
// share one payload table. Every message of the group, in both directions,
// ends with one extra blank line.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

constexpr Name kCoordinateSystemTypeNames[] = {
    {0, "RHR"}, {1, "LHRX"}, {2, "LHRY"}, {3, "LHRZ"}, {4, "CCW"}, {5, "CCC"}, {6, "SCW"}, {7, "SCC"},
};

constexpr Vocabulary kCoordinateSystemType = Table("CoordinateSystemType", kCoordinateSystemTypeNames);


constexpr Row kStationOrientation[] = {
    Field("Val1", F64(0), "%f"),  Field("Val2", F64(8), "%f"),  Field("Val3", F64(16), "%f"),
    Field("Rot1", F64(24), "%f"), Field("Rot2", F64(32), "%f"), Field("Rot3", F64(40), "%f"),
};

constexpr Row kTransformation[] = {
    Field("Val1", F64(0), "%f"),  Field("Val2", F64(8), "%f"),  Field("Val3", F64(16), "%f"),
    Field("Rot1", F64(24), "%f"), Field("Rot2", F64(32), "%f"), Field("Rot3", F64(40), "%f"),
    Field("Scale", F64(48), "%f"),
};

constexpr Row kBoxRegion[] = {
    Field("P1Val1", F64(0), "%f"),  Field("P1Val2", F64(8), "%f"),  Field("P1Val3", F64(16), "%f"),
    Field("P2Val1", F64(24), "%f"), Field("P2Val2", F64(32), "%f"), Field("P2Val3", F64(40), "%f"),
};

constexpr Row kSphereRegion[] = {
    Field("Val1", F64(0), "%f"),
    Field("Val2", F64(8), "%f"),
    Field("Val3", F64(16), "%f"),
    Field("Radius", F64(24), "%f"),
};

constexpr Row kCoordinateSystem[] = {Field("CoordinateSystem Type", Enum(0, kCoordinateSystemType, "CoordinateSystemType"), "%s")};

// A Set command prints its values; its answer only the status.
constexpr CommandRule SetRule(std::int32_t id, std::string_view name, std::span<const Row> values) {
  return {.id = id, .name = name, .command = {.rows = values, .blank_line = true}, .answer = {.blank_line = true}};
}
// A Get command has no parameters; its answer prints the values.
constexpr CommandRule GetRule(std::int32_t id, std::string_view name, std::span<const Row> values) {
  return {.id = id, .name = name, .command = {.blank_line = true}, .answer = {.rows = values, .blank_line = true}};
}

constexpr CommandRule kRules[] = {
    SetRule(12, "SetStationOrientationParams", kStationOrientation),
    GetRule(13, "GetStationOrientationParams", kStationOrientation),
    SetRule(14, "SetTransformationParams", kTransformation),
    GetRule(15, "GetTransformationParams", kTransformation),
    SetRule(16, "SetBoxRegionParams", kBoxRegion),
    GetRule(17, "GetBoxRegionParams", kBoxRegion),
    SetRule(18, "SetSphereRegionParams", kSphereRegion),
    GetRule(19, "GetSphereRegionParams", kSphereRegion),
    WithSessionState(SetRule(26, "SetCoordinateSystemType", kCoordinateSystem)),
    WithSessionState(GetRule(27, "GetCoordinateSystemType", kCoordinateSystem)),
};
static_assert(Checked(kRules));

}  // namespace

std::span<const CommandRule> CoordinateFrameCommands() { return kRules; }

}  // namespace kesto
