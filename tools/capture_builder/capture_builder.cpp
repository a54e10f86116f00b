/*
 * Builds synthetic network captures: little-endian protocol messages, wrapped in TCP or UDP, IP
 * and Ethernet headers, then stored as pcap or pcapng records. Message bytes go to a TcpSession,
 * which cuts them into segments; BuildTcpFrame adds the headers and checksums from the inside out,
 * and a FrameWriter stores the result, with LinkWriter optionally in between to swap the link
 * header. The session's sequence numbers and clock are shared by its methods, so the order of
 * calls decides the numbering and timing of the frames. Network headers are written big-endian
 * through the Be helpers, while messages and file records go through the Le helpers. The file
 * writers emit their file header on construction, drop writes if the file did not open, and close
 * it on destruction.
 */
#include "capture_builder/capture_builder.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>

namespace kesto::builder {
namespace {

// Writes the low n bytes of v, lowest first, by shifting, so the result does not depend on the
// host's byte order. Writing past the end grows the buffer and zero-fills any gap; writing inside
// it overwrites. AppendLe is the case where `at` equals the current size.
void PutLe(Bytes& b, std::size_t at, std::uint64_t v, int n) {
  if (b.size() < at + n) b.resize(at + n, 0);
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void AppendLe(Bytes& b, std::uint64_t v, int n) { PutLe(b, b.size(), v, n); }
void AppendBe16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void AppendBe32(Bytes& b, std::uint32_t v) {
  AppendBe16(b, static_cast<std::uint16_t>(v >> 16));
  AppendBe16(b, static_cast<std::uint16_t>(v));
}
// Unlike PutLe this does not grow the buffer: both bytes must already exist. It fills checksum and
// type fields that were reserved as zeros.
void PutBe16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

// Adds big-endian 16-bit words, an odd last byte counting as the high half of a word. Carries stay
// in the upper bits until Fold. `sum` continues an earlier sum, which works because the pseudo
// headers passed in have an even length (12 or 40 bytes), so the word boundaries still line up. 32
// bits hold at least 65537 words without overflow.
std::uint32_t SumWords(std::span<const std::uint8_t> data, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) sum += static_cast<std::uint32_t>((data[i] << 8) | data[i + 1]);
  if (data.size() % 2 != 0) sum += static_cast<std::uint32_t>(data.back() << 8);
  return sum;
}
// Ones' complement folding. One pass may leave a new carry, hence the loop: 0x2FFFE becomes
// 0x10000, then 0x0001, and the result is its complement, 0xFFFE.
std::uint16_t Fold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// The first byte 0x02 marks both addresses as locally administered unicast. EtherHeader is not
// told the direction, so frames from either side carry the same pair.
const std::uint8_t kClientMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const std::uint8_t kServerMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

Bytes EtherHeader(std::uint16_t ether_type) {
  Bytes frame(14, 0);
  std::copy(kServerMac, kServerMac + 6, frame.begin());
  std::copy(kClientMac, kClientMac + 6, frame.begin() + 6);
  PutBe16(frame, 12, ether_type);
  return frame;
}

Bytes Ipv4Packet(Endpoint source, Endpoint destination, std::uint8_t protocol, std::span<const std::uint8_t> l4) {
  Bytes ip;
  // Version 4 and a header of five 32-bit words, which is 20 bytes without options.
  ip.push_back(0x45);
  ip.push_back(0);
  // A packet larger than IPv4 allows is an offloaded one, as the capturing
  // host records it: total length 0.
  AppendBe16(ip, 20 + l4.size() > 0xFFFF ? 0 : static_cast<std::uint16_t>(20 + l4.size()));
  AppendBe16(ip, 0x1234);  // identification
  AppendBe16(ip, 0x4000);  // don't fragment
  ip.push_back(64);
  ip.push_back(protocol);
  AppendBe16(ip, 0);
  ip.insert(ip.end(), source.address.begin(), source.address.end());
  ip.insert(ip.end(), destination.address.begin(), destination.address.end());
  // The checksum covers the header alone, so it is computed while `ip` holds just those 20 bytes
  // and its own field is still zero. Appending l4 first would add the payload to the sum.
  PutBe16(ip, 10, Fold(SumWords(ip)));
  ip.insert(ip.end(), l4.begin(), l4.end());
  return ip;
}

// The pseudo header is summed but not sent. It ties the TCP or UDP checksum to the IP addresses,
// and `length` is that of the TCP or UDP header plus payload, without the IP header.
std::uint32_t PseudoHeaderSum(Endpoint source, Endpoint destination, std::uint8_t protocol, std::size_t length) {
  Bytes pseudo(source.address.begin(), source.address.end());
  pseudo.insert(pseudo.end(), destination.address.begin(), destination.address.end());
  pseudo.push_back(0);
  pseudo.push_back(protocol);
  AppendBe16(pseudo, static_cast<std::uint16_t>(length));
  return SumWords(pseudo);
}

// Uses the IPv6 layout with a 32-bit length. The protocol stays 6 (TCP) even when extension
// headers precede the segment, and the length leaves those headers out.
std::uint32_t Ipv6PseudoHeaderSum(const Endpoint& source, const Endpoint& destination, std::size_t length) {
  Bytes pseudo(source.address6.begin(), source.address6.end());
  pseudo.insert(pseudo.end(), destination.address6.begin(), destination.address6.end());
  AppendBe32(pseudo, static_cast<std::uint32_t>(length));
  AppendBe32(pseudo, 6);
  return SumWords(pseudo);
}

// IPv6 header, the named extension headers (8 bytes each), then TCP.
Bytes Ipv6Packet(const SegmentFields& fields, const Ipv6Extensions& headers, std::span<const std::uint8_t> tcp) {
  Bytes extensions;
  for (std::size_t i = 0; i < headers.types.size(); ++i) {
    // Each header names the type of the one after it, and the last names TCP. With types {0, 44}
    // the fixed header says 0, the hop-by-hop header says 44 and the fragment header says 6.
    const std::uint8_t next = i + 1 < headers.types.size() ? headers.types[i + 1] : 6;
    const std::uint8_t type = headers.types[i];
    extensions.push_back(next);
    // In the fragment header the second byte is reserved. The offset takes the upper 13 bits and
    // the lowest bit tells that more fragments follow: offset 2 with more_fragments gives 0x0011.
    // The identification is a constant, so fragments built by separate calls share it.
    if (type == 44) {
      extensions.push_back(0);
      AppendBe16(extensions,
                 static_cast<std::uint16_t>((headers.fragment_offset << 3) | (headers.more_fragments ? 1 : 0)));
      AppendBe32(extensions, 0x5EED);
    } else if (type == 43) {
      extensions.insert(extensions.end(), {0, 4, 0, 0, 0, 0, 0});  // routing type 4, no segments left
    } else {
      // The leading 0 is the length in 8-byte units beyond the first 8 bytes. PadN takes two bytes
      // of its own plus four of data, filling the header exactly.
      extensions.insert(extensions.end(), {0, 1, 4, 0, 0, 0, 0});  // options: PadN of 4 bytes
    }
  }
  Bytes ip;
  AppendBe32(ip, 0x60000000);
  // The IPv6 payload length counts the extension headers but not the fixed 40-byte header.
  AppendBe16(ip, static_cast<std::uint16_t>(extensions.size() + tcp.size()));
  ip.push_back(headers.types.empty() ? 6 : headers.types[0]);
  ip.push_back(64);
  ip.insert(ip.end(), fields.source.address6.begin(), fields.source.address6.end());
  ip.insert(ip.end(), fields.destination.address6.begin(), fields.destination.address6.end());
  ip.insert(ip.end(), extensions.begin(), extensions.end());
  ip.insert(ip.end(), tcp.begin(), tcp.end());
  return ip;
}

// 60 bytes is the Ethernet minimum of 64 without the frame check sequence, which is not written
// here. Longer frames pass unchanged.
Bytes Pad(Bytes frame) {
  if (frame.size() < 60) frame.resize(60, 0);
  return frame;
}

}  // namespace

// The constructor has already written four zero bytes for the size, so the data type 0 lands at
// offset 4 and the command id at offset 8. Answer adds its status at offset 12.
MessageBuilder MessageBuilder::Command(std::int32_t command_id) {
  MessageBuilder m;
  m.I32(0).I32(command_id);
  return m;
}
MessageBuilder MessageBuilder::Answer(std::int32_t command_id, std::int32_t status) {
  MessageBuilder m;
  m.I32(0).I32(command_id).I32(status);
  return m;
}
// There is no command id here: the data type is at offset 4 and the status directly behind it at
// offset 8.
MessageBuilder MessageBuilder::Result(std::int32_t data_type, std::int32_t status) {
  MessageBuilder m;
  m.I32(data_type).I32(status);
  return m;
}
MessageBuilder MessageBuilder::OfType(std::int32_t data_type) {
  MessageBuilder m;
  m.I32(data_type);
  return m;
}

MessageBuilder& MessageBuilder::I32(std::int32_t v) {
  AppendLe(bytes_, static_cast<std::uint32_t>(v), 4);
  return *this;
}
MessageBuilder& MessageBuilder::I16(std::int16_t v) {
  AppendLe(bytes_, static_cast<std::uint16_t>(v), 2);
  return *this;
}
// Copies the float's bit pattern into an integer so that AppendLe can fix the byte order; a cast
// would convert the value instead.
MessageBuilder& MessageBuilder::F32(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  AppendLe(bytes_, bits, 4);
  return *this;
}
MessageBuilder& MessageBuilder::F64(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  AppendLe(bytes_, bits, 8);
  return *this;
}
// Takes exactly 2 * units bytes. Longer text is cut, and text that fills the field gets no
// terminating zero. Text(u"AB", 4) gives 41 00 42 00 00 00 00 00.
MessageBuilder& MessageBuilder::Text(std::u16string_view text, std::size_t units) {
  for (std::size_t i = 0; i < units; ++i) AppendLe(bytes_, i < text.size() ? text[i] : 0, 2);
  return *this;
}
MessageBuilder& MessageBuilder::Raw(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}
MessageBuilder& MessageBuilder::Zeros(std::size_t n) {
  bytes_.resize(bytes_.size() + n, 0);
  return *this;
}
// Offsets count from the start of the message, size field included. An offset beyond the end
// extends it with zeros: offset 20 on an 8-byte message makes it 24 bytes, and later appends
// follow from there. A value put at offset 0 is replaced by Build().
MessageBuilder& MessageBuilder::PutI32(std::size_t offset, std::int32_t v) {
  PutLe(bytes_, offset, static_cast<std::uint32_t>(v), 4);
  return *this;
}
MessageBuilder& MessageBuilder::PutF64(std::size_t offset, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  PutLe(bytes_, offset, bits, 8);
  return *this;
}
// Changes just the number that Build() writes at offset 0; the message keeps its real length. This
// makes messages whose stated size disagrees with their bytes.
MessageBuilder& MessageBuilder::PacketSize(std::int32_t size) {
  size_set_ = true;
  size_ = size;
  return *this;
}

// Works on a copy, so the builder can be extended and built again. The automatic size is the whole
// message, including the four size bytes that the constructor reserved.
Bytes MessageBuilder::Build() const {
  Bytes out = bytes_;
  PutLe(out, 0, static_cast<std::uint32_t>(size_set_ ? size_ : static_cast<std::int32_t>(out.size())), 4);
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Writes the 24-byte global header: magic number, version 2.4, two zero fields, snapshot length
// and link type. Readers detect the byte order from the magic number, so all fields must stay
// little-endian together. The snapshot length is merely recorded; Write() cuts by its `captured`
// argument.
PcapWriter::PcapWriter(const std::string& path, std::uint32_t link_type, std::uint32_t snaplen)
    : file_(std::fopen(path.c_str(), "wb")) {
  if (file_ == nullptr) return;
  Bytes header;
  AppendLe(header, 0xA1B2C3D4, 4);
  AppendLe(header, 2, 2);
  AppendLe(header, 4, 2);
  AppendLe(header, 0, 4);
  AppendLe(header, 0, 4);
  AppendLe(header, snaplen, 4);
  AppendLe(header, link_type, 4);
  std::fwrite(header.data(), 1, header.size(), file_);
}

PcapWriter::~PcapWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

void PcapWriter::Write(std::int64_t seconds, std::int32_t microseconds, std::span<const std::uint8_t> frame,
                       std::size_t captured) {
  if (file_ == nullptr) return;
  // The record stores both lengths, so a reader can tell a cut frame: 100 captured of 1514 gives
  // caplen 100 and original length 1514. The default SIZE_MAX keeps the whole frame.
  const std::size_t caplen = std::min(captured, frame.size());
  Bytes record;
  AppendLe(record, static_cast<std::uint32_t>(seconds), 4);
  AppendLe(record, static_cast<std::uint32_t>(microseconds), 4);
  AppendLe(record, caplen, 4);
  AppendLe(record, frame.size(), 4);
  std::fwrite(record.data(), 1, record.size(), file_);
  std::fwrite(frame.data(), 1, caplen, file_);
}

// A pcapng block carries its total length at both ends, and the constants 28 and 20 include all
// the block's fields. If a field is added, both copies must change.
PcapngWriter::PcapngWriter(const std::string& path, std::initializer_list<std::uint32_t> link_types)
    : file_(std::fopen(path.c_str(), "wb")) {
  if (file_ == nullptr) return;
  Bytes blocks;
  // Section header block.
  AppendLe(blocks, 0x0A0D0D0A, 4);
  AppendLe(blocks, 28, 4);
  AppendLe(blocks, 0x1A2B3C4D, 4);
  AppendLe(blocks, 1, 2);
  AppendLe(blocks, 0, 2);
  // All ones means that the section length is not specified, so the header needs no update after
  // packets are added.
  AppendLe(blocks, 0xFFFFFFFFFFFFFFFFull, 8);
  AppendLe(blocks, 28, 4);
  // Interface description blocks: snapshot length 65535, microseconds.
  for (std::uint32_t link_type : link_types) {
    AppendLe(blocks, 1, 4);
    AppendLe(blocks, 20, 4);
    AppendLe(blocks, link_type, 2);
    AppendLe(blocks, 0, 2);
    AppendLe(blocks, 65535, 4);
    AppendLe(blocks, 20, 4);
  }
  std::fwrite(blocks.data(), 1, blocks.size(), file_);
}

PcapngWriter::~PcapngWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

void PcapngWriter::Write(std::int64_t seconds, std::int32_t microseconds, std::span<const std::uint8_t> frame,
                         std::size_t captured) {
  WriteOn(0, seconds, microseconds, frame, captured);
}

void PcapngWriter::WriteOn(std::uint32_t interface, std::int64_t seconds, std::int32_t microseconds,
                           std::span<const std::uint8_t> frame, std::size_t captured) {
  if (file_ == nullptr) return;
  const std::size_t caplen = std::min(captured, frame.size());
  // Packet data is padded to a multiple of four, while the length field keeps the unpadded value.
  // For caplen 61, padded is 64 and the block length 96: 28 bytes of fields, 64 of data and 4 for
  // the closing length.
  const std::size_t padded = (caplen + 3) & ~std::size_t{3};
  const std::uint64_t ts = static_cast<std::uint64_t>(seconds) * 1000000u + static_cast<std::uint64_t>(microseconds);
  Bytes block;
  AppendLe(block, 6, 4);
  AppendLe(block, 32 + padded, 4);
  AppendLe(block, interface, 4);
  // The 64-bit microsecond count is stored as two 32-bit halves, the high one first, each
  // little-endian. A single 8-byte AppendLe would swap the halves.
  AppendLe(block, ts >> 32, 4);
  AppendLe(block, ts & 0xFFFFFFFFu, 4);
  AppendLe(block, caplen, 4);
  AppendLe(block, frame.size(), 4);
  block.insert(block.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(caplen));
  block.resize(28 + padded, 0);
  AppendLe(block, 32 + padded, 4);
  std::fwrite(block.data(), 1, block.size(), file_);
}

// The source endpoint alone chooses IPv4 or IPv6, so both endpoints must be of the same family.
// The extensions are ignored for IPv4.
Bytes BuildTcpFrame(const SegmentFields& fields, const Ipv6Extensions& extensions) {
  Bytes tcp;
  AppendBe16(tcp, fields.source.port);
  AppendBe16(tcp, fields.destination.port);
  AppendBe32(tcp, fields.sequence);
  AppendBe32(tcp, fields.acknowledgement);
  const std::size_t header = 20 + fields.tcp_options.size();
  // The upper four bits hold the header length in 32-bit words: with 12 option bytes, 32 / 4 = 8
  // gives 0x80. Option lengths that are not a multiple of four cannot be expressed, and four bits
  // limit the options to 40 bytes.
  tcp.push_back(static_cast<std::uint8_t>((header / 4) << 4));
  tcp.push_back(fields.flags);
  AppendBe16(tcp, 65535);  // window
  AppendBe16(tcp, 0);      // checksum, below
  AppendBe16(tcp, 0);      // urgent pointer
  tcp.insert(tcp.end(), fields.tcp_options.begin(), fields.tcp_options.end());
  tcp.insert(tcp.end(), fields.payload.begin(), fields.payload.end());
  // The checksum comes last because it covers the ports, options and payload, with its own field
  // at offset 16 still zero.
  if (fields.source.ipv6) {
    PutBe16(tcp, 16, Fold(SumWords(tcp, Ipv6PseudoHeaderSum(fields.source, fields.destination, tcp.size()))));
    Bytes frame = EtherHeader(0x86DD);
    const Bytes ip = Ipv6Packet(fields, extensions, tcp);
    frame.insert(frame.end(), ip.begin(), ip.end());
    return Pad(std::move(frame));
  }
  PutBe16(tcp, 16, Fold(SumWords(tcp, PseudoHeaderSum(fields.source, fields.destination, 6, tcp.size()))));
  Bytes frame = EtherHeader(0x0800);
  const Bytes ip = Ipv4Packet(fields.source, fields.destination, 6, tcp);
  frame.insert(frame.end(), ip.begin(), ip.end());
  return Pad(std::move(frame));
}

// IPv4 only: the endpoints' `address` is used whatever their ipv6 flag says. The UDP length
// includes its 8-byte header.
Bytes BuildUdpFrame(Endpoint source, Endpoint destination, std::span<const std::uint8_t> payload) {
  Bytes udp;
  AppendBe16(udp, source.port);
  AppendBe16(udp, destination.port);
  AppendBe16(udp, static_cast<std::uint16_t>(8 + payload.size()));
  AppendBe16(udp, 0);
  udp.insert(udp.end(), payload.begin(), payload.end());
  PutBe16(udp, 6, Fold(SumWords(udp, PseudoHeaderSum(source, destination, 17, udp.size()))));
  Bytes frame = EtherHeader(0x0800);
  const Bytes ip = Ipv4Packet(source, destination, 17, udp);
  frame.insert(frame.end(), ip.begin(), ip.end());
  return Pad(std::move(frame));
}

// The body is placed behind the Ethernet header as given, with no length or checksum filled in.
Bytes BuildEtherFrame(std::uint16_t ether_type, std::span<const std::uint8_t> body) {
  Bytes frame = EtherHeader(ether_type);
  frame.insert(frame.end(), body.begin(), body.end());
  return Pad(std::move(frame));
}

Endpoint Ipv6Endpoint(const char* address, std::uint16_t port) {
  Endpoint e;
  e.ipv6 = true;
  e.port = port;
  // Stores the 16 bytes in network order, which is how the packet builder copies them.
  inet_pton(AF_INET6, address, e.address6.data());
  return e;
}

std::uint32_t LinkTypeNumber(Link kind) {
  switch (kind) {
    case Link::Ethernet: return 1;
    case Link::Raw: return 101;
    case Link::Ipv4: return 228;
    case Link::Ipv6: return 229;
    case Link::Null: return 0;
    case Link::Loop: return 108;
    case Link::LinuxSll: return 113;
    case Link::LinuxSll2: return 276;
  }
  return 1;
}

// Needs a complete Ethernet header, at least 14 bytes, with the EtherType at offset 12. For the
// kinds other than Ethernet, the result is the link's own header followed by the trimmed packet.
Bytes ToLinkLayer(std::span<const std::uint8_t> ethernet_frame, const LinkLayer& link) {
  const std::uint16_t ether_type = static_cast<std::uint16_t>((ethernet_frame[12] << 8) | ethernet_frame[13]);
  Bytes packet(ethernet_frame.begin() + 14, ethernet_frame.end());
  // Without the Ethernet padding: the packet ends where its IP length says.
  std::size_t length = packet.size();
  if (ether_type == 0x0800 && packet.size() >= 4) length = static_cast<std::size_t>((packet[2] << 8) | packet[3]);
  if (ether_type == 0x86DD && packet.size() >= 6) length = 40 + static_cast<std::size_t>((packet[4] << 8) | packet[5]);
  // A bare IPv4 acknowledgement is 54 bytes padded to 60: the packet part has 46 bytes, its IP
  // length says 40, and six padding bytes go. A length of 0, as Ipv4Packet writes for oversized
  // packets, keeps everything.
  if (length > 0 && length < packet.size()) packet.resize(length);
  const bool v6 = ether_type == 0x86DD;
  Bytes out;
  switch (link.kind) {
    // Tags go between the addresses and the original EtherType, four bytes each. Two tags on an
    // IPv4 frame give 88A8 0064 8100 0065 0800. This case starts from the original frame, so
    // existing padding stays.
    case Link::Ethernet: {
      out.assign(ethernet_frame.begin(), ethernet_frame.begin() + 12);
      for (int i = 0; i < link.vlan_tags; ++i) {
        AppendBe16(out, i == 0 && link.vlan_tags > 1 ? 0x88A8 : 0x8100);
        AppendBe16(out, static_cast<std::uint16_t>(100 + i));  // VLAN id
      }
      out.insert(out.end(), ethernet_frame.begin() + 12, ethernet_frame.end());
      return Pad(std::move(out));
    }
    case Link::Raw:
    case Link::Ipv4:
    case Link::Ipv6: return packet;
    case Link::Null:
    case Link::Loop: {
      // The header is just a 4-byte address family; 2 is AF_INET. Loop is big-endian by
      // definition, while Null follows the capturing host, hence the flag.
      const std::uint32_t family = v6 ? link.null_ipv6_family : 2;
      if (link.kind == Link::Loop || link.null_big_endian) {
        AppendBe32(out, family);
      } else {
        AppendLe(out, family, 4);
      }
      break;
    }
    case Link::LinuxSll:
      AppendBe16(out, 0);  // sent to this host
      AppendBe16(out, 1);  // ARPHRD_ETHER
      AppendBe16(out, 6);
      // The sender's address field is eight bytes wide: the six of the source MAC, then two zeros.
      // The address length 6 before it tells how many count.
      out.insert(out.end(), ethernet_frame.begin() + 6, ethernet_frame.begin() + 12);
      AppendBe16(out, 0);
      AppendBe16(out, ether_type);
      break;
    case Link::LinuxSll2:
      // This version puts the protocol first and has a 20-byte header, against 16 bytes for
      // LinuxSll.
      AppendBe16(out, ether_type);
      AppendBe16(out, 0);
      AppendBe32(out, 2);  // interface index
      AppendBe16(out, 1);  // ARPHRD_ETHER
      out.push_back(0);    // sent to this host
      out.push_back(6);
      out.insert(out.end(), ethernet_frame.begin() + 6, ethernet_frame.begin() + 12);
      AppendBe16(out, 0);
      break;
  }
  out.insert(out.end(), packet.begin(), packet.end());
  return out;
}

void LinkWriter::Write(std::int64_t seconds, std::int32_t microseconds, std::span<const std::uint8_t> frame,
                       std::size_t captured) {
  const Bytes rewritten = ToLinkLayer(frame, link_);
  // A cut keeps its place in the packet: the link header's change of size moves it.
  std::size_t cut = captured;
  // A 1514-byte frame cut at 100 becomes 1500 bytes as Raw, so the cut moves by -14 to 86. A cut
  // inside the removed header would go negative and is held at 0. SIZE_MAX must skip this
  // arithmetic, because it would turn into -1 as a signed value.
  if (captured < frame.size()) {
    const std::ptrdiff_t delta = static_cast<std::ptrdiff_t>(rewritten.size()) - static_cast<std::ptrdiff_t>(frame.size());
    cut = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(captured) + delta));
  }
  inner_.Write(seconds, microseconds, rewritten, cut);
}

