#pragma once
// The capacity of a pipe the program writes into.

namespace kesto {

// When `fd` is a pipe of the kernel's default capacity (16 pages), makes it
// hold `bytes` (as far as the system allows): the reader of a small pipe is
// woken for every 64 KiB, and a writer that fills it waits as often. A pipe
// its maker sized is left as it is. Returns the capacity after (0: not a
// pipe, or unknown).
int EnlargeDefaultPipe(int fd, int bytes);

}  // namespace kesto
