#pragma once
// Console services on a terminal: colour escapes, clearing the screen, and
// whether a stream is a terminal.
#include <cstdio>
#include <string_view>

#include "render/output.h"

namespace kesto {

// ANSI escape of a console colour (bright blue, green, cyan, red; yellow).
std::string_view ColourEscape(ConsoleColour colour);
inline constexpr std::string_view kColourReset = "\x1b[0m";
// Clears the screen and puts the cursor home.
inline constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J\x1b[3J";

bool IsTerminal(int fd);

}  // namespace kesto
