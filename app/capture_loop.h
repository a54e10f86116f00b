#pragma once
// The loops that run after start-up until X: the capture loop (live and
// from-dump analysis, with the single-key commands and the settings panel)
// and the dump loop (frames of an interface into the capture file).
#include <functional>
#include <string_view>

#include "app/progress_dots.h"
#include "app/screen.h"
#include "app/analyzer_settings.h"
#include "capture/intake.h"
#include "capture/pcap_source.h"
#include "platform/keyboard.h"
#include "platform/profile.h"

namespace kesto {

inline constexpr const char* kLogFileName = "KestoAnalyzer.log";
inline constexpr const char* kDumpFileName = "KestoAnalyzer.cap";

// How a loop ended: its exit code, or the stop signal that ended it (the
// caller ends the process by that signal once everything is closed).
struct LoopEnd {
  int exit_code = 0;
  int stop_signal = 0;
};

// One pump of a capture source: `dispatch(max)` is called until nothing is
// waiting, the source is exhausted or failed, or about 50 ms of work is done,
// so that keys stay responsive under a fast stream.
enum class Pump { Idle, Busy, Exhausted, Failed };
Pump PumpWaiting(const std::function<int(int max)>& dispatch);

// How long to wait for the capture handle before asking the library again;
// no longer than `due_ms` when the decoding has something due then (-1: nothing).
int IdleWaitMs(const PcapSource& source, int due_ms = -1);

void ShowSettingsPanel(Screen& screen, const AnalyzerSettings& settings, const PcapSource& source);

// `dots` are the progress dots shown while the text goes to the log file.
LoopEnd RunCaptureLoop(PcapSource& source, Intake& intake, AnalyzerSettings& settings, Screen& screen,
                       Keyboard& keys, const Profile& profile, DotLine& dots);

// `file_name` is the dump file's name as the screen shows it.
LoopEnd RunDumpLoop(PcapSource& source, DumpFile& dump, std::string_view file_name, Screen& screen, Keyboard& keys);

}  // namespace kesto
