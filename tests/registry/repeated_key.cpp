// Two values of one side under one key.
#include "protocol/registry_checks.h"

namespace kesto {
namespace {

constexpr Row kValues[] = {Field("Val1", F64(0), "%f"), Field("Val1", F64(8), "%f")};
constexpr CommandRule kRules[] = {{.id = 1, .name = "SetThing", .command = {.rows = kValues}}};
static_assert(Checked(kRules));

}  // namespace
}  // namespace kesto
