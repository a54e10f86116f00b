/*
 * Renders the settings panel, applies single keys to the settings and moves four switches between
 * them and the profile. ApplyKey() changes the settings in place and returns what the caller still
 * has to do, so the log file, the screen and the exit are the caller's work. A key saves nothing:
 * the switches reach the profile only through WriteDisplaySwitches().
 */
#include "app/settings.h"

#include <cctype>

#include <fmt/format.h>

namespace kesto {
namespace {

// Every panel line puts its value in brackets from column 33 on.
std::string Line(std::string_view label, std::string_view value) {
  // A label longer than 32 characters is not cut; it pushes its bracket to the right.
  return fmt::format("{:<32}[{}]\n", label, value);
}

// A level outside 1 to 3, which an unchecked profile value can be, shows as empty brackets.
std::string_view DetailName(int level) {
  switch (level) {
    case 1: return "LOW";
    case 2: return "HIGH";
    case 3: return "MAX";
    default: return "";
  }
}

}  // namespace

std::string SettingsPanel(const AnalyzerSettings& settings, std::optional<std::uint64_t> dropped) {
  std::string panel(kBanner);
  panel += Line("L = Log to", settings.log_to_file ? "KestoAnalyzer.log file" : "Screen");
  panel += Line("D = Detail Level", DetailName(settings.detail_level));
  panel += Line("M = Show Measurements", settings.show_measurements != 0 ? "TRUE" : "FALSE");
  panel += Line("P = Show Reflector Position", settings.show_reflector_pos != 0 ? "TRUE" : "FALSE");
  panel += Line("N = NetworkInfo", settings.network_info != 0 ? "ON" : "OFF");
  if (settings.mode == CaptureMode::FromDump) {
    panel += Line("S = Suspend Display", settings.suspended ? "Yes" : "No");
  } else {
    panel += Line("S = Sniffer", settings.suspended ? "Suspended" : "Capturing");
    if (dropped) panel += Line("    Frames dropped by capture", std::to_string(*dropped));
  }
  panel += "C = Clear Screen\n";
  panel += "X = Exit (and save Settings)\n\n";
  return panel;
}

KeyAction ApplyKey(char key, AnalyzerSettings& settings) {
  // toupper is defined only for unsigned char values and EOF, so a negative char must be converted
  // first.
  switch (std::toupper(static_cast<unsigned char>(key))) {
    case '?': return KeyAction::ShowPanel;
    case 'C': return KeyAction::ClearScreen;
    case 'D':
      // Goes from 1 to 2 and back to 1. Level 3 is never reached by key; if the profile supplied
      // it, the next D gives 1.
      settings.detail_level = settings.detail_level >= 2 ? 1 : settings.detail_level + 1;
      return KeyAction::ShowPanel;
    case 'L': return KeyAction::ToggleLog;
    case 'M':
      // Any nonzero value counts as on, so a 5 from the profile becomes 0 and then 1.
      settings.show_measurements = settings.show_measurements != 0 ? 0 : 1;
      return KeyAction::ShowPanel;
    case 'N':
      settings.network_info = settings.network_info != 0 ? 0 : 1;
      return KeyAction::ShowPanel;
    case 'P':
      settings.show_reflector_pos = settings.show_reflector_pos != 0 ? 0 : 1;
      return KeyAction::ShowPanel;
    case 'S':
      settings.suspended = !settings.suspended;
      return KeyAction::ShowPanel;
    case 'X': return KeyAction::Exit;
    default: return KeyAction::None;
  }
}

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