// The array is static because the returned span just points at it. The timestamp values are the
// same on every call.
std::span<const std::uint8_t> TimestampOptions() {
  static const std::uint8_t options[12] = {0x01, 0x01, 0x08, 0x0A, 0x00, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x07};
  return options;
}

// Keeps a reference to the writer, which must outlive the session. No frame is written until a
// method sends one.
TcpSession::TcpSession(FrameWriter& writer, Endpoint client, Endpoint server, std::int64_t start_seconds)
    : writer_(writer), client_(client), server_(server), seconds_(start_seconds) {}

// Give microseconds below 1000000: Frame() carries at most one second per frame.
void TcpSession::SetTime(std::int64_t seconds, std::int32_t microseconds) {
  seconds_ = seconds;
  microseconds_ = microseconds;
}

// Builds and writes one frame without touching the sequence counters; callers advance them. The
// acknowledgement is the other side's current position, so whatever that side has sent so far
// counts as received.
void TcpSession::Frame(bool from_client, std::uint8_t flags, std::uint32_t seq, std::span<const std::uint8_t> payload,
                       std::size_t captured) {
  SegmentFields fields;
  fields.source = from_client ? client_ : server_;
  fields.destination = from_client ? server_ : client_;
  fields.sequence = seq;
  fields.acknowledgement = from_client ? server_seq_ : client_seq_;
  fields.flags = flags;
  fields.tcp_options = options_;
  fields.payload = payload;
  Bytes frame = BuildTcpFrame(fields, Ipv6Extensions{ipv6_extensions_, fragment_offset_, more_fragments_});
  // The edit applies to one frame and is then cleared. It runs after the checksums are filled in,
  // so an edit that changes covered bytes leaves the old checksum unless it updates it too. The
  // smaller of the two capture limits wins.
  if (edit_) {
    edit_(frame);
    edit_ = nullptr;
    captured = std::min(captured, edit_captured_);
    edit_captured_ = SIZE_MAX;
  }
  writer_.Write(seconds_, microseconds_, frame, captured);
  // Frames are 250 microseconds apart unless SetTime() intervenes: 999900 becomes 1000150, which
  // is stored as 150 in the next second.
  microseconds_ += 250;
  if (microseconds_ >= 1000000) {
    microseconds_ -= 1000000;
    ++seconds_;
  }
}

