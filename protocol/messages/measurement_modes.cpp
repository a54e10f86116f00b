// Measurement modes and search configuration: the mode, each mode's parameters,
// search, distance-meter and system settings.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

constexpr CommandRule kRules[] = {
    {.id = 24, .name = "SetMeasurementMode"},
    {.id = 25, .name = "GetMeasurementMode"},
    {.id = 28, .name = "SetStationaryModeParams"},
    {.id = 29, .name = "GetStationaryModeParams"},
    {.id = 30, .name = "SetContinuousTimeModeParams"},
    {.id = 31, .name = "GetContinuousTimeModeParams"},
    {.id = 32, .name = "SetContinuousDistanceModeParams"},
    {.id = 33, .name = "GetContinuousDistanceModeParams"},
    {.id = 34, .name = "SetSphereCenterModeParams"},
    {.id = 35, .name = "GetSphereCenterModeParams"},
    {.id = 36, .name = "SetCircleCenterModeParams"},
    {.id = 37, .name = "GetCircleCenterModeParams"},
    {.id = 38, .name = "SetGridModeParams"},
    {.id = 39, .name = "GetGridModeParams"},
    {.id = 43, .name = "SetSearchParams"},
    {.id = 44, .name = "GetSearchParams"},
    {.id = 45, .name = "SetAdmParams"},
    {.id = 46, .name = "GetAdmParams"},
    {.id = 47, .name = "SetSystemSettings"},
    {.id = 48, .name = "GetSystemSettings"},
};

}  // namespace

std::span<const CommandRule> MeasurementModeCommands() { return kRules; }

}  // namespace kesto
