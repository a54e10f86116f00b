// Raw measurement results of the internal measurement commands.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

constexpr ResultRule kRules[] = {
    {.data_type = 1000, .header = Fixed("[PR] RawAdmMeasResult\n")},
    {.data_type = 1001, .header = Fixed("[PR] RawSingleMeasResult\n")},
    {.data_type = 1002, .header = Fixed("[PR] RawMultiMeasResult\n")},
    {.data_type = 1003, .header = Fixed("[PR] RawAtrMeasResult\n")},
    {.data_type = 2000, .header = Fixed("[PR] Raw6DMultiMeasResult\n")},
    {.data_type = 5000, .header = Fixed("[PR] RawContinuousProbeResult\n")},
};

}  // namespace

std::span<const ResultRule> RawMeasurementResults() { return kRules; }

}  // namespace kesto
