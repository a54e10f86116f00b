#pragma once
// Link layer, IPv4 and TCP header parsing of one captured frame.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace kesto {

// Link-layer types of capture files and interfaces that carry IPv4.
inline constexpr int kLinkEthernet = 1;
inline constexpr int kLinkRaw = 101;
inline constexpr int kLinkLinuxSll = 113;
inline constexpr int kLinkIpv4 = 228;
inline constexpr int kLinkLinuxSll2 = 276;

inline constexpr std::uint8_t kTcpFin = 0x01;
inline constexpr std::uint8_t kTcpSyn = 0x02;
inline constexpr std::uint8_t kTcpRst = 0x04;
inline constexpr std::uint8_t kTcpAck = 0x10;

struct TcpSegment {
  std::array<std::uint8_t, 4> source_address{};
  std::array<std::uint8_t, 4> destination_address{};
  std::uint16_t source_port = 0;
  std::uint16_t destination_port = 0;
  std::uint32_t sequence = 0;
  std::uint32_t acknowledgement = 0;  // meaningful when flags has kTcpAck
  std::uint8_t flags = 0;
  std::span<const std::uint8_t> payload;  // bounded by the IPv4 total length and the captured bytes
  std::size_t payload_length = 0;         // payload bytes the packet had on the wire
};

// The TCP segment of an IPv4 frame, or nothing when the frame carries no
// IPv4/TCP (other protocols, IPv6, fragments after the first, malformed
// headers). Header lengths come from the IHL and data-offset fields; the
// payload excludes link-layer padding.
std::optional<TcpSegment> ParseFrame(std::span<const std::uint8_t> frame, int link_type);

bool LinkTypeSupported(int link_type);

}  // namespace kesto
