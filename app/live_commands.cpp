#include "app/live_commands.h"

#include <cstdio>

#include "app/version.h"

namespace kesto {

// The live forms are built with the interactive program's capture loop.
int ListInterfacesCommand() {
  std::fprintf(stderr, "%s: -D is not available yet\n", kProgramName);
  return 2;
}
int DecodeLiveCommand(const CommandLine&) {
  std::fprintf(stderr, "%s: -i is not available yet\n", kProgramName);
  return 2;
}
int WriteLiveCommand(const CommandLine&) {
  std::fprintf(stderr, "%s: -w is not available yet\n", kProgramName);
  return 2;
}

}  // namespace kesto
