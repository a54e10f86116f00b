#pragma once
// --serve: answers live clients as the server of a recording did, and logs
// the served session as the analyzer decodes a capture.
#include "app/command_line.h"

namespace kesto {

// Runs the server until SIGINT or SIGTERM; returns the exit code.
int ServeCommand(const CommandLine& options);

}  // namespace kesto
