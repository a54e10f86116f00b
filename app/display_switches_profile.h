#pragma once
// The display switches' place in the profile.
#include <string>
#include <string_view>

#include "app/analyzer_settings.h"
#include "platform/profile.h"

namespace kesto {

inline constexpr std::string_view kProfileSection = "Settings";

// The four display switches from the profile (values as read, default 1).
void ReadDisplaySwitches(const Profile& profile, AnalyzerSettings& settings);
// Writes them back: NetworkInfo, ShowMeasurements, ShowReflectorPos, DetailLevel.
bool WriteDisplaySwitches(const Profile& profile, const AnalyzerSettings& settings, std::string& error);

}  // namespace kesto
