// A real printed with an integer conversion.
#include "protocol/registry_checks.h"

namespace kesto {
namespace {

constexpr Row kValues[] = {Field("Temperature", F64(0), "%ld")};
constexpr CommandRule kRules[] = {{.id = 1, .name = "SetThing", .command = {.rows = kValues}}};
static_assert(Checked(kRules));

}  // namespace
}  // namespace kesto
