#pragma once
// Waiting for a descriptor (the capture handle) that a stop signal cuts short.

namespace kesto {

// Waits up to `timeout_ms` (-1: no limit) until `fd` (-1: none) is readable;
// false on a timeout, or on a stop signal unless `after_stop` (the wait of a
// loop that finishes its work after a stop).
bool WaitReadable(int fd, int timeout_ms, bool after_stop = false);

}  // namespace kesto
