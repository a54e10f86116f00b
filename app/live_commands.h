#pragma once
// The live forms of the command line.
#include <string>

#include "app/command_line.h"

namespace kesto {

// The hint after a capture refused for want of permission, as tcpdump gives it.
std::string CapturePermissionHint();

int ListInterfacesCommand();                          // -D
int DecodeLiveCommand(const CommandLine& options);    // -i IFACE
int WriteLiveCommand(const CommandLine& options);     // -i IFACE -w FILE

}  // namespace kesto
