#pragma once
#include <csignal>

// Stop signals: SIGINT, SIGTERM and SIGHUP. Once watched, such a signal
// puts the terminal back into its own mode and then, unless stops are
// deferred, ends the process as the signal's default action does. While stops
// are deferred the signal only marks the stop and wakes a waiting poll; the
// running loop sees StopSignal() and ends in order (files flushed and closed).

namespace kesto {

void WatchStopSignals();
void DeferStops(bool deferred);
// While stops are deferred, a stop signal also ends every later read of
// `fd` (a pipe or a FIFO): the descriptor is pointed at /dev/null, so a read
// that would wait for a writer returns at once with the end of the input,
// also when the signal comes just before the read begins (-1: none).
void EndReadsOnStop(int fd);
// The stop signal that came, 0 when none came.
int StopSignal();
// Ends the process by `signal` with its default action (after the caller has
// cleaned up).
[[noreturn]] void EndBySignal(int signal);

// What a stop signal and EndBySignal run first to give the terminal its own
// mode back (the keyboard's; async-signal-safe).
void SetTerminalRestore(void (*restore)());

// While one lives, the threads the calling thread starts block every signal
// but SIGPIPE and the faults: the stop signals are the reading thread's to
// take (its reads and waits end at them); a write to a pipe whose reader is
// gone ends the program as it does on one thread (unless it is ignored),
// and so do the faults.
class SignalsLeftToThisThread {
 public:
  SignalsLeftToThisThread();
  ~SignalsLeftToThisThread();
  SignalsLeftToThisThread(const SignalsLeftToThisThread&) = delete;
  SignalsLeftToThisThread& operator=(const SignalsLeftToThisThread&) = delete;

 private:
  sigset_t before_;
};

}  // namespace kesto
