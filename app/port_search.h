#pragma once
// The search for a tracker server on ports that are not watched: the first
// data segments of every TCP connection, in each direction, are judged by
// the recogniser of the registry (as the dissector's heuristic is asked of
// each segment until it claims the connection); one segment it accepts
// claims the connection. What it found becomes the hint that a capture
// with no traffic on the server ports holds the protocol elsewhere, and the
// ports that --port=auto decodes.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "capture/message_sink.h"
#include "protocol/recogniser.h"

namespace kesto {

class PortSearch {
 public:
  PortSearch(const Registry& registry, int link_type) : registry_(registry), link_type_(link_type) {}

  void OnFrame(const FrameHeader& header, std::span<const std::uint8_t> frame);

  // The server ports of the connections found to carry the protocol, in order.
  std::vector<std::uint16_t> ServerPorts() const;
  // "on port 5555 (192.168.1.5)", "on ports 5555 (...), 7000 (...)".
  std::string Where() const;

 private:
  // The most connections judged: a capture of a million connections on
  // other ports costs a bounded table, its first ones decide.
  static constexpr std::size_t kMostConnections = 4096;
  // The most data segments of a direction judged: the first ones of a
  // capture that began inside a stream may start inside a message.
  static constexpr int kMostSegments = 16;
  struct Judged {
    FlowKey to_server;      // the client's direction
    int judged[2] = {0, 0}; // segments judged: [0] to the server, [1] from it
    bool yes = false;
  };

  const Registry& registry_;
  int link_type_;
  std::map<std::array<std::uint8_t, 38>, Judged> connections_;
};

}  // namespace kesto
