/*
 * Copies the four display switches between the profile's section and the analyzer settings. Both
 * directions use the same key names, so a key renamed in one function must be renamed in the
 * other.
 */
#include "app/display_switches_profile.h"

namespace kesto {

void ReadDisplaySwitches(const Profile& profile, AnalyzerSettings& settings) {
  settings.network_info = profile.ReadInt(kProfileSection, "NetworkInfo", 1) != 0;
  settings.show_measurements = profile.ReadInt(kProfileSection, "ShowMeasurements", 1) != 0;
  settings.show_reflector_pos = profile.ReadInt(kProfileSection, "ShowReflectorPos", 1) != 0;
  settings.detail_level = profile.ReadInt(kProfileSection, "DetailLevel", 1);
}

// Switches are written as 0 or 1 only: a stored 5 reads as on and goes back as 1.
bool WriteDisplaySwitches(const Profile& profile, const AnalyzerSettings& settings, std::string& error) {
  return profile.WriteInts(kProfileSection,
                           {{"NetworkInfo", settings.network_info ? 1 : 0},
                            {"ShowMeasurements", settings.show_measurements ? 1 : 0},
                            {"ShowReflectorPos", settings.show_reflector_pos ? 1 : 0},
                            {"DetailLevel", settings.detail_level}},
                           error);
}

}  // namespace kesto
