#include "app/display_switches_profile.h"

namespace kesto {

void ReadDisplaySwitches(const Profile& profile, AnalyzerSettings& settings) {
  settings.network_info = profile.ReadInt(kProfileSection, "NetworkInfo", 1);
  settings.show_measurements = profile.ReadInt(kProfileSection, "ShowMeasurements", 1);
  settings.show_reflector_pos = profile.ReadInt(kProfileSection, "ShowReflectorPos", 1);
  settings.detail_level = profile.ReadInt(kProfileSection, "DetailLevel", 1);
}

bool WriteDisplaySwitches(const Profile& profile, const AnalyzerSettings& settings, std::string& error) {
  return profile.WriteInts(kProfileSection,
                           {{"NetworkInfo", settings.network_info},
                            {"ShowMeasurements", settings.show_measurements},
                            {"ShowReflectorPos", settings.show_reflector_pos},
                            {"DetailLevel", settings.detail_level}},
                           error);
}

}  // namespace kesto
