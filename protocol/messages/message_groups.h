#pragma once
// The rule tables of every message group. Each group lives in its own unit
// under protocol/messages/; the decoder core gathers them into its dispatch.
#include <span>

#include "protocol/message_rules.h"
#include "protocol/registry_checks.h"

namespace kesto {

// Commands and answers (data type 0), by CommandId range.
std::span<const CommandRule> TrackerStateCommands();     // 0-11, 20-23
std::span<const CommandRule> CoordinateFrameCommands();  // 12-19, 26, 27
std::span<const CommandRule> MeasurementModeCommands();  // 24, 25, 28-39, 43-48
std::span<const CommandRule> ReflectorMotionCommands();  // 40-42, 49, 51-67, 135
std::span<const CommandRule> TransformationCommands();   // 68-79, 85, 86, 123
std::span<const CommandRule> CameraTriggerCommands();    // 80-84, 87, 92-98, 101, 102, 115, 116
std::span<const CommandRule> ProbeInventoryCommands();   // 99, 100, 103-114, 136, 137
std::span<const CommandRule> DeviceInfoCommands();       // 88-91, 117-122, 124-133, 138
std::span<const CommandRule> ServiceCommands();          // 134, 139-143, 1000-1011, 2000-2002, 5000

// Messages the server sends on its own, by DataType.
std::span<const ResultRule> MeasurementResults();       // 2, 4, 6, 7, 9, 11
std::span<const ResultRule> MultiMeasurementResults();  // 3, 5, 10
std::span<const ResultRule> RawMeasurementResults();    // 1000-1003, 2000, 5000
std::span<const ResultRule> StatusMessages();           // 1 (Error), 8 (system status change)

}  // namespace kesto
