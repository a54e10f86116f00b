// A payload value under a key of the message head.
#include "protocol/registry_checks.h"

namespace kesto {
namespace {

constexpr Row kValues[] = {Field("Data Type", I32(0, "DataType"), "%ld")};
constexpr CommandRule kRules[] = {{.id = 1, .name = "SetThing", .command = {.rows = kValues}}};
static_assert(Checked(kRules));

}  // namespace
}  // namespace kesto
