// Reflectors, motion and pointing: reflector lists, starting and stopping a
// measurement, positioning, pointing the laser and searching for the target.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

constexpr CommandRule kRules[] = {
    {.id = 40, .name = "SetReflector"},
    {.id = 41, .name = "GetReflector"},
    {.id = 42, .name = "GetReflectors"},
    {.id = 49, .name = "StartMeasurement"},
    {.id = 51, .name = "StartClinoMeasurement"},
    {.id = 52, .name = "StopMeasurement"},
    {.id = 53, .name = "ChangeFace"},
    {.id = 54, .name = "GoBirdBath"},
    {.id = 55, .name = "GoPosition"},
    {.id = 56, .name = "GoPositionHVD"},
    {.id = 57, .name = "PositionRelativeHV"},
    {.id = 58, .name = "PointLaser"},
    {.id = 59, .name = "PointLaserHVD"},
    {.id = 60, .name = "MoveHV"},
    {.id = 61, .name = "GoClinoPosition"},
    {.id = 62, .name = "GoLastMeasuredPoint"},
    {.id = 63, .name = "FindReflector"},
    {.id = 64, .name = "Unknown", .form = CommandForm::PlainLine},
    {.id = 65, .name = "LookForTarget"},
    {.id = 66, .name = "GetDirection"},
    {.id = 67, .name = "OrientToGravity"},
    {.id = 135, .name = "GoAndMeasure"},
};

}  // namespace

std::span<const CommandRule> ReflectorMotionCommands() { return kRules; }

}  // namespace kesto
