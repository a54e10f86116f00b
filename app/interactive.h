#pragma once
// The interactive program: banner, mode menu, interface selection, opening
// the capture source with its port filter, then the capture or dump loop.
#include <optional>
#include <string>
#include <vector>

namespace kesto {

int RunInteractive(int argc, char** argv);

// The interface number that /NICNR gives: 0 when the option is absent (or
// gives 0), nothing when the last /NICNR has no argument after it.
std::optional<int> InterfaceNumberOption(const std::vector<std::string>& args);
// "/Port800Sniff" is among the arguments.
bool Port800Option(const std::vector<std::string>& args);

}  // namespace kesto
