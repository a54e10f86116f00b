#include "platform/keyboard.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace kesto {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Shared with the signal handler, which may only touch these.
struct termios g_saved_mode;
volatile sig_atomic_t g_mode_saved = 0;
volatile sig_atomic_t g_stop_signal = 0;
volatile sig_atomic_t g_stops_deferred = 0;

void RestoreSavedMode() {
  if (g_mode_saved != 0) (void)tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
}

void RestoreAtExit() { RestoreSavedMode(); }

void OnStopSignal(int signal) {
  g_stop_signal = signal;
  RestoreSavedMode();
  if (g_stops_deferred == 0) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
}

}  // namespace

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
  RestoreSavedMode();
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(signal);
  std::_Exit(128 + signal);
}

bool WaitReadable(int fd, int timeout_ms, bool after_stop) {
  if (!after_stop && StopSignal() != 0) return false;
  struct pollfd entry = {fd, POLLIN, 0};
  int rc;
  do {
    rc = poll(&entry, fd >= 0 ? 1 : 0, timeout_ms);
  } while (after_stop && rc < 0 && errno == EINTR);
  return rc > 0 && (after_stop || StopSignal() == 0);
}

Keyboard::Keyboard() {
  if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &g_saved_mode) != 0) return;
  terminal_ = true;
  g_mode_saved = 1;
  static bool at_exit_registered = false;
  if (!at_exit_registered) {
    at_exit_registered = true;
    std::atexit(RestoreAtExit);
  }
  EnterKeyMode();
}

Keyboard::~Keyboard() { Restore(); }

void Keyboard::EnterKeyMode() {
  if (!terminal_) return;
  struct termios keys = g_saved_mode;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  (void)tcsetattr(STDIN_FILENO, TCSANOW, &keys);
}

void Keyboard::Restore() { RestoreSavedMode(); }

std::optional<char> Keyboard::ReadKey() {
  while (!ended_) {
    if (StopSignal() != 0) return std::nullopt;
    char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    ended_ = true;
  }
  return std::nullopt;
}

std::optional<std::string> Keyboard::ReadLine() {
  RestoreSavedMode();
  std::string line;
  bool got_any = false;
  while (!ended_ && StopSignal() == 0) {
    char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) {
      ended_ = true;
      break;
    }
    got_any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  EnterKeyMode();
  if (StopSignal() != 0 || !got_any) return std::nullopt;
  return line;
}

Keyboard::Wake Keyboard::Wait(int fd, int timeout_ms) {
  struct pollfd fds[2] = {};
  nfds_t count = 0;
  int key_slot = -1;
  int fd_slot = -1;
  if (!ended_) {
    key_slot = static_cast<int>(count);
    fds[count++] = {STDIN_FILENO, POLLIN, 0};
  }
  if (fd >= 0) {
    fd_slot = static_cast<int>(count);
    fds[count++] = {fd, POLLIN, 0};
  }
  if (StopSignal() != 0) return Wake::Stop;
  const int rc = poll(fds, count, timeout_ms);
  if (StopSignal() != 0) return Wake::Stop;
  if (rc <= 0) return Wake::Timeout;  // EINTR of another signal counts as a timeout
  if (key_slot >= 0 && fds[key_slot].revents != 0) {
    if ((fds[key_slot].revents & POLLIN) != 0) return Wake::Key;
    ended_ = true;  // hang-up or error without data: input is gone
  }
  if (fd_slot >= 0 && fds[fd_slot].revents != 0) return Wake::Ready;
  return Wake::Timeout;
}

}  // namespace kesto
