/*
 * Turns one typed key into a change of the settings and an action for the caller. It draws nothing
 * and touches no log itself, so the returned action must be carried out.
 */
#include "app/keys.h"

#include <cctype>

namespace kesto {

KeyAction ApplyKey(char key, AnalyzerSettings& settings) {
  // The cast matters because toupper is undefined for negative char values other than EOF.
  switch (std::toupper(static_cast<unsigned char>(key))) {
    case '?': return KeyAction::ShowPanel;
    case 'C': return KeyAction::ClearScreen;
    case 'D':
      // Steps 1, 2, 1; a level of 7 read from the profile also returns to 1.
      settings.detail_level = settings.detail_level >= 2 ? 1 : settings.detail_level + 1;
      return KeyAction::ShowPanel;
    case 'L': return KeyAction::ToggleLog;
    case 'M':
      settings.show_measurements = !settings.show_measurements;
      return KeyAction::ShowPanel;
    case 'N':
      settings.network_info = !settings.network_info;
      return KeyAction::ShowPanel;
    case 'P':
      settings.show_reflector_pos = !settings.show_reflector_pos;
      return KeyAction::ShowPanel;
    case 'S':
      settings.suspended = !settings.suspended;
      return KeyAction::ShowPanel;
    case 'X': return KeyAction::Exit;
    default: return KeyAction::None;
  }
}

}  // namespace kesto
