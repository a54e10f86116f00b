/*
 * Switches a terminal on standard input between its saved mode and key mode, and reads it one byte
 * at a time. The constructor saves the mode in globals, because the stop handler and the exit hook
 * need it without a Keyboard object. Reads and Wait check StopSignal() around their blocking
 * calls, and once input has ended they no longer touch it.
 */
#include "platform/keyboard.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/stop_signals.h"

namespace kesto {
namespace {

// Shared with the stop signals' handler, which may only touch these.
struct termios g_saved_mode;
volatile sig_atomic_t g_mode_saved = 0;

void RestoreSavedMode() {
  if (g_mode_saved != 0) (void)tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
}

void RestoreAtExit() { RestoreSavedMode(); }

}  // namespace

Keyboard::Keyboard() {
  if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &g_saved_mode) != 0) return;
  terminal_ = true;
  // Set only after tcgetattr has filled the saved mode, since RestoreSavedMode may run from a
  // signal handler and trusts this flag.
  g_mode_saved = 1;
  SetTerminalRestore(RestoreSavedMode);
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
  // read blocks until one byte is there, with no timer.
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
    // End of input and any error but EINTR are final.
    ended_ = true;
  }
  return std::nullopt;
}

std::optional<std::string> Keyboard::ReadLine() {
  // The terminal's own mode gives the user echo and line editing; key mode returns after the loop.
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
  // An empty line gives an empty string, and text cut off by the end of input is still returned;
  // only input without a single byte gives nothing.
  if (StopSignal() != 0 || !got_any) return std::nullopt;
  return line;
}

Keyboard::Wake Keyboard::Wait(int fd, int timeout_ms) {
  struct pollfd fds[2] = {};
  nfds_t count = 0;
  int key_slot = -1;
  int fd_slot = -1;
  // Ended input is left out, as poll would report it at once every time.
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
