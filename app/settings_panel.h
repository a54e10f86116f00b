#pragma once
// The settings panel: the banner, one line per switch, the keys.
#include <cstdint>
#include <optional>
#include <string>

#include "app/analyzer_settings.h"

namespace kesto {

// The panel as printed; `logging`: the text goes to the log file. In live
// mode `dropped` (frames the capture library lost) adds its own line.
std::string SettingsPanel(const AnalyzerSettings& settings, bool logging, std::optional<std::uint64_t> dropped);

}  // namespace kesto