// A SYN takes up one sequence number, so each counter moves before the other side answers. With
// the default start the server acknowledges 0x10000001, and the client's final ACK carries
// 0xFFFFF001.
void TcpSession::Handshake() {
  Frame(true, 0x02, client_seq_, {});
  ++client_seq_;
  Frame(false, 0x12, server_seq_, {});
  ++server_seq_;
  Frame(true, 0x10, client_seq_, {});
}

// Advances the counter as well, so a second call sends a SYN with a new number, not a repeat of
// the first.
void TcpSession::ClientSyn() {
  Frame(true, 0x02, client_seq_, {});
  ++client_seq_;
}

void TcpSession::Sends(bool from_client, std::span<const std::uint8_t> bytes, std::span<const std::size_t> sizes) {
  std::size_t at = 0;
  for (std::size_t size : sizes) {
    // `at` cannot pass the end, so the subtraction does not underflow. Sizes beyond the data
    // produce shorter or empty segments, and bytes beyond the sum of the sizes are not sent.
    const std::size_t n = std::min(size, bytes.size() - at);
    std::uint32_t& seq = from_client ? client_seq_ : server_seq_;
    Frame(from_client, 0x18, seq, bytes.subspan(at, n));
    // Unsigned arithmetic wraps as TCP numbers do: from 0xFFFFF001, 4380 bytes lead to 0x0000011D.
    // The counter moves after the frame because a segment carries the number of its first byte.
    seq += static_cast<std::uint32_t>(n);
    at += n;
  }
}

