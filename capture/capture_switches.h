#pragma once
// What the intake takes from the shell: the kind of capture, the user's
// pause and how long a quiet TCP direction is kept.

namespace kesto {

enum class CaptureMode { Live = 0, Dump = 1, FromDump = 2 };

struct CaptureSwitches {
  CaptureMode mode = CaptureMode::Live;
  bool suspended = false;       // analysis paused: no frame is taken
  int flow_idle_seconds = 600;  // a TCP direction without a segment this long leaves the flow table
};

}  // namespace kesto
