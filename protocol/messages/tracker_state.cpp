// Tracker state, units and environment: shutting the server down, the status queries,
// temperature range, units, the parameterless tracker actions, the laser and the
// environment and refraction parameters.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

constexpr CommandRule kRules[] = {
    {.id = 0, .name = "ExitApplication", .form = CommandForm::CommandAlways},
    {.id = 1, .name = "GetSystemStatus"},
    {.id = 2, .name = "GetTrackerStatus"},
    {.id = 3, .name = "SetTemperatureRange"},
    {.id = 4, .name = "GetTemperatureRange"},
    {.id = 5, .name = "SetUnits"},
    {.id = 6, .name = "GetUnits"},
    {.id = 7, .name = "Initialize"},
    {.id = 8, .name = "ReleaseMotors"},
    {.id = 9, .name = "ActivateCameraView"},
    {.id = 10, .name = "Park"},
    {.id = 11, .name = "SwitchLaser"},
    {.id = 20, .name = "SetEnvironmentParams"},
    {.id = 21, .name = "GetEnvironmentParams"},
    {.id = 22, .name = "SetRefractionParams"},
    {.id = 23, .name = "GetRefractionParams"},
};

}  // namespace

std::span<const CommandRule> TrackerStateCommands() { return kRules; }

}  // namespace kesto
