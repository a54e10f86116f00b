#pragma once
// The switches that decide what the text output shows.

namespace kesto {

struct DisplaySwitches {
  // Stored in the profile (values as read).
  int network_info = 1;        // two network lines per accepted frame
  int detail_level = 1;        // 1 LOW, 2 HIGH, 3 MAX
  int show_measurements = 1;   // values of measurement results
  int show_reflector_pos = 1;  // position results, and a blank line after every message
};

}  // namespace kesto
