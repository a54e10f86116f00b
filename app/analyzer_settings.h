#pragma once
// The shell's switches and state: written by the start-up, the command line,
// the keys and the profile. The text output reads the display switches, the
// intake the capture switches.
#include "capture/capture_switches.h"
#include "capture/display_switches.h"

namespace kesto {

struct AnalyzerSettings : DisplaySwitches, CaptureSwitches {
  bool sniff_port800 = false;  // port 800 is watched too
};

}  // namespace kesto
