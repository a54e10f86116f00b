// Measurement modes and search configuration: the mode, each mode's parameters,
// search, distance-meter and system settings.
//
// Every message comes in a Set/Get pair: the Set command carries the values
// from offset 12 and its answer only the status; the Get answer carries the
// same values in the same order behind the 16-byte answer head, so each field
// sits 4 bytes further on. Flags (UseADM, UseRegion, FixRadius and the system
// settings) are shown as the numbers the server sent. Every message of the
// group, in both directions, ends with one extra blank line.
#include <algorithm>

#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

constexpr Name kRegionTypeNames[] = {{0, "Sphere"}, {1, "Box"}};
// The lookup is a binary search: the table must be in value order.
static_assert(std::ranges::is_sorted(kRegionTypeNames, {}, &Name::value));

void AppendRegionType(TextBuffer& out, std::int32_t v) { AppendName(out, kRegionTypeNames, v, "Unknown "); }

// Set command (values from 12) and Get answer (from 16) of one layout.
constexpr std::uint16_t kCmd = 12;
constexpr std::uint16_t kAns = 16;

template <std::uint16_t B>
constexpr Row kMeasurementMode[] = {Field("Measurement Mode", Enum(B, AppendMeasurementMode), "%s")};

template <std::uint16_t B>
constexpr Row kStationaryMode[] = {
    Field("MeasTime", I32(B + 0), "%ld"),
    Field("UseADM", I32(B + 4), "%ld"),
};

template <std::uint16_t B>
constexpr Row kContinuousTimeMode[] = {
    Field("TimeSeparation", I32(B + 0), "%ld"),
    Field("NumberOfPoints", I32(B + 4), "%ld"),
    Field("UseRegion", I32(B + 8), "%ld"),
    Field("RegionType", Enum(B + 12, AppendRegionType), "%s"),
};

template <std::uint16_t B>
constexpr Row kContinuousDistanceMode[] = {
    Field("SpatialDistance", F64(B + 0), "%f"),
    Field("NumberOfPoints", I32(B + 8), "%ld"),
    Field("UseRegion", I32(B + 12), "%ld"),
    Field("RegionType", Enum(B + 16, AppendRegionType), "%s"),
};

// The sphere-centre and circle-centre modes share one layout.
template <std::uint16_t B>
constexpr Row kCenterMode[] = {
    Field("SpatialDistance", F64(B + 0), "%f"),
    Field("NumberOfPoints", I32(B + 8), "%ld"),
    Field("FixRadius", I32(B + 12), "%ld"),
    Field("Radius", F64(B + 16), "%f"),
};

template <std::uint16_t B>
constexpr Row kGridMode[] = {
    Field("Val1", F64(B + 0), "%f"),
    Field("Val2", F64(B + 8), "%f"),
    Field("Val3", F64(B + 16), "%f"),
    Field("NumberOfPoints", I32(B + 24), "%ld"),
    Field("UseRegion", I32(B + 28), "%ld"),
    Field("RegionType", Enum(B + 32, AppendRegionType), "%s"),
};

template <std::uint16_t B>
constexpr Row kSearch[] = {
    Field("SearchRadius", F64(B + 0), "%f"),
    Field("TimeOut", I32(B + 8), "%ld"),
};

template <std::uint16_t B>
constexpr Row kAdm[] = {
    Field("TargetStabilityTolerance", F64(B + 0), "%f"),
    Field("RetryTimeFrame", I32(B + 8), "%ld"),
    Field("NumberOfRetrys", I32(B + 12), "%ld"),
};

template <std::uint16_t B>
constexpr Row kSystemSettings[] = {
    Field("WeatherMonitorStatus", Enum(B + 0, AppendWeatherMonitorStatus), "%s"),
    Field("ApplyTransformationParams", I32(B + 4), "%ld"),
    Field("ApplyStationOriParams", I32(B + 8), "%ld"),
    Field("KeepLastPosition", I32(B + 12), "%ld"),
    Field("SendUnsolicitedMessages", I32(B + 16), "%ld"),
    Field("SendReflectorPositionData", I32(B + 20), "%ld"),
    Field("TryMeasurementMode", I32(B + 24), "%ld"),
    Field("HasClino", I32(B + 28), "%ld"),
    Field("HasVideoCamera", I32(B + 32), "%ld"),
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
    SetRule(24, "SetMeasurementMode", kMeasurementMode<kCmd>),
    GetRule(25, "GetMeasurementMode", kMeasurementMode<kAns>),
    SetRule(28, "SetStationaryModeParams", kStationaryMode<kCmd>),
    GetRule(29, "GetStationaryModeParams", kStationaryMode<kAns>),
    SetRule(30, "SetContinuousTimeModeParams", kContinuousTimeMode<kCmd>),
    GetRule(31, "GetContinuousTimeModeParams", kContinuousTimeMode<kAns>),
    SetRule(32, "SetContinuousDistanceModeParams", kContinuousDistanceMode<kCmd>),
    GetRule(33, "GetContinuousDistanceModeParams", kContinuousDistanceMode<kAns>),
    SetRule(34, "SetSphereCenterModeParams", kCenterMode<kCmd>),
    GetRule(35, "GetSphereCenterModeParams", kCenterMode<kAns>),
    SetRule(36, "SetCircleCenterModeParams", kCenterMode<kCmd>),
    GetRule(37, "GetCircleCenterModeParams", kCenterMode<kAns>),
    SetRule(38, "SetGridModeParams", kGridMode<kCmd>),
    GetRule(39, "GetGridModeParams", kGridMode<kAns>),
    SetRule(43, "SetSearchParams", kSearch<kCmd>),
    GetRule(44, "GetSearchParams", kSearch<kAns>),
    SetRule(45, "SetAdmParams", kAdm<kCmd>),
    GetRule(46, "GetAdmParams", kAdm<kAns>),
    SetRule(47, "SetSystemSettings", kSystemSettings<kCmd>),
    GetRule(48, "GetSystemSettings", kSystemSettings<kAns>),
};

}  // namespace

std::span<const CommandRule> MeasurementModeCommands() { return kRules; }

}  // namespace kesto
