// A value of a line of several values without a key.
#include "protocol/registry_checks.h"

namespace kesto {
namespace {

constexpr Row kValues[] = {Line("A / B                     %f / %f\n", {F64(0, "A"), F64(8)})};
constexpr CommandRule kRules[] = {{.id = 1, .name = "SetThing", .command = {.rows = kValues}}};
static_assert(Checked(kRules));

}  // namespace
}  // namespace kesto
