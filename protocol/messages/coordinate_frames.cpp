// Coordinate frames and regions: station orientation, transformation parameters,
// box and sphere regions and the coordinate system type.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

constexpr CommandRule kRules[] = {
    {.id = 12, .name = "SetStationOrientationParams"},
    {.id = 13, .name = "GetStationOrientationParams"},
    {.id = 14, .name = "SetTransformationParams"},
    {.id = 15, .name = "GetTransformationParams"},
    {.id = 16, .name = "SetBoxRegionParams"},
    {.id = 17, .name = "GetBoxRegionParams"},
    {.id = 18, .name = "SetSphereRegionParams"},
    {.id = 19, .name = "GetSphereRegionParams"},
    {.id = 26, .name = "SetCoordinateSystemType"},
    {.id = 27, .name = "GetCoordinateSystemType"},
};

}  // namespace

std::span<const CommandRule> CoordinateFrameCommands() { return kRules; }

}  // namespace kesto
