/*
 * Runs the interactive program after start-up, in one loop for analysis and one for dumping frames
 * to a file. Each round pumps the source for a short time, flushes the screen, then waits for a
 * key, a stop signal or new frames. Stop signals are deferred on entry, so they arrive as a result
 * of the keyboard wait and the loop can still close its files. Both loops go on waiting for a key
 * after the source has ended.
 */
#include "app/capture_loop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "app/display_switches_profile.h"
#include "app/keys.h"
#include "app/progress_dots.h"
#include "app/settings_panel.h"
#include "platform/clock.h"
#include "platform/output_file.h"
#include "platform/stop_signals.h"

namespace kesto {
namespace {

constexpr int kPassBudgetMs = 50;
constexpr int kFramesPerCall = 256;
constexpr int kLongestIdleWaitMs = 1000;

// Gives nothing for a capture file, where no frames are dropped by a live capture; callers then
// leave the count out.
std::optional<std::uint64_t> Dropped(const PcapSource& source) {
  if (source.is_file()) return std::nullopt;
  return source.DroppedFrames();
}

void ShowDroppedAtExit(Screen& screen, const PcapSource& source) {
  if (const auto dropped = Dropped(source))
    screen.Print(fmt::format("\nFrames dropped by capture : {}\n", *dropped));
}

// The log file of key L.
class LogSwitch {
 public:
  LogSwitch(DotLine& dots, Screen& screen) : dots_(dots), screen_(screen) {}
  ~LogSwitch() { Close(); }

  // `file_read` tells that the capture file was decoded to its end: nothing
  // more will reach a log opened now.
  void Toggle(bool file_read) {
    // The screen's output decides whether a log is open, and SetLog is called along with each
    // change of file_, so the two stay in step.
    if (screen_.output().log() == nullptr) {
      std::string reason;
      std::FILE* file = CreateOutputFile(kLogFileName, reason);
      if (file == nullptr) {
        // Without a log file the text keeps going to the screen.
        screen_.Print(fmt::format("\nUnable to create {} : {}\nLogging stays on the screen\n", kLogFileName,
                                  reason));
        failed_ = true;
        return;
      }
      file_ = file;
      screen_.output().SetLog(file_);
      dots_.Restart();
      screen_.Print(fmt::format("\nLogging to file : {}\n\n", kLogFileName));
      if (file_read)
        screen_.Print("Log started now, after the end of the capture file: it stays empty\n\n");
      return;
    }
    // Close has already detached the log from the output, so the message about its result goes to
    // the screen.
    const std::string error = Close();
    if (error.empty()) {
      screen_.Print(fmt::format("\nLogfile : {} ready\n", kLogFileName));
    } else {
      failed_ = true;
      screen_.Print(fmt::format("\nLogfile : {} incomplete, writing failed: {}\n", kLogFileName, error));
    }
  }

  // A log file could not be created, or text written to one was lost.
  bool failed() const { return failed_; }

  // Flushes and closes an open log file; the reason when text was lost.
  std::string Close() {
    // With no log open this returns an empty reason, which lets the destructor run after an
    // explicit Close.
    if (file_ == nullptr) return {};
    StreamOutput& output = screen_.output();
    // The order matters: pending text must reach the log before its error is read, and the output
    // must let go of the file before fclose ends it. The first cause found is kept; -1 marks a
    // failure that left errno at 0 and becomes "write error".
    output.Flush();
    int cause = output.log_error();
    output.SetLog(nullptr);
    errno = 0;
    if ((std::fflush(file_) != 0 || std::ferror(file_) != 0) && cause == 0) cause = errno != 0 ? errno : -1;
    if (std::fclose(file_) != 0 && cause == 0) cause = errno != 0 ? errno : -1;
    file_ = nullptr;
    if (cause == 0) return {};
    return cause > 0 ? std::strerror(cause) : "write error";
  }

