#pragma once
// The console colours of the tracker tools' scheme, which only the text
// output uses: each kind of message has its own (commands yellow; answers,
// results and errors green; system status changes cyan), so a message's
// colour follows from what the registry says it is.
#include <cstdint>
#include <string_view>

namespace kesto {

// Console text attributes.
enum class ConsoleColour : std::uint8_t {
  LightBlue = 9,    // network lines of port-700 frames, assembler problems
  LightGreen = 10,  // answers, results, errors; start colour
  LightCyan = 11,   // system status changes
  LightRed = 12,    // start-up failures, caution line, panel, port-800 lines
  Yellow = 14,      // commands
};

// The colour of a message the server sends on its own, by its header tag:
// a status change ("S") is cyan, every result and error green.
constexpr ConsoleColour ResultColour(std::string_view tag) {
  return tag == "S" ? ConsoleColour::LightCyan : ConsoleColour::LightGreen;
}

}  // namespace kesto
