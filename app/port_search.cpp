/*
 * Files each TCP segment under its connection and has its payload judged until one is accepted.
 * Both report methods read that same table, so they reflect only the frames given so far.
 */
#include "app/port_search.h"

#include <fmt/format.h>

#include "capture/frame_parser.h"

namespace kesto {

void PortSearch::OnFrame(const FrameHeader& header, std::span<const std::uint8_t> frame) {
  const std::optional<TcpSegment> segment = ParseFrame(frame, link_type_, header.length);
  if (!segment) return;
  const FlowKey flow = KeyOf(*segment);
  const auto key = ConnectionKey(flow);
  auto it = connections_.find(key);
  if (it == connections_.end()) {
    // A full table turns away new connections; those already in it are still judged.
    if (connections_.size() >= kMostConnections) return;
    Judged judged;
    // The server is where the opening SYN went (and the SYN-ACK came
    // from); without them, the side on the lower port (a client's port is
    // the one its system picked).
    const bool syn = (segment->flags & kTcpSyn) != 0;
    const bool ack = (segment->flags & kTcpAck) != 0;
    // Without a SYN, 50000 to 5555 counts as the client's direction; equal ports count as the
    // server's.
    const bool from_client = syn ? !ack : flow.destination_port < flow.source_port;
    judged.to_server = from_client ? flow : Reversed(flow);
    it = connections_.emplace(key, judged).first;
  }
  Judged& judged = it->second;
  // Bare ACKs return here, so they use up none of the direction's 16 tries.
  if (judged.yes || segment->payload.empty()) return;
  const bool to_server = flow == judged.to_server;
  int& count = judged.judged[to_server ? 0 : 1];
  if (count >= kMostSegments) return;
  ++count;
  // Plain assignment cannot undo an earlier yes, which returned above.
  judged.yes = Recognise(registry_, segment->payload, to_server) == Recognition::Yes;
}

std::vector<std::uint16_t> PortSearch::ServerPorts() const {
  std::set<std::uint16_t> ports;
  for (const auto& [key, judged] : connections_)
    if (judged.yes) ports.insert(judged.to_server.destination_port);
  // The set leaves a port shared by several connections once, in ascending order.
  return {ports.begin(), ports.end()};
}

std::string PortSearch::Where() const {
  std::map<std::uint16_t, std::set<std::string>> servers;
  for (const auto& [key, judged] : connections_)
    if (judged.yes)
      servers[judged.to_server.destination_port].insert(AddressText(judged.to_server.destination_address));
  // Needs an accepted connection: with none, the text is just "on ports ".
  std::string text = servers.size() == 1 ? "on port " : "on ports ";
  bool first = true;
  for (const auto& [port, addresses] : servers) {
    text += fmt::format("{}{} (", first ? "" : ", ", port);
    bool first_address = true;
    for (const std::string& address : addresses) {
      text += (first_address ? "" : ", ") + address;
      first_address = false;
    }
    text += ")";
    first = false;
  }
  return text;
}

}  // namespace kesto
