#include "platform/stop_signals.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <cstdlib>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace kesto {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Shared with the signal handler, which may only touch these.
volatile sig_atomic_t g_stop_signal = 0;
volatile sig_atomic_t g_stops_deferred = 0;
volatile sig_atomic_t g_read_fd = -1;    // the input that a stop ends
volatile sig_atomic_t g_null_fd = -1;    // /dev/null, open for it
void (*volatile g_restore_terminal)() = nullptr;

void RestoreTerminal() {
  void (*restore)() = g_restore_terminal;
  if (restore != nullptr) restore();
}

void OnStopSignal(int signal) {
  g_stop_signal = signal;
  RestoreTerminal();
  if (g_stops_deferred != 0 && g_read_fd >= 0 && g_null_fd >= 0) {
    const int saved = errno;
    dup2(g_null_fd, g_read_fd);  // async-signal-safe
    errno = saved;
  }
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

void EndReadsOnStop(int fd) {
  if (fd >= 0 && g_null_fd < 0) g_null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  g_read_fd = fd;
  // A signal that came before the descriptor was known still ends its reads.
  if (fd >= 0 && g_stop_signal != 0 && g_stops_deferred != 0 && g_null_fd >= 0) dup2(g_null_fd, fd);
}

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

SignalsLeftToThisThread::SignalsLeftToThisThread() {
  sigset_t blocked;
  sigfillset(&blocked);
  for (int kept : {SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigdelset(&blocked, kept);
  pthread_sigmask(SIG_SETMASK, &blocked, &before_);
}

SignalsLeftToThisThread::~SignalsLeftToThisThread() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace kesto