// 3000 bytes with the default give segments of 1460, 1460 and 80. `segment` must be above zero,
// since it is the loop's step.
void TcpSession::ClientSends(std::span<const std::uint8_t> bytes, std::size_t segment) {
  std::vector<std::size_t> sizes;
  for (std::size_t at = 0; at < bytes.size(); at += segment) sizes.push_back(std::min(segment, bytes.size() - at));
  Sends(true, bytes, sizes);
}
// Empty input yields no sizes and therefore no frame, whereas ServerSendsSegments with a size of 0
// writes an empty PSH ACK segment.
void TcpSession::ServerSends(std::span<const std::uint8_t> bytes, std::size_t segment) {
  std::vector<std::size_t> sizes;
  for (std::size_t at = 0; at < bytes.size(); at += segment) sizes.push_back(std::min(segment, bytes.size() - at));
  Sends(false, bytes, sizes);
}
void TcpSession::ClientSendsSegments(std::span<const std::uint8_t> bytes, std::initializer_list<std::size_t> sizes) {
  Sends(true, bytes, std::span<const std::size_t>(sizes.begin(), sizes.size()));
}
void TcpSession::ServerSendsSegments(std::span<const std::uint8_t> bytes, std::initializer_list<std::size_t> sizes) {
  Sends(false, bytes, std::span<const std::size_t>(sizes.begin(), sizes.size()));
}
// A bare ACK takes up no sequence number, so repeated calls send the same numbers at later times.
void TcpSession::ClientAcks() { Frame(true, 0x10, client_seq_, {}); }
void TcpSession::ServerAcks() { Frame(false, 0x10, server_seq_, {}); }

