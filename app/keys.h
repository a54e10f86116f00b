#pragma once
// The single-key commands of the capture loop, which change the display
// switches.
#include "app/analyzer_settings.h"

namespace kesto {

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

}  // namespace kesto
