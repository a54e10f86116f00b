// Transformation and compensation: point lists, transformation input and results,
// drive points and compensation lists.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

constexpr CommandRule kRules[] = {
    {.id = 68, .name = "ClearTransformationNominalPointList"},
    {.id = 69, .name = "ClearTransformationActualPointList"},
    {.id = 70, .name = "AddTransformationNominalPoint"},
    {.id = 71, .name = "AddTransformationActualPoint"},
    {.id = 72, .name = "SetTransformationInputParams"},
    {.id = 73, .name = "GetTransformationInputParams"},
    {.id = 74, .name = "CallTransformation"},
    {.id = 75, .name = "GetTransformedPoints"},
    {.id = 76, .name = "ClearDrivePointList"},
    {.id = 77, .name = "AddDrivePoint"},
    {.id = 78, .name = "CallIntermediateCompensation"},
    {.id = 79, .name = "SetCompensation"},
    {.id = 85, .name = "GetCompensation"},
    {.id = 86, .name = "GetCompensations"},
    {.id = 123, .name = "GetCompensations2"},
};

}  // namespace

std::span<const CommandRule> TransformationCommands() { return kRules; }

}  // namespace kesto
