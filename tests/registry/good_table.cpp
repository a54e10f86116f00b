// A table the registry checks accept; the tests beside it each break one rule.
#include "protocol/registry_checks.h"

namespace kesto {
namespace {

constexpr Name kModeNames[] = {{0, "Off"}, {1, "On"}};
constexpr Vocabulary kMode = Table("Mode", kModeNames);

constexpr Row kValues[] = {
    Field("Mode", Enum(0, kMode), "%s"),
    Field("Count", I32(4), "%ld"),
    Line("A / B                     %f / %.8f\n", {F64(8, "A"), F64(16, "B")}),
    Field("Name", Text(24, 8), "%s"),
};

constexpr CommandRule kRules[] = {{.id = 1, .name = "SetThing", .command = {.rows = kValues}}};
static_assert(Checked(kRules));

}  // namespace
}  // namespace kesto
