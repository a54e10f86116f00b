#pragma once
// The keyboard: single keys from the terminal on standard input, read without
// echo (non-canonical mode), typed lines in the terminal's own mode, and
// waiting for a key or for another descriptor (the capture handle) at once.
//
// The terminal's own mode is restored on every way out: Restore() or the
// destructor, a normal exit(), and the stop signals (platform/stop_signals.h).
#include <optional>
#include <string>

namespace kesto {

class Keyboard {
 public:
  enum class Wake { Key, Ready, Timeout, Stop };

  // Standard input; a terminal is switched to non-canonical mode without echo.
  Keyboard();
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Puts the terminal back into the mode it had at start; idempotent.
  void Restore();
  // Standard input has ended: no key can come any more.
  bool ended() const { return ended_; }

  // Waits for one key; nothing at the end of input or on a stop signal.
  std::optional<char> ReadKey();
  // One line typed in the terminal's own mode (echoed, editable), without its
  // line end; nothing at the end of input or on a stop signal.
  std::optional<std::string> ReadLine();
  // Waits up to `timeout_ms` (-1: no limit) until a key is waiting, `fd`
  // (-1: none) is readable, or a stop signal came.
  Wake Wait(int fd, int timeout_ms);

 private:
  void EnterKeyMode();

  bool terminal_ = false;
  bool ended_ = false;
};

}  // namespace kesto
