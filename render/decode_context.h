#pragma once
// What a message is decoded under: the display switches and its direction.
#include "capture/display_switches.h"

namespace kesto {

struct DecodeContext : DisplaySwitches {
  bool to_server = false;  // the frame travelled to the server: a command
};

}  // namespace kesto
