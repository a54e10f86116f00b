// Service and internal commands: compensation mode, data reload, raw measurement
// starts, accuracy model, tip assembly data and service queries.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

constexpr CommandRule kRules[] = {
    {.id = 134, .name = "RestoreStartupConditions", .answer = {.status = StatusLine::None}},
    {.id = 139,
     .name = "GetMeteoStationInfo",
     .command = {.header = "[C] GetMeteoStationInfo     \n"},
     .answer = {.header = "[A] GetMeteoStationInfo    \n"}},
    {.id = 140,
     .name = "GetCompactInfo",
     .command = {.header = "[C] GetCompactInfo            \n"},
     .answer = {.header = "[A] GetCompactInfo            \n"}},
    {.id = 141,
     .name = "CallATRCompensation",
     .command = {.header = "[C] CallATRCompensation     \n"},
     .answer = {.header = "[A] CallATRCompensation     \n"}},
    {.id = 142, .name = "GetSystemSoftwareVersion"},
    {.id = 143,
     .name = "CallInclSensorComp",
     .command = {.header = "[C] CallInclSensorComp     \n"},
     .answer = {.header = "[A] CallInclSensorComp      \n"}},
    {.id = 1000, .name = "SetCompensationMode"},
    {.id = 1001, .name = "GetCompensationMode"},
    {.id = 1002, .name = "SetCompensationParamsSet"},
    {.id = 1003, .name = "GetCompensationParamsSet"},
    {.id = 1004, .name = "GetReflectors2"},
    {.id = 1005, .name = "ReloadData"},
    {.id = 1006, .name = "StartRawAdmMeasurement"},
    {.id = 1007, .name = "StartRawSingleMeasurement"},
    {.id = 1008, .name = "StartRawMultiMeasurement"},
    {.id = 1009, .name = "StartRaw6DMultiMeasurement"},
    {.id = 1010, .name = "GetTrackerAccuracyModelParameters"},
    {.id = 1011, .name = "StartAtrMeasurement"},
    {.id = 2000, .name = "WriteTipAssemblyDataToProbeDevice"},
    {.id = 2001, .name = "ImportDataFromProbeDevice", .form = CommandForm::ConsoleLine},
    {.id = 2002, .name = "ExportDataToProbeDevice", .form = CommandForm::ConsoleLine},
    {.id = 5000, .name = "StartRawContinuousProbeMeasurement"},
};

}  // namespace

std::span<const CommandRule> ServiceCommands() { return kRules; }

}  // namespace kesto
