#include "capture/frame_parser.h"

#include <algorithm>

#include <arpa/inet.h>
#include <sys/socket.h>

namespace kesto {
namespace {

std::uint16_t Be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
std::uint32_t Be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (static_cast<std::uint32_t>(Be16(b, at)) << 16) | Be16(b, at + 2);
}
std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherIpv6 = 0x86DD;
constexpr std::uint16_t kEtherVlan = 0x8100;
constexpr std::uint16_t kEtherQinQ = 0x88A8;
constexpr std::uint16_t kEtherQinQOld = 0x9100;

// The network-layer bytes of a minimum-size (60-byte) Ethernet frame.
constexpr std::size_t kEthernetMinimumPacket = 46;

// Which IP version the link header announces.
enum class Network { None, Ipv4, Ipv6, Either };

struct LinkPayload {
  std::size_t offset;
  Network network;
};

Network FromEtherType(std::uint16_t type) {
  if (type == kEtherIpv4) return Network::Ipv4;
  if (type == kEtherIpv6) return Network::Ipv6;
  return Network::None;
}

// Address family values of the loopback headers: AF_INET is 2 everywhere;
// AF_INET6 is 10 on Linux, 23 on Windows, 24, 28 or 30 on the BSDs and macOS.
Network FromFamily(std::uint32_t family) {
  switch (family) {
    case 2: return Network::Ipv4;
    case 10:
    case 23:
    case 24:
    case 28:
    case 30: return Network::Ipv6;
    default: return Network::None;
  }
}

std::optional<LinkPayload> LinkHeader(std::span<const std::uint8_t> frame, int link_type) {
  switch (link_type) {
    case kLinkEthernet: {
      std::size_t at = 12;
      if (frame.size() < at + 2) return std::nullopt;
      std::uint16_t type = Be16(frame, at);
      while (type == kEtherVlan || type == kEtherQinQ || type == kEtherQinQOld) {
        at += 4;
        if (frame.size() < at + 2) return std::nullopt;
        type = Be16(frame, at);
      }
      return LinkPayload{at + 2, FromEtherType(type)};
    }
    case kLinkLinuxSll:
      if (frame.size() < 16) return std::nullopt;
      return LinkPayload{16, FromEtherType(Be16(frame, 14))};
    case kLinkLinuxSll2:
      if (frame.size() < 20) return std::nullopt;
      return LinkPayload{20, FromEtherType(Be16(frame, 0))};
    case kLinkNull: {
      // In the byte order of the host that wrote it, which a file does not
      // record for this field: the family is a small number either way.
      if (frame.size() < 4) return std::nullopt;
      const std::uint32_t little = Le32(frame, 0);
      return LinkPayload{4, FromFamily(little <= 0xFFFF ? little : Be32(frame, 0))};
    }
    case kLinkLoop:
      if (frame.size() < 4) return std::nullopt;
      return LinkPayload{4, FromFamily(Be32(frame, 0))};
    case kLinkRaw:
    case kLinkRawBsdOs:
    case kLinkRawFile: return LinkPayload{0, Network::Either};
    case kLinkIpv4: return LinkPayload{0, Network::Ipv4};
    case kLinkIpv6: return LinkPayload{0, Network::Ipv6};
    default: return std::nullopt;
  }
}

// The IP header of a packet: where TCP starts and what the length field
// says the packet holds (0: not given). The addresses go straight into the
// segment being parsed.
struct IpHeader {
  std::size_t header_length = 0;  // up to the TCP header
  std::size_t length_field = 0;   // whole packet, 0 when the field is 0
};

std::optional<IpHeader> Ipv4Header(std::span<const std::uint8_t> ip, TcpSegment& segment) {
  if (ip.size() < 20 || (ip[0] >> 4) != 4) return std::nullopt;
  IpHeader h;
  h.header_length = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
  h.length_field = Be16(ip, 2);
  if (h.header_length < 20 || ip.size() < h.header_length) return std::nullopt;
  if (h.length_field != 0 && h.length_field < h.header_length) return std::nullopt;
  if (ip[9] != 6) return std::nullopt;  // not TCP
  // A fragment after the first holds no TCP header; a first fragment only part of the segment.
  const std::uint16_t fragment = Be16(ip, 6);
  if ((fragment & 0x1FFF) != 0 || (fragment & 0x2000) != 0) return std::nullopt;
  std::copy(ip.begin() + 12, ip.begin() + 16, segment.source_address.bytes.begin());
  std::copy(ip.begin() + 16, ip.begin() + 20, segment.destination_address.bytes.begin());
  return h;
}

constexpr std::uint8_t kNextHopByHop = 0;
constexpr std::uint8_t kNextTcp = 6;
constexpr std::uint8_t kNextRouting = 43;
constexpr std::uint8_t kNextFragment = 44;
constexpr std::uint8_t kNextDestinationOptions = 60;

std::optional<IpHeader> Ipv6Header(std::span<const std::uint8_t> ip, TcpSegment& segment) {
  if (ip.size() < 40 || (ip[0] >> 4) != 6) return std::nullopt;
  IpHeader h;
  const std::size_t payload_field = Be16(ip, 4);
  h.length_field = payload_field == 0 ? 0 : 40 + payload_field;
  segment.source_address.version = 6;
  segment.destination_address.version = 6;
  std::copy(ip.begin() + 8, ip.begin() + 24, segment.source_address.bytes.begin());
  std::copy(ip.begin() + 24, ip.begin() + 40, segment.destination_address.bytes.begin());
  std::uint8_t next = ip[6];
  std::size_t at = 40;
  // Every extension header is at least 8 bytes, so the walk ends within the packet.
  while (next != kNextTcp) {
    if (ip.size() < at + 8) return std::nullopt;
    if (next == kNextHopByHop || next == kNextRouting || next == kNextDestinationOptions) {
      next = ip[at];
      at += (static_cast<std::size_t>(ip[at + 1]) + 1) * 8;
    } else if (next == kNextFragment) {
      // Only an atomic fragment (offset 0, no more fragments) holds a whole segment.
      if ((Be16(ip, at + 2) & 0xFFF9) != 0) return std::nullopt;
      next = ip[at];
      at += 8;
    } else {
      return std::nullopt;  // another protocol, or a header that hides what follows
    }
  }
  if (ip.size() < at) return std::nullopt;
  if (h.length_field != 0 && h.length_field < at) return std::nullopt;
  h.header_length = at;
  return h;
}

}  // namespace

