#include "app/command_line.h"
#include "app/interactive.h"
#include "platform/error_output.h"

int main(int argc, char** argv) {
  int exit_code = 0;
  if (!kesto::WantsCommandLine(argc, argv)) {
    exit_code = kesto::RunInteractive(argc, argv);
  } else if (const auto options = kesto::ParseCommandLine(argc, argv, exit_code)) {
    exit_code = kesto::RunCommandLine(*options);
  }
  // What the program had to say on standard error did not arrive: a failure.
  if (exit_code == 0 && kesto::ErrorOutputFailed()) exit_code = 1;
  return exit_code;
}
