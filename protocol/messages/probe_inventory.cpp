// Probe, tip adapter and camera inventory and their compensations.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

constexpr CommandRule kRules[] = {
    {.id = 99, .name = "GetCameras"},
    {.id = 100, .name = "GetCamera"},
    {.id = 103, .name = "GetProbes"},
    {.id = 104, .name = "GetProbe"},
    {.id = 105, .name = "GetTipAdapters"},
    {.id = 106, .name = "GetTipAdapter"},
    {.id = 107, .name = "GetOptorToTrackerCompensations"},
    {.id = 108, .name = "GetOptorToTrackerCompensation"},
    {.id = 109, .name = "SetOptorToTrackerCompensation"},
    {.id = 110, .name = "GetProbeCompensations"},
    {.id = 111, .name = "GetProbeCompensation"},
    {.id = 112, .name = "SetProbeCompensation"},
    {.id = 113, .name = "GetTipToProbeCompensations"},
    {.id = 114, .name = "GetTipToProbeCompensation"},
    {.id = 136, .name = "GetTipToProbeCompensations2"},
    {.id = 137, .name = "SetTipAdapter"},
};

}  // namespace

std::span<const CommandRule> ProbeInventoryCommands() { return kRules; }

}  // namespace kesto
