/*
 * Wraps non-blocking TCP sockets in plain descriptors and return codes. A numeric address is
 * parsed, handed to Listen, and the resulting descriptor feeds Accept; Receive and Send then move
 * bytes, and CloseSocket or ResetSocket ends the connection. PollSet tells when those calls can
 * make progress: entries are added first, then Wait fills in their states, which are read back by
 * index. Address bytes stay in network order throughout, while ports are kept in host order.
 */
#include "platform/sockets.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kesto {
namespace {

// The whole text must be digits: "80x" stops from_chars early and a sign is refused. The range is
// checked before narrowing, since 70000 would otherwise become port 4464. `port` is unchanged on
// failure.
bool PortNumber(std::string_view text, std::uint16_t& port) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

SocketAddress FromStorage(const sockaddr_storage& storage) {
  SocketAddress address;
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
    address.ipv6 = true;
    address.port = ntohs(in6.sin6_port);
    std::memcpy(address.bytes, &in6.sin6_addr, 16);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
  } else {
    const auto& in4 = reinterpret_cast<const sockaddr_in&>(storage);
    address.port = ntohs(in4.sin_port);
    std::memcpy(address.bytes, &in4.sin_addr, 4);
    inet_ntop(AF_INET, &in4.sin_addr, text, sizeof text);
  }
  address.address = text;
  return address;
}

}  // namespace

std::optional<SocketAddress> ParseListenAddress(const std::string& text) {
  SocketAddress address;
  std::string_view host;
  std::string_view port;
  const std::string_view whole(text);
  if (whole.starts_with('[')) {
    const std::size_t close = whole.find(']');
    if (close == std::string_view::npos || close + 1 >= whole.size() || whole[close + 1] != ':') return std::nullopt;
    host = whole.substr(1, close - 1);
    port = whole.substr(close + 2);
  } else if (const std::size_t colon = whole.rfind(':'); colon != std::string_view::npos) {
    host = whole.substr(0, colon);
    port = whole.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // IPv6 wants its brackets
  } else {
    port = whole;
  }
  if (!PortNumber(port, address.port)) return std::nullopt;
  address.address = host.empty() ? "127.0.0.1" : std::string(host);
  if (inet_pton(AF_INET, address.address.c_str(), address.bytes) == 1) return address;
  if (inet_pton(AF_INET6, address.address.c_str(), address.bytes) == 1) {
    address.ipv6 = true;
    return address;
  }
  return std::nullopt;
}

bool IsLoopback(const SocketAddress& address) {
  if (!address.ipv6) return address.bytes[0] == 127;
  static constexpr std::uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(address.bytes, kLoopback6, 16) == 0;
}

// The brackets keep the port's colon apart from those in an IPv6 address, the form
// ParseListenAddress reads.
std::string AddressText(const SocketAddress& address) {
  const std::string port = std::to_string(address.port);
  return address.ipv6 ? "[" + address.address + "]:" + port : address.address + ":" + port;
}

int Listen(const SocketAddress& address, std::string& error, bool& taken, bool& privileged) {
  taken = privileged = false;
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (address.ipv6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(address.port);
    std::memcpy(&in6.sin6_addr, address.bytes, 16);
    length = sizeof in6;
  } else {
    auto& in4 = reinterpret_cast<sockaddr_in&>(storage);
    in4.sin_family = AF_INET;
    in4.sin_port = htons(address.port);
    std::memcpy(&in4.sin_addr, address.bytes, 4);
    length = sizeof in4;
  }
  const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  // A restarted server binds again at once, while the connections of the
  // previous run are in TIME_WAIT; a port another program listens on stays
  // refused.
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Keeps an IPv6 listener off IPv4 traffic, so the same port can be bound separately for IPv4.
  if (address.ipv6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 || listen(fd, SOMAXCONN) != 0) {
    // errno is copied at once because later calls, close() among them, may overwrite it.
    const int cause = errno;
    taken = cause == EADDRINUSE;
    privileged = cause == EACCES || cause == EPERM;
    error = std::strerror(cause);
    close(fd);
    return -1;
  }
  return fd;
}

SocketAddress LocalAddress(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  return FromStorage(storage);
}

SocketAddress PeerAddress(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  return FromStorage(storage);
}

// The flags are given again because Linux does not pass them on from the listener. TCP_NODELAY
// lets small writes leave without waiting for earlier ones to be acknowledged. -1 covers both no
// waiting connection and a failure.
int Accept(int listener) {
  const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// Returns the bytes read, 0 when the peer has ended its stream, -1 when nothing is waiting yet and
// -2 on an error.
long Receive(int fd, std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
  }
}

// May take fewer bytes than given, so the caller keeps the rest. Unlike Receive, a full socket
// buffer gives 0 and an error -1. MSG_NOSIGNAL turns a write to a closed connection into an error
// instead of a SIGPIPE.
long Send(int fd, std::span<const std::uint8_t> bytes) {
  for (;;) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

void CloseSocket(int fd) {
  shutdown(fd, SHUT_WR);
  close(fd);
}

void ResetSocket(int fd) {
  // A zero linger time makes close() send a reset instead of a FIN.
  const linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(fd);
}

void PollSet::Add(int fd, bool input, bool output) {
  entries_.push_back(pollfd{fd, static_cast<short>((input ? POLLIN : 0) | (output ? POLLOUT : 0)), 0});
}

// A negative timeout waits without limit; otherwise 1500000 microseconds become 1 s and 500000000
// ns. After a timeout or a failed call the states are cleared, so no entry looks ready.
void PollSet::Wait(std::int64_t timeout_us) {
  timespec timeout{static_cast<time_t>(timeout_us / 1'000'000), static_cast<long>(timeout_us % 1'000'000) * 1000};
  const int rc = ppoll(entries_.data(), entries_.size(), timeout_us < 0 ? nullptr : &timeout, nullptr);
  if (rc <= 0)
    for (pollfd& entry : entries_) entry.revents = 0;
}

int PollSet::fd(std::size_t i) const { return entries_[i].fd; }
// Hang-ups and errors are reported even when not asked for. They count as readable so that the
// next Receive runs and learns of the end or the error.
bool PollSet::readable(std::size_t i) const { return (entries_[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0; }
bool PollSet::writable(std::size_t i) const { return (entries_[i].revents & (POLLOUT | POLLERR)) != 0; }

}  // namespace kesto
