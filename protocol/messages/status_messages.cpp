// Messages the server sends outside the command exchange: Error messages and
// system status changes.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

// The Error's status stands at offset 12; bytes 8 to 11 carry nothing shown.
constexpr Row kErrorHead[] = {
    Hidden(kSizeField),
    Hidden(kDataTypeField),
    Hidden(Reserved(8, 4)),
    Field("Status", StatusField(12), "%s"),
};

constexpr ResultRule kRules[] = {
    {.data_type = 1, .name = "Error", .header = Fixed("[R] Error\n"), .head = kErrorHead},
    // The event is printed inside the header line.
    {.data_type = 8,
     .name = "SystemStatusChange",
     .tag = "S",
     .header = Line("[S] SystemStatusChange -->%s\n", {Enum(8, kStatusChange, "Event")}),
     .head = kMessageHead},
};
static_assert(Checked(kRules));

}  // namespace

std::span<const ResultRule> StatusMessages() { return kRules; }

}  // namespace kesto
