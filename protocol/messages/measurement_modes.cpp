// Measurement modes and search configuration: the mode, each mode's parameters,
// search, distance-meter and system settings.
//
// Every message comes in a Set/Get pair: the Set command carries the values
// from offset 12 and its answer only the status; the Get answer carries the
// same values in the same order behind the 16-byte answer head, so the two
// share one payload table. Flags (UseADM, UseRegion, FixRadius and the system
// settings) are shown as the numbers the server sent. Every message of the
// group, in both directions, ends with one extra blank line.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

constexpr Name kRegionTypeNames[] = {{0, "Sphere"}, {1, "Box"}};

constexpr Vocabulary kRegionType = Table("RegionType", kRegionTypeNames);


constexpr Row kMeasurementModeValue[] = {Field("Measurement Mode", Enum(0, kMeasurementMode, "MeasurementMode"), "%s")};

constexpr Row kStationaryMode[] = {
    Field("MeasTime", I32(0), "%ld"),
    Field("UseADM", I32(4), "%ld"),
};

constexpr Row kContinuousTimeMode[] = {
    Field("TimeSeparation", I32(0), "%ld"),
    Field("NumberOfPoints", I32(4), "%ld"),
    Field("UseRegion", I32(8), "%ld"),
    Field("RegionType", Enum(12, kRegionType), "%s"),
};

constexpr Row kContinuousDistanceMode[] = {
    Field("SpatialDistance", F64(0), "%f"),
    Field("NumberOfPoints", I32(8), "%ld"),
    Field("UseRegion", I32(12), "%ld"),
    Field("RegionType", Enum(16, kRegionType), "%s"),
};

// The sphere-centre and circle-centre modes share one layout.
constexpr Row kCenterMode[] = {
    Field("SpatialDistance", F64(0), "%f"),
    Field("NumberOfPoints", I32(8), "%ld"),
    Field("FixRadius", I32(12), "%ld"),
    Field("Radius", F64(16), "%f"),
};

constexpr Row kGridMode[] = {
    Field("Val1", F64(0), "%f"),
    Field("Val2", F64(8), "%f"),
    Field("Val3", F64(16), "%f"),
    Field("NumberOfPoints", I32(24), "%ld"),
    Field("UseRegion", I32(28), "%ld"),
    Field("RegionType", Enum(32, kRegionType), "%s"),
};

constexpr Row kSearch[] = {
    Field("SearchRadius", F64(0), "%f"),
    Field("TimeOut", I32(8), "%ld"),
};

constexpr Row kAdm[] = {
    Field("TargetStabilityTolerance", F64(0), "%f"),
    Field("RetryTimeFrame", I32(8), "%ld"),
    Field("NumberOfRetrys", I32(12), "%ld"),
};

constexpr Row kSystemSettings[] = {
    Field("WeatherMonitorStatus", Enum(0, kWeatherMonitorStatus), "%s"),
    Field("ApplyTransformationParams", I32(4), "%ld"),
    Field("ApplyStationOriParams", I32(8), "%ld"),
    Field("KeepLastPosition", I32(12), "%ld"),
    Field("SendUnsolicitedMessages", I32(16), "%ld"),
    Field("SendReflectorPositionData", I32(20), "%ld"),
    Field("TryMeasurementMode", I32(24), "%ld"),
    Field("HasClino", I32(28), "%ld"),
    Field("HasVideoCamera", I32(32), "%ld"),
};

// A Set command prints its values; its answer only the status.
constexpr CommandRule SetRule(std::int32_t id, std::string_view name, std::span<const Row> values) {
  return {.id = id, .name = name, .command = {.rows = values, .blank_line = true}, .answer = {.blank_line = true}};
}
// A Get command has no parameters; its answer prints the values.
constexpr CommandRule GetRule(std::int32_t id, std::string_view name, std::span<const Row> values) {
  return {.id = id, .name = name, .command = {.blank_line = true}, .answer = {.rows = values, .blank_line = true}};
}

constexpr CommandRule kRules[] = {
    WithSessionState(SetRule(24, "SetMeasurementMode", kMeasurementModeValue)),
    WithSessionState(GetRule(25, "GetMeasurementMode", kMeasurementModeValue)),
    SetRule(28, "SetStationaryModeParams", kStationaryMode),
    GetRule(29, "GetStationaryModeParams", kStationaryMode),
    SetRule(30, "SetContinuousTimeModeParams", kContinuousTimeMode),
    GetRule(31, "GetContinuousTimeModeParams", kContinuousTimeMode),
    SetRule(32, "SetContinuousDistanceModeParams", kContinuousDistanceMode),
    GetRule(33, "GetContinuousDistanceModeParams", kContinuousDistanceMode),
    SetRule(34, "SetSphereCenterModeParams", kCenterMode),
    GetRule(35, "GetSphereCenterModeParams", kCenterMode),
    SetRule(36, "SetCircleCenterModeParams", kCenterMode),
    GetRule(37, "GetCircleCenterModeParams", kCenterMode),
    SetRule(38, "SetGridModeParams", kGridMode),
    GetRule(39, "GetGridModeParams", kGridMode),
    SetRule(43, "SetSearchParams", kSearch),
    GetRule(44, "GetSearchParams", kSearch),
    SetRule(45, "SetAdmParams", kAdm),
    GetRule(46, "GetAdmParams", kAdm),
    SetRule(47, "SetSystemSettings", kSystemSettings),
    GetRule(48, "GetSystemSettings", kSystemSettings),
};
static_assert(Checked(kRules));

}  // namespace

std::span<const CommandRule> MeasurementModeCommands() { return kRules; }

}  // namespace kesto
