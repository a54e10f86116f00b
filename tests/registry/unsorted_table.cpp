// A value table out of value order.
#include "protocol/registry_checks.h"

namespace kesto {
namespace {

constexpr Name kModeNames[] = {{1, "On"}, {0, "Off"}};
constexpr Vocabulary kMode = Table("Mode", kModeNames);

}  // namespace
}  // namespace kesto
