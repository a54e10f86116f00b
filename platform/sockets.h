#pragma once
// TCP sockets for a server on one thread: a listening socket, non-blocking
// connections, and a poll set that waits for any of them or for a stop
// signal.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <poll.h>

namespace kesto {

// An address and port as a server binds or a peer is seen: the text of the
// address ("127.0.0.1", "::1") and the port.
struct SocketAddress {
  std::string address;
  std::uint16_t port = 0;
  bool ipv6 = false;
  std::uint8_t bytes[16] = {};  // the address in network order (4 bytes for IPv4)
};

// "[ADDR]:PORT", "ADDR:PORT", ":PORT" (the loopback address) or "PORT";
// nothing when the text is not one of those or the address is not numeric.
std::optional<SocketAddress> ParseListenAddress(const std::string& text);
// Whether the address is a loopback address (127.0.0.0/8, ::1).
bool IsLoopback(const SocketAddress& address);
// "127.0.0.1:700", "[::1]:700".
std::string AddressText(const SocketAddress& address);

// Listens on `address` (port 0: one the system chooses); the descriptor, or
// -1 with `error` (one sentence) and `taken` or `privileged` set when the
// port is in use or needs privileges.
int Listen(const SocketAddress& address, std::string& error, bool& taken, bool& privileged);
// The address a socket is bound to (its own side), or its peer's.
SocketAddress LocalAddress(int fd);
SocketAddress PeerAddress(int fd);
// A waiting connection, non-blocking with Nagle's delay off; -1 when none.
int Accept(int listener);

// Reads what is waiting into `buffer`: bytes read, 0 at the peer's end, -1
// when nothing is waiting, -2 on an error (a reset).
long Receive(int fd, std::span<std::uint8_t> buffer);
// Writes as much of `bytes` as the socket takes: bytes written, or -1 on an
// error (the peer is gone).
long Send(int fd, std::span<const std::uint8_t> bytes);
// Ends the connection in order: the peer reads our FIN after what was sent.
void CloseSocket(int fd);
// Aborts the connection: the peer sees a reset.
void ResetSocket(int fd);

// A set of descriptors to wait on.
class PollSet {
 public:
  void Clear() { entries_.clear(); }
  // Watches `fd` for input and, with `output`, for room to write.
  void Add(int fd, bool input, bool output);
  // Waits up to `timeout_us` microseconds (-1: no limit); returns at a stop
  // signal too.
  void Wait(std::int64_t timeout_us);
  // After Wait: the descriptor of entry `i` can be read (or was closed,
  // or failed), or written.
  std::size_t size() const { return entries_.size(); }
  int fd(std::size_t i) const;
  bool readable(std::size_t i) const;
  bool writable(std::size_t i) const;

 private:
  std::vector<pollfd> entries_;
};

}  // namespace kesto
