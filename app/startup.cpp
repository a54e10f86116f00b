/*
 * Prints a pointer to -r FILE on stderr and returns 2.
 */
#include "app/startup.h"

#include <cstdio>

namespace kesto {

int RunInteractive(int, char**) {
  std::fprintf(stderr, "kesto-analyzer: the interactive program is not available yet; use -r FILE\n");
  return 2;
}

}  // namespace kesto
