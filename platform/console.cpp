/*
 * Maps console colours to bright ANSI foreground codes and asks isatty about a descriptor.
 */
#include "platform/console.h"

#include <unistd.h>

namespace kesto {

std::string_view ColourEscape(ConsoleColour colour) {
  switch (colour) {
    case ConsoleColour::LightBlue: return "\x1b[94m";
    case ConsoleColour::LightGreen: return "\x1b[92m";
    case ConsoleColour::LightCyan: return "\x1b[96m";
    case ConsoleColour::LightRed: return "\x1b[91m";
    case ConsoleColour::Yellow: return "\x1b[93m";
  }
  // A value outside the enumerators gives an empty view, so no escape.
  return {};
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

}  // namespace kesto
