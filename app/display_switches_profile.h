#pragma once
// The display switches' place in the profile.
#include <string>
#include <string_view>

#include "app/analyzer_settings.h"
#include "platform/profile.h"

namespace kesto {

inline constexpr std::string_view kProfileSection = "Settings";

// The four display switches from the profile (default 1; a switch is on
// when its value is not 0, the detail level is taken as read).
void ReadDisplaySwitches(const Profile& profile, AnalyzerSettings& settings);
// Writes them back: NetworkInfo, ShowMeasurements, ShowReflectorPos, DetailLevel.
bool WriteDisplaySwitches(const Profile& profile, const AnalyzerSettings& settings, std::string& error);

}  // namespace kesto
