// An integer printed as a name, with no vocabulary to name it.
#include "protocol/registry_checks.h"

namespace kesto {
namespace {

constexpr Row kValues[] = {Field("Mode", I32(0), "%s")};
constexpr CommandRule kRules[] = {{.id = 1, .name = "SetThing", .command = {.rows = kValues}}};
static_assert(Checked(kRules));

}  // namespace
}  // namespace kesto
