// Messages the server sends outside the command exchange: Error messages and
// system status changes.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

constexpr Row kErrorRows[] = {
    Field("Status", Enum(12, AppendResultStatus), "%s"),
};

constexpr ResultRule kRules[] = {
    {.data_type = 1, .header = Fixed("[R] Error\n"), .always_rows = kErrorRows},
    {.data_type = 8,
     .colour = ConsoleColour::LightCyan,
     .header = Line("[S] SystemStatusChange -->%s\n", {Enum(8, AppendStatusChange)})},
};

}  // namespace

std::span<const ResultRule> StatusMessages() { return kRules; }

}  // namespace kesto