// A FIN takes up one sequence number like a SYN, so each counter moves before the next frame,
// which then acknowledges that FIN.
void TcpSession::Close() {
  Frame(true, 0x11, client_seq_, {});
  ++client_seq_;
  Frame(false, 0x11, server_seq_, {});
  ++server_seq_;
  Frame(true, 0x10, client_seq_, {});
}

void TcpSession::ServerCloses() {
  Frame(false, 0x11, server_seq_, {});
  ++server_seq_;
  Frame(true, 0x11, client_seq_, {});
  ++client_seq_;
  Frame(false, 0x10, server_seq_, {});
}

// The counters stay as they are, since a RST takes up no sequence number.
void TcpSession::ClientResets() { Frame(true, 0x14, client_seq_, {}); }
void TcpSession::ServerResets() { Frame(false, 0x14, server_seq_, {}); }

// Negative offsets work through modular addition: after 100 bytes were sent, -100 repeats them.
// For reordering, send 1460 bytes at offset 1460, then 1460 at offset 0, then call
// ServerAdvance(2920) so that later segments and the client's acknowledgements continue from
// there.
void TcpSession::ServerSegmentAt(std::int64_t offset, std::span<const std::uint8_t> bytes) {
  Frame(false, 0x18, server_seq_ + static_cast<std::uint32_t>(offset), bytes);
}
void TcpSession::ClientSegmentAt(std::int64_t offset, std::span<const std::uint8_t> bytes) {
  Frame(true, 0x18, client_seq_ + static_cast<std::uint32_t>(offset), bytes);
}

int WriteCaptureFile(int argc, char** argv, const std::function<void(PcapWriter&)>& write) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.pcap\n", argv[0]);
    return 2;
  }
  PcapWriter writer(argv[1]);
  if (!writer.ok()) {
    // Must directly follow the failed open, as perror reports the errno that fopen left.
    std::perror(argv[1]);
    return 1;
  }
  write(writer);
  // The capture is flushed and closed when `writer` goes out of scope here, so it is complete only
  // after this function returns.
  return 0;
}

}  // namespace kesto::builder