std::string AddressText(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(address.version == 6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text) == nullptr)
    return "?";
  return text;
}

bool LinkTypeSupported(int link_type) {
  switch (link_type) {
    case kLinkNull:
    case kLinkEthernet:
    case kLinkRaw:
    case kLinkRawBsdOs:
    case kLinkRawFile:
    case kLinkLoop:
    case kLinkLinuxSll:
    case kLinkIpv4:
    case kLinkIpv6:
    case kLinkLinuxSll2: return true;
    default: return false;
  }
}

namespace {

// Fills `segment` from the frame; false when the frame carries no usable TCP.
bool ParseSegment(std::span<const std::uint8_t> frame, int link_type, std::size_t wire_length, TcpSegment& segment) {
  const auto link = LinkHeader(frame, link_type);
  if (!link || link->network == Network::None || frame.size() < link->offset) return false;
  const auto ip = frame.subspan(link->offset);
  if (ip.empty()) return false;
  std::optional<IpHeader> header;
  const int version = ip[0] >> 4;
  if (version == 4 && link->network != Network::Ipv6) header = Ipv4Header(ip, segment);
  if (version == 6 && link->network != Network::Ipv4) header = Ipv6Header(ip, segment);
  if (!header) return false;

  const auto tcp = ip.subspan(header->header_length);
  if (tcp.size() < 20) return false;
  const std::size_t tcp_header = static_cast<std::size_t>(tcp[12] >> 4) * 4;
  if (tcp_header < 20 || tcp.size() < tcp_header) return false;
  const std::size_t headers = header->header_length + tcp_header;

  // Where the packet ends: at its length field, bounded by the packet's
  // bytes on the wire (the captured ones when the frame was not cut).
  const std::size_t on_wire = std::max(wire_length, frame.size()) - link->offset;
  std::size_t end = header->length_field;
  if (end == 0) end = on_wire <= kEthernetMinimumPacket ? headers : on_wire;
  end = std::min(end, on_wire);
  if (end < headers) return false;

  segment.source_port = Be16(tcp, 0);
  segment.destination_port = Be16(tcp, 2);
  segment.sequence = Be32(tcp, 4);
  segment.acknowledgement = Be32(tcp, 8);
  segment.flags = tcp[13];
  segment.payload_length = end - headers;
  segment.payload = tcp.subspan(tcp_header, std::min(tcp.size() - tcp_header, segment.payload_length));
  return true;
}

}  // namespace

std::optional<TcpSegment> ParseFrame(std::span<const std::uint8_t> frame, int link_type, std::size_t wire_length) {
  // Filled in place: the one object handed back, never copied. (Emplaced
  // rather than constructed in place: the compiler clears it with a few
  // vector stores instead of a slow string instruction.)
  std::optional<TcpSegment> result;
  result.emplace();
  if (!ParseSegment(frame, link_type, wire_length, *result)) result.reset();
  return result;
}

}  // namespace kesto
