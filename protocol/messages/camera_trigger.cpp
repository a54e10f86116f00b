// Camera, statistics, trigger and timers.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

constexpr CommandRule kRules[] = {
    {.id = 80, .name = "SetStatisticMode"},
    {.id = 81, .name = "GetStatisticMode", .answer = {.status = StatusLine::None}},
    {.id = 82, .name = "GetStillImage", .form = CommandForm::PlainLine},
    {.id = 83, .name = "SetCameraParams"},
    {.id = 84, .name = "GetCameraParams"},
    {.id = 87, .name = "CheckBirdBath"},
    {.id = 92, .name = "SetLaserOnTimer"},
    {.id = 93, .name = "GetLaserOnTimer"},
    {.id = 94, .name = "ConvertDisplayCoordinates", .answer = {.status = StatusLine::High}},
    {.id = 95, .name = "GoBirdBath2"},
    {.id = 96, .name = "SetTriggerSource"},
    {.id = 97, .name = "GetTriggerSource"},
    {.id = 98, .name = "GetFace"},
    {.id = 101, .name = "SetMeasurementCameraMode"},
    {.id = 102, .name = "GetMeasurementCameraMode"},
    {.id = 115, .name = "SetExternTriggerParams"},
    {.id = 116, .name = "GetExternTriggerParams"},
};

}  // namespace

std::span<const CommandRule> CameraTriggerCommands() { return kRules; }

}  // namespace kesto
