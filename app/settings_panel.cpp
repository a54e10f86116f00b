/*
 * Builds the whole panel as one string and leaves the printing to the caller. Whether the log file
 * is in use comes in as `logging`, not from the settings, so the caller must pass the current
 * state.
 */
#include "app/settings_panel.h"

#include <string_view>

#include <fmt/format.h>

#include "app/banner.h"

namespace kesto {
namespace {

// Every panel line puts its value in brackets from column 33 on.
std::string Line(std::string_view label, std::string_view value) {
  return fmt::format("{:<32}[{}]\n", label, value);
}

// Levels other than 1 to 3 give an empty name, so the panel shows "[]" for them.
std::string_view DetailName(int level) {
  switch (level) {
    case 1: return "LOW";
    case 2: return "HIGH";
    case 3: return "MAX";
    default: return "";
  }
}

}  // namespace

std::string SettingsPanel(const AnalyzerSettings& settings, bool logging, std::optional<std::uint64_t> dropped) {
  std::string panel(kBanner);
  panel += Line("L = Log to", logging ? "KestoAnalyzer.log file" : "Screen");
  panel += Line("D = Detail Level", DetailName(settings.detail_level));
  panel += Line("M = Show Measurements", settings.show_measurements ? "TRUE" : "FALSE");
  panel += Line("P = Show Reflector Position", settings.show_reflector_pos ? "TRUE" : "FALSE");
  panel += Line("N = NetworkInfo", settings.network_info ? "ON" : "OFF");
  // The same key is labelled by mode. A drop count is ignored for a dump; otherwise it is shown
  // whenever it is set, even at 0.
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

}  // namespace kesto
