#pragma once
// What a message is decoded under: its direction and the display switches.

namespace kesto {

// The display switches and the direction that a message is decoded under.
struct DecodeContext {
  bool to_server = false;     // the frame travelled to the server: a command
  int detail_level = 1;       // 1 LOW, 2 HIGH, 3 MAX (taken as read)
  int show_measurements = 1;  // non-zero: print measurement values
  int show_reflector_pos = 1; // non-zero: print position results and the blank line after each message
};

}  // namespace kesto
