// Coordinate frames and regions: station orientation, transformation parameters,
// box and sphere regions and the coordinate system type.
//
// Every message comes in a Set/Get pair: the Set command carries the values
// from offset 12 and its answer only the status; the Get answer carries the
// same values in the same order behind the 16-byte answer head, so each field
// sits 4 bytes further on. Every message of the group, in both directions,
// ends with one extra blank line.
#include <algorithm>

#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

constexpr Name kCoordinateSystemTypeNames[] = {
    {0, "RHR"}, {1, "LHRX"}, {2, "LHRY"}, {3, "LHRZ"}, {4, "CCW"}, {5, "CCC"}, {6, "SCW"}, {7, "SCC"},
};
// The lookup is a binary search: the table must be in value order.
static_assert(std::ranges::is_sorted(kCoordinateSystemTypeNames, {}, &Name::value));

void AppendCoordinateSystemType(TextBuffer& out, std::int32_t v) {
  AppendName(out, kCoordinateSystemTypeNames, v, "Unknown ");
}

// Set command (values from 12) and Get answer (from 16) of one layout.
constexpr std::uint16_t kCmd = 12;
constexpr std::uint16_t kAns = 16;

template <std::uint16_t B>
constexpr Row kStationOrientation[] = {
    Field("Val1", F64(B + 0), "%f"),  Field("Val2", F64(B + 8), "%f"),  Field("Val3", F64(B + 16), "%f"),
    Field("Rot1", F64(B + 24), "%f"), Field("Rot2", F64(B + 32), "%f"), Field("Rot3", F64(B + 40), "%f"),
};

template <std::uint16_t B>
constexpr Row kTransformation[] = {
    Field("Val1", F64(B + 0), "%f"),  Field("Val2", F64(B + 8), "%f"),  Field("Val3", F64(B + 16), "%f"),
    Field("Rot1", F64(B + 24), "%f"), Field("Rot2", F64(B + 32), "%f"), Field("Rot3", F64(B + 40), "%f"),
    Field("Scale", F64(B + 48), "%f"),
};

template <std::uint16_t B>
constexpr Row kBoxRegion[] = {
    Field("P1Val1", F64(B + 0), "%f"),  Field("P1Val2", F64(B + 8), "%f"),  Field("P1Val3", F64(B + 16), "%f"),
    Field("P2Val1", F64(B + 24), "%f"), Field("P2Val2", F64(B + 32), "%f"), Field("P2Val3", F64(B + 40), "%f"),
};

template <std::uint16_t B>
constexpr Row kSphereRegion[] = {
    Field("Val1", F64(B + 0), "%f"),
    Field("Val2", F64(B + 8), "%f"),
    Field("Val3", F64(B + 16), "%f"),
    Field("Radius", F64(B + 24), "%f"),
};

template <std::uint16_t B>
constexpr Row kCoordinateSystem[] = {Field("CoordinateSystem Type", Enum(B, AppendCoordinateSystemType), "%s")};

// A Set command prints its values; its answer only the status.
constexpr CommandRule SetRule(std::int32_t id, std::string_view name, std::span<const Row> values) {
  return {.id = id, .name = name, .command = {.rows = values, .blank_line = true}, .answer = {.blank_line = true}};
}
// A Get command has no parameters; its answer prints the values.
constexpr CommandRule GetRule(std::int32_t id, std::string_view name, std::span<const Row> values) {
  return {.id = id, .name = name, .command = {.blank_line = true}, .answer = {.rows = values, .blank_line = true}};
}

constexpr CommandRule kRules[] = {
    SetRule(12, "SetStationOrientationParams", kStationOrientation<kCmd>),
    GetRule(13, "GetStationOrientationParams", kStationOrientation<kAns>),
    SetRule(14, "SetTransformationParams", kTransformation<kCmd>),
    GetRule(15, "GetTransformationParams", kTransformation<kAns>),
    SetRule(16, "SetBoxRegionParams", kBoxRegion<kCmd>),
    GetRule(17, "GetBoxRegionParams", kBoxRegion<kAns>),
    SetRule(18, "SetSphereRegionParams", kSphereRegion<kCmd>),
    GetRule(19, "GetSphereRegionParams", kSphereRegion<kAns>),
    SetRule(26, "SetCoordinateSystemType", kCoordinateSystem<kCmd>),
    GetRule(27, "GetCoordinateSystemType", kCoordinateSystem<kAns>),
};

}  // namespace

std::span<const CommandRule> CoordinateFrameCommands() { return kRules; }

}  // namespace kesto
