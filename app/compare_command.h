#pragma once
// -r A --compare=B: reads both captures through the intake and the
// conversation layer, each into a SessionRecord, and prints what differs
// (render/compare.h). Exit code 0 when nothing differs beyond the
// threshold, 1 when something does, 2 on trouble (a file that cannot be
// opened or read, a filter that cannot be used), as diff and cmp.
#include "app/command_line.h"

namespace kesto {

int CompareCommand(const CommandLine& options);

}  // namespace kesto
