#pragma once
// The one process-wide record of switches and state: written by the shell
// (start-up, keys, profile) and the intake, read by the intake and, through
// DecodeContext, by the decoder.
namespace kesto {

enum class CaptureMode { Live = 0, Dump = 1, FromDump = 2 };

struct AnalyzerSettings {
  // The four display switches, stored in the profile (values as read).
  int network_info = 1;        // two network lines per accepted frame
  int detail_level = 1;        // 1 LOW, 2 HIGH, 3 MAX
  int show_measurements = 1;   // values of measurement results
  int show_reflector_pos = 1;  // position results, and a blank line after every message

  bool sniff_port800 = false;  // port 800 is watched too
  CaptureMode mode = CaptureMode::Live;
  bool suspended = false;      // analysis paused
  bool log_to_file = false;    // the output sink is the log file
  int dot_count = 0;           // progress dots on the current console line
  int flow_idle_seconds = 600; // a TCP direction without a segment this long leaves the flow table
};

}  // namespace kesto
