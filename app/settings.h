#pragma once
// The banner, the settings panel, the single-key commands that change the
// display switches, and the switches' place in the profile.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/analyzer_settings.h"
#include "platform/profile.h"

namespace kesto {

inline constexpr std::string_view kBanner =
    "\nKesto - Analyzer V 2.1.15\n(C) Kesto, 2024\nFor internal use only\n\n";

inline constexpr std::string_view kProfileSection = "Settings";

// The panel as printed: the banner, one line per switch, the keys. In live
// mode `dropped` (frames the capture library lost) adds its own line.
std::string SettingsPanel(const AnalyzerSettings& settings, std::optional<std::uint64_t> dropped);

// What the capture loop does after a key.
enum class KeyAction {
  None,         // ignored key
  ShowPanel,    // the switches may have changed: redraw the panel
  ClearScreen,  // clear, then redraw the panel
  ToggleLog,    // switch the log file, then redraw the panel
  Exit,
};

// Upper-cases `key`, applies D, M, N, P and S to `settings` and tells what is
// left to do.
KeyAction ApplyKey(char key, AnalyzerSettings& settings);

// The four display switches from the profile (values as read, default 1).
void ReadDisplaySwitches(const Profile& profile, AnalyzerSettings& settings);
// Writes them back: NetworkInfo, ShowMeasurements, ShowReflectorPos, DetailLevel.
bool WriteDisplaySwitches(const Profile& profile, const AnalyzerSettings& settings, std::string& error);

}  // namespace kesto
