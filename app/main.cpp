#include "app/command_line.h"
#include "app/interactive.h"

int main(int argc, char** argv) {
  if (!kesto::WantsCommandLine(argc, argv)) return kesto::RunInteractive(argc, argv);
  int exit_code = 0;
  const auto options = kesto::ParseCommandLine(argc, argv, exit_code);
  if (!options) return exit_code;
  return kesto::RunCommandLine(*options);
}
