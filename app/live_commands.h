#pragma once
// The live forms of the command line.
#include "app/command_line.h"

namespace kesto {

int ListInterfacesCommand();                          // -D
int DecodeLiveCommand(const CommandLine& options);    // -i IFACE
int WriteLiveCommand(const CommandLine& options);     // -i IFACE -w FILE

}  // namespace kesto
