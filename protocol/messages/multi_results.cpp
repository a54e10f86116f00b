// Results that carry a count of records: multi-measurement results and probe
// continuous results.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

constexpr ResultRule kRules[] = {
    {.data_type = 3, .header = Fixed("[R] MultiMeasurement\n")},
    {.data_type = 5, .header = Fixed("\n[R] ProbeContinuousResult\n")},
    {.data_type = 10, .header = Fixed("[R] MultiMeasurement\n")},
};

}  // namespace

std::span<const ResultRule> MultiMeasurementResults() { return kRules; }

}  // namespace kesto
