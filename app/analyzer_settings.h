#pragma once
// The shell's switches and state: written by the start-up, the keys and the
// profile; the text output reads the display switches, the intake the pause.
#include "capture/display_switches.h"

namespace kesto {

enum class CaptureMode { Live = 0, Dump = 1, FromDump = 2 };

struct AnalyzerSettings : DisplaySwitches {
  bool sniff_port800 = false;  // port 800 is watched too
  CaptureMode mode = CaptureMode::Live;
  bool suspended = false;      // analysis paused
  int dot_count = 0;           // progress dots on the current console line
};

}  // namespace kesto
