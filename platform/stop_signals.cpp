#include "platform/stop_signals.h"

#include <csignal>
#include <cstdlib>

namespace kesto {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Shared with the signal handler, which may only touch these.
volatile sig_atomic_t g_stop_signal = 0;
volatile sig_atomic_t g_stops_deferred = 0;
void (*volatile g_restore_terminal)() = nullptr;

void RestoreTerminal() {
  void (*restore)() = g_restore_terminal;
  if (restore != nullptr) restore();
}

void OnStopSignal(int signal) {
  g_stop_signal = signal;
  RestoreTerminal();
  if (g_stops_deferred == 0) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
}

}  // namespace

void SetTerminalRestore(void (*restore)()) { g_restore_terminal = restore; }

void WatchStopSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read or poll returns EINTR
  for (int s : kStopSignals) sigaction(s, &action, nullptr);
}

void DeferStops(bool deferred) { g_stops_deferred = deferred ? 1 : 0; }

int StopSignal() { return g_stop_signal; }

void EndBySignal(int signal) {
  RestoreTerminal();
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(signal);
  std::_Exit(128 + signal);
}

}  // namespace kesto
