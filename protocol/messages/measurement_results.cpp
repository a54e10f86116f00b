// Results that carry one measurement each: single, stationary-probe,
// inclination, reflector-position and probe-position results.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

constexpr ResultRule kRules[] = {
    {.data_type = 2, .header = Fixed("[R] SingleMeasResult\n")},
    {.data_type = 4, .header = Fixed("[R] ProbeStationaryResult\n")},
    {.data_type = 6, .header = Fixed("[R] ClinoResult\n")},
    {.data_type = 7, .header = Fixed("[R] ReflectorPosResult\n")},
    {.data_type = 9, .header = Fixed("[R] SingleMeasResult2\n")},
    {.data_type = 11, .header = Fixed("[R] ProbePosResult\n")},
};

}  // namespace

std::span<const ResultRule> MeasurementResults() { return kRules; }

}  // namespace kesto
