#pragma once
// The banner every start of the program prints and the settings panel repeats.
#include <string_view>

namespace kesto {

inline constexpr std::string_view kBanner =
    "\nKesto - Analyzer V 2.1.15\n(C) Kesto, 2024\nFor internal use only\n\n";

}  // namespace kesto
