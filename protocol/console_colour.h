#pragma once
// The console colours of the tracker tools' scheme: each kind of message has
// its own, so the colour is part of how the registry describes a message.
#include <cstdint>

namespace kesto {

// Console text attributes.
enum class ConsoleColour : std::uint8_t {
  LightBlue = 9,    // network lines of port-700 frames, assembler problems
  LightGreen = 10,  // answers, results, errors; start colour
  LightCyan = 11,   // system status changes
  LightRed = 12,    // start-up failures, caution line, panel, port-800 lines
  Yellow = 14,      // commands
};

}  // namespace kesto