 private:
  DotLine& dots_;
  Screen& screen_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

}  // namespace

// The time is checked only after a call that delivered something, so at least one call is made and
// a batch of up to 256 frames is never cut short. The 50 ms can therefore be exceeded by the
// length of one batch.
Pump PumpWaiting(const std::function<int(int max)>& dispatch) {
  const std::int64_t until = SteadyMilliseconds() + kPassBudgetMs;
  for (;;) {
    const int n = dispatch(kFramesPerCall);
    if (n == -2) return Pump::Exhausted;
    if (n < 0) return Pump::Failed;
    if (n == 0) return Pump::Idle;
    if (SteadyMilliseconds() >= until) return Pump::Busy;
  }
}

int IdleWaitMs(const PcapSource& source, int due_ms) {
  const int limit = source.WaitLimitMs();
  // A negative limit or one above a second becomes 1000 ms. A limit of 200 with something due in
  // 50 gives 50; a limit of -1 with nothing due gives 1000.
  const int wait = limit < 0 || limit > kLongestIdleWaitMs ? kLongestIdleWaitMs : limit;
  return due_ms >= 0 && due_ms < wait ? due_ms : wait;
}

void ShowSettingsPanel(Screen& screen, const AnalyzerSettings& settings, const PcapSource& source) {
  screen.Colour(ConsoleColour::LightRed);
  screen.Print(SettingsPanel(settings, screen.output().log() != nullptr, Dropped(source)));
}

LoopEnd RunCaptureLoop(PcapSource& source, Intake& intake, AnalyzerSettings& settings, Screen& screen,
                       Keyboard& keys, const Profile& profile, DotLine& dots) {
  DeferStops(true);
  LogSwitch log(dots, screen);
  const PcapSource::FrameCallback on_frame = [&](const FrameHeader& header, std::span<const std::uint8_t> frame) {
    intake.OnFrame(header, frame);
  };
  const auto dispatch = [&](int max) { return source.Dispatch(max, on_frame); };
  bool source_done = false;  // file exhausted, or the source failed
  LoopEnd end;
  for (;;) {
    // Idle is also the state of a round that reads nothing, when the analysis is suspended or the
    // source is done. The wait below then has neither descriptor nor time limit and ends only at a
    // key or a stop.
    Pump pump = Pump::Idle;
    if (!settings.suspended && !source_done) {
      pump = PumpWaiting(dispatch);
      intake.Tick();  // a quiet live capture: holes waited for too long become gaps
      // Only a source read to its end finishes the intake here; a failed one just stops being
      // read.
      if (pump == Pump::Exhausted) intake.Finish();
      if (pump == Pump::Exhausted || pump == Pump::Failed) source_done = true;
    }
    screen.Flush();

    int fd = -1;
    int timeout = -1;
    if (pump == Pump::Busy) {
      // More frames are waiting, so the keyboard is only polled and the next round follows at
      // once.
      timeout = 0;
    } else if (!settings.suspended && !source_done) {
      fd = source.selectable_fd();
      timeout = IdleWaitMs(source, intake.MsUntilDue());
    }
    const Keyboard::Wake wake = keys.Wait(fd, timeout);
    if (wake == Keyboard::Wake::Stop) {
      end.stop_signal = StopSignal();
      break;
    }
    if (wake != Keyboard::Wake::Key) continue;
    const std::optional<char> key = keys.ReadKey();
    if (!key) continue;
    const KeyAction action = ApplyKey(*key, settings);
    if (action == KeyAction::Exit) break;
    // A key without a meaning leaves the screen alone; every other key that does not exit shows
    // the panel again, after the change it made.
    if (action == KeyAction::None) continue;
    if (action == KeyAction::ClearScreen) screen.Clear();
    if (action == KeyAction::ToggleLog) log.Toggle(source_done && source.is_file());
    ShowSettingsPanel(screen, settings, source);
  }

  // Closed here and not left to the destructor, so that lost text can still be reported and turned
  // into the exit code.
  const std::string log_error = log.Close();
  if (!log_error.empty())
    screen.Print(fmt::format("\nLogfile : {} incomplete, writing failed: {}\n", kLogFileName, log_error));
  // The run ends in failure when a log file asked for was not written in full.
  if (!log_error.empty() || log.failed()) end.exit_code = 1;
  // After a stop signal neither the dropped count is shown nor the switches saved; that belongs to
  // an exit by key.
  if (end.stop_signal != 0) {
    screen.Flush();
    return end;
  }
  ShowDroppedAtExit(screen, source);
  std::string error;
  if (!WriteDisplaySwitches(profile, settings, error)) {
    screen.PrintError(fmt::format("\nUnable to save the settings: {}\n", error));
    end.exit_code = 1;
  }
  screen.Flush();
  return end;
}

LoopEnd RunDumpLoop(PcapSource& source, DumpFile& dump, std::string_view file_name, Screen& screen, Keyboard& keys) {
  DeferStops(true);
  screen.Colour(ConsoleColour::LightGreen);
  screen.Clear();
  screen.Print(fmt::format("\n\nGenerating {} file...\n", file_name));
  screen.Print("Press [X] to stop dumping\n\n");
  DotLine dots(screen.output());
  const std::function<void()> on_frame = [&] { dots.Dot(); };
  const auto dispatch = [&](int max) { return dump.Dispatch(source, max, on_frame); };
  bool source_done = false;
  LoopEnd end;
  for (;;) {
    Pump pump = Pump::Idle;
    // Once the source has ended, the loop stays until X or a stop signal, with no descriptor and
    // no time limit for the wait.
    if (!source_done) {
      pump = PumpWaiting(dispatch);
      if (pump == Pump::Exhausted || pump == Pump::Failed) source_done = true;
    }
    screen.Flush();
    const int fd = pump == Pump::Busy || source_done ? -1 : source.selectable_fd();
    const int timeout = pump == Pump::Busy ? 0 : source_done ? -1 : IdleWaitMs(source);
    const Keyboard::Wake wake = keys.Wait(fd, timeout);
    if (wake == Keyboard::Wake::Stop) {
      end.stop_signal = StopSignal();
      break;
    }
    if (wake != Keyboard::Wake::Key) continue;
    const std::optional<char> key = keys.ReadKey();
    if (key && (*key == 'x' || *key == 'X')) break;
  }
  std::string error;
  // The file is closed on both ways out, and a failure sets the exit code even when a stop signal
  // ended the loop.
  if (!dump.Close(error)) {
    screen.Colour(ConsoleColour::LightRed);
    screen.PrintError(fmt::format("\nError writing {} : {}\n", file_name, error));
    end.exit_code = 1;
  }
  if (end.stop_signal == 0) ShowDroppedAtExit(screen, source);
  screen.Flush();
  return end;
}

}  // namespace kesto
