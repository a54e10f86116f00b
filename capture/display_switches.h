#pragma once
// The switches that decide what the text output shows. One record of them
// goes from the command line or the profile through the shell's settings to
// the text sink and the decoder.

namespace kesto {

struct DisplaySwitches {
  // Stored in the profile.
  bool network_info = true;        // two network lines per accepted frame
  int detail_level = 1;            // 1 LOW, 2 HIGH, 3 MAX (a profile value is taken as read)
  bool show_measurements = true;   // values of measurement results
  bool show_reflector_pos = true;  // position results, and a blank line after every message
};

}  // namespace kesto
