#include "capture/frame_parser.h"

#include <algorithm>

namespace kesto {
namespace {

std::uint16_t Be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
std::uint32_t Be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (static_cast<std::uint32_t>(Be16(b, at)) << 16) | Be16(b, at + 2);
}

constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherVlan = 0x8100;
constexpr std::uint16_t kEtherQinQ = 0x88A8;

// The offset of the IPv4 header, or nothing when the frame does not carry IPv4.
std::optional<std::size_t> Ipv4Offset(std::span<const std::uint8_t> frame, int link_type) {
  switch (link_type) {
    case kLinkEthernet: {
      std::size_t at = 12;
      if (frame.size() < at + 2) return std::nullopt;
      std::uint16_t type = Be16(frame, at);
      while (type == kEtherVlan || type == kEtherQinQ) {
        at += 4;
        if (frame.size() < at + 2) return std::nullopt;
        type = Be16(frame, at);
      }
      if (type != kEtherIpv4) return std::nullopt;
      return at + 2;
    }
    case kLinkLinuxSll:
      if (frame.size() < 16 || Be16(frame, 14) != kEtherIpv4) return std::nullopt;
      return 16;
    case kLinkLinuxSll2:
      if (frame.size() < 20 || Be16(frame, 0) != kEtherIpv4) return std::nullopt;
      return 20;
    case kLinkRaw:
    case kLinkIpv4: return 0;
    default: return std::nullopt;
  }
}

}  // namespace

bool LinkTypeSupported(int link_type) {
  return link_type == kLinkEthernet || link_type == kLinkRaw || link_type == kLinkLinuxSll ||
         link_type == kLinkIpv4 || link_type == kLinkLinuxSll2;
}

std::optional<TcpSegment> ParseFrame(std::span<const std::uint8_t> frame, int link_type) {
  const auto ip_at = Ipv4Offset(frame, link_type);
  if (!ip_at) return std::nullopt;
  auto ip = frame.subspan(*ip_at);
  if (ip.size() < 20 || (ip[0] >> 4) != 4) return std::nullopt;
  const std::size_t ip_header = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
  std::size_t total = Be16(ip, 2);
  // Segmentation offload on the capturing host can leave the total length 0.
  if (total == 0) total = ip.size();
  if (ip_header < 20 || total < ip_header || ip.size() < ip_header) return std::nullopt;
  if (ip[9] != 6) return std::nullopt;  // not TCP
  // A fragment after the first holds no TCP header; a first fragment only part of the segment.
  const std::uint16_t fragment = Be16(ip, 6);
  if ((fragment & 0x1FFF) != 0 || (fragment & 0x2000) != 0) return std::nullopt;

  auto tcp = ip.subspan(ip_header);
  if (tcp.size() < 20 || total < ip_header + 20) return std::nullopt;
  const std::size_t tcp_header = static_cast<std::size_t>(tcp[12] >> 4) * 4;
  if (tcp_header < 20 || total < ip_header + tcp_header || tcp.size() < tcp_header) return std::nullopt;

  TcpSegment segment;
  for (int i = 0; i < 4; ++i) {
    segment.source_address[i] = ip[12 + i];
    segment.destination_address[i] = ip[16 + i];
  }
  segment.source_port = Be16(tcp, 0);
  segment.destination_port = Be16(tcp, 2);
  segment.sequence = Be32(tcp, 4);
  segment.acknowledgement = Be32(tcp, 8);
  segment.flags = tcp[13];
  const std::size_t payload_length = total - ip_header - tcp_header;
  const std::size_t captured = tcp.size() - tcp_header;
  segment.payload_length = payload_length;
  segment.payload = tcp.subspan(tcp_header, std::min(captured, payload_length));
  return segment;
}

}  // namespace kesto
