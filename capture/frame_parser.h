#pragma once
// Link layer, IPv4/IPv6 and TCP header parsing of one captured frame.
#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

namespace kesto {

// Link-layer types as the capture library reports them (pcap_datalink).
// A file's LINKTYPE_RAW (101) is reported as DLT_RAW: 12 here, 14 on BSD/OS.
inline constexpr int kLinkNull = 0;        // BSD loopback: 4-byte family in the writer's byte order
inline constexpr int kLinkEthernet = 1;    // with any number of 802.1Q/802.1ad tags
inline constexpr int kLinkRaw = 12;        // raw IP, version from the header
inline constexpr int kLinkRawBsdOs = 14;
inline constexpr int kLinkRawFile = 101;   // LINKTYPE_RAW, should a library hand it over unmapped
inline constexpr int kLinkLoop = 108;      // OpenBSD loopback: 4-byte family in network byte order
inline constexpr int kLinkLinuxSll = 113;  // Linux cooked capture (-i any)
inline constexpr int kLinkIpv4 = 228;
inline constexpr int kLinkIpv6 = 229;
inline constexpr int kLinkLinuxSll2 = 276;

inline constexpr std::uint8_t kTcpFin = 0x01;
inline constexpr std::uint8_t kTcpSyn = 0x02;
inline constexpr std::uint8_t kTcpRst = 0x04;
inline constexpr std::uint8_t kTcpAck = 0x10;

// An IPv4 or IPv6 address; an IPv4 address fills the first 4 bytes, the
// rest stay 0, so that equal addresses compare and hash equal.
struct IpAddress {
  std::uint8_t version = 4;  // 4 or 6
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const IpAddress& other) const {
    // Two words at a time: compared for every segment against the flow table's last conversation.
    std::uint64_t a[2], b[2];
    std::memcpy(a, bytes.data(), sizeof a);
    std::memcpy(b, other.bytes.data(), sizeof b);
    return version == other.version && a[0] == b[0] && a[1] == b[1];
  }
  auto operator<=>(const IpAddress&) const = default;

  static IpAddress V4(const std::array<std::uint8_t, 4>& a) {
    IpAddress address;
    for (std::size_t i = 0; i < 4; ++i) address.bytes[i] = a[i];
    return address;
  }
};

// The standard text form: dotted decimal for IPv4, RFC 5952 for IPv6.
std::string AddressText(const IpAddress& address);

struct TcpSegment {
  IpAddress source_address;
  IpAddress destination_address;
  std::uint16_t source_port = 0;
  std::uint16_t destination_port = 0;
  std::uint32_t sequence = 0;
  std::uint32_t acknowledgement = 0;  // meaningful when flags has kTcpAck
  std::uint8_t flags = 0;
  std::span<const std::uint8_t> payload;  // bounded by the IP length field and the captured bytes
  std::size_t payload_length = 0;         // payload bytes the packet had on the wire
};

// The TCP segment of an IPv4 or IPv6 frame, or nothing when the frame
// carries no TCP (other protocols, fragments, malformed headers).
// `wire_length` is the frame's length on the wire (pcap_pkthdr.len); a value
// below the captured size counts as the captured size (the frame was not
// cut).
//
// The payload ends where the IP length field says, but never past the
// frame: when nothing was cut by the snapshot length, a length field larger
// than the frame is a lie, and the payload is what was on the wire. Link
// padding is never payload. A length field of 0 (segmentation offload on the
// capturing host) lets the packet run to the end of the frame, except in a
// packet no longer than the 46 bytes a minimum-size Ethernet frame carries:
// there the bytes behind the TCP header are taken for padding.
std::optional<TcpSegment> ParseFrame(std::span<const std::uint8_t> frame, int link_type,
                                     std::size_t wire_length = 0);

bool LinkTypeSupported(int link_type);

}  // namespace kesto
