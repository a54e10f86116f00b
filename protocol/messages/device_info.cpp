// Device information and system parameters.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

constexpr CommandRule kRules[] = {
    {.id = 88, .name = "GetTrackerDiagnostics"},
    {.id = 89, .name = "GetADMInfo"},
    {.id = 90, .name = "GetTPInfo"},
    {.id = 91, .name = "GetClinoInfo"},
    {.id = 117, .name = "GetErrorEllipsoid", .answer = {.status = StatusLine::High}},
    {.id = 118, .name = "GetMeasurementCameraInfo"},
    {.id = 119, .name = "GetMeasurementProbeInfo"},
    {.id = 120, .name = "SetLongSystemParam", .answer = {.header = "[A] SetLongSystemParamAnswer\n"}},
    {.id = 121, .name = "GetLongSystemParam", .answer = {.header = "[A] GetLongSystemParamAnswer\n"}},
    {.id = 122, .name = "GetMeasurementStatusInfo"},
    {.id = 124, .name = "GetCurrentPrismPosition"},
    {.id = 125, .name = "SetDoubleSystemParameter"},
    {.id = 126, .name = "GetDoubleSystemParameter"},
    {.id = 127, .name = "GetObjectTemperature"},
    {.id = 128, .name = "GetTriggerBoardInfo"},
    {.id = 129, .name = "GetOverviewCameraInfo"},
    {.id = 130, .name = "ClearCommandQueue"},
    {.id = 131, .name = "GetADMInfo2"},
    {.id = 132, .name = "GetTrackerInfo"},
    {.id = 133, .name = "GetClinoInfo2"},
    {.id = 138, .name = "GetATRInfo"},
};

}  // namespace

std::span<const CommandRule> DeviceInfoCommands() { return kRules; }

}  // namespace kesto
