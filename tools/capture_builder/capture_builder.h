#pragma once
// The project's own capture builder: protocol messages built field by field,
// and pcap files of real Ethernet/IPv4/TCP frames (correct lengths,
// checksums and sequence numbers, both directions, any segmentation).
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesto::builder {

using Bytes = std::vector<std::uint8_t>;

// A protocol message, little-endian, with its size field at offset 0 filled
// in by Build() (unless PacketSize() set another value).
class MessageBuilder {
 public:
  MessageBuilder() { I32(0); }
  // Head of a command or answer (data type 0), of a result (ResultHead) and
  // of any other data type.
  static MessageBuilder Command(std::int32_t command_id);
  static MessageBuilder Answer(std::int32_t command_id, std::int32_t status);
  static MessageBuilder Result(std::int32_t data_type, std::int32_t status);
  static MessageBuilder OfType(std::int32_t data_type);

  MessageBuilder& I32(std::int32_t v);
  MessageBuilder& I16(std::int16_t v);
  MessageBuilder& F32(float v);
  MessageBuilder& F64(double v);
  // wchar[units]: the UTF-16 units of `text`, zero-filled to `units`.
  MessageBuilder& Text(std::u16string_view text, std::size_t units);
  MessageBuilder& Raw(std::span<const std::uint8_t> bytes);
  MessageBuilder& Zeros(std::size_t n);
  // Writes an i32 at a fixed offset (the buffer grows as needed).
  MessageBuilder& PutI32(std::size_t offset, std::int32_t v);
  MessageBuilder& PutF64(std::size_t offset, double v);
  MessageBuilder& PacketSize(std::int32_t size);

  std::size_t size() const { return bytes_.size(); }
  Bytes Build() const;

 private:
  Bytes bytes_;
  bool size_set_ = false;
  std::int32_t size_ = 0;
};

// Joins messages into one byte stream.
Bytes Concat(std::initializer_list<Bytes> parts);

struct Endpoint {
  std::array<std::uint8_t, 4> address{};
  std::uint16_t port = 0;
  bool ipv6 = false;                       // the address is address6 (IPv6 frames)
  std::array<std::uint8_t, 16> address6{};
};
// An IPv6 endpoint from the address's text form ("2001:db8::1").
Endpoint Ipv6Endpoint(const char* address, std::uint16_t port);

// Where built frames go.
class FrameWriter {
 public:
  virtual ~FrameWriter() = default;
  // Writes one frame; `captured` below the frame size cuts it as a short
  // snapshot length would.
  virtual void Write(std::int64_t seconds, std::int32_t microseconds, std::span<const std::uint8_t> frame,
                     std::size_t captured = SIZE_MAX) = 0;
};

// Classic pcap file (microsecond timestamps), Ethernet link type by default.
class PcapWriter : public FrameWriter {
 public:
  explicit PcapWriter(const std::string& path, std::uint32_t link_type = 1, std::uint32_t snaplen = 65535);
  ~PcapWriter();
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  void Write(std::int64_t seconds, std::int32_t microseconds, std::span<const std::uint8_t> frame,
             std::size_t captured = SIZE_MAX) override;
  bool ok() const { return file_ != nullptr; }

 private:
  std::FILE* file_;
};

// The main of a tool that writes one capture: `argv` names its OUTPUT.pcap,
// `write` fills it. Returns the exit code: 2 with the usage on a wrong call,
// 1 when the file cannot be written.
int WriteCaptureFile(int argc, char** argv, const std::function<void(PcapWriter&)>& write);

// pcapng file: one section, one interface per given link type (Ethernet
// by default), all described before the first packet; Write() uses the
// first interface, WriteOn() any.
class PcapngWriter : public FrameWriter {
 public:
  explicit PcapngWriter(const std::string& path, std::initializer_list<std::uint32_t> link_types = {1});
  void WriteOn(std::uint32_t interface, std::int64_t seconds, std::int32_t microseconds,
               std::span<const std::uint8_t> frame, std::size_t captured = SIZE_MAX);
  ~PcapngWriter() override;
  PcapngWriter(const PcapngWriter&) = delete;
  PcapngWriter& operator=(const PcapngWriter&) = delete;
  void Write(std::int64_t seconds, std::int32_t microseconds, std::span<const std::uint8_t> frame,
             std::size_t captured = SIZE_MAX) override;

 private:
  std::FILE* file_;
};

// One frame: Ethernet II, IPv4 (20 bytes), TCP with the given options
// (a multiple of 4 bytes), padded to the 60-byte Ethernet minimum.
// With IPv6 endpoints the frame carries IPv6 (see Ipv6Extensions).
struct SegmentFields {
  Endpoint source;
  Endpoint destination;
  std::uint32_t sequence = 0;
  std::uint32_t acknowledgement = 0;
  std::uint8_t flags = 0x18;  // PSH ACK
  std::span<const std::uint8_t> tcp_options;
  std::span<const std::uint8_t> payload;
};
// The extension headers of an IPv6 frame, before TCP: hop-by-hop 0, routing
// 43, fragment 44, destination options 60, each of 8 bytes; the fragment
// header atomic unless fragment_offset or more_fragments say otherwise.
struct Ipv6Extensions {
  std::span<const std::uint8_t> types;
  std::uint16_t fragment_offset = 0;  // in 8-byte units
  bool more_fragments = false;
};
Bytes BuildTcpFrame(const SegmentFields& fields, const Ipv6Extensions& extensions = {});
// A frame of another protocol (UDP) or another EtherType (IPv6, ARP), for
// tests of what the intake ignores.
Bytes BuildUdpFrame(Endpoint source, Endpoint destination, std::span<const std::uint8_t> payload);
Bytes BuildEtherFrame(std::uint16_t ether_type, std::span<const std::uint8_t> body);

// The 12 option bytes of a 32-byte TCP header: NOP NOP timestamps.
std::span<const std::uint8_t> TimestampOptions();

// The link layers a capture can have. A frame built by BuildTcpFrame
// (Ethernet) is rewritten into the given one: the Ethernet header (and its
// padding) replaced by the link's own header.
enum class Link { Ethernet, Raw, Ipv4, Ipv6, Null, Loop, LinuxSll, LinuxSll2 };
struct LinkLayer {
  Link kind = Link::Ethernet;
  int vlan_tags = 0;                   // Ethernet: 802.1Q tags, the outermost one 802.1ad when there are several
  std::uint32_t null_ipv6_family = 30; // Null, Loop: AF_INET6 of the writing system (10, 24, 28, 30)
  bool null_big_endian = false;        // Null: the writing host's byte order
};
// The LINKTYPE_ number a capture file holds for the link.
std::uint32_t LinkTypeNumber(Link kind);
Bytes ToLinkLayer(std::span<const std::uint8_t> ethernet_frame, const LinkLayer& link);

// Writes every frame rewritten into a link layer.
class LinkWriter : public FrameWriter {
 public:
  LinkWriter(FrameWriter& inner, LinkLayer link) : inner_(inner), link_(link) {}
  void Write(std::int64_t seconds, std::int32_t microseconds, std::span<const std::uint8_t> frame,
             std::size_t captured = SIZE_MAX) override;

 private:
  FrameWriter& inner_;
  LinkLayer link_;
};

// One interface of a PcapngWriter as a FrameWriter of its own.
class PcapngInterface : public FrameWriter {
 public:
  PcapngInterface(PcapngWriter& file, std::uint32_t interface) : file_(file), interface_(interface) {}
  void Write(std::int64_t seconds, std::int32_t microseconds, std::span<const std::uint8_t> frame,
             std::size_t captured = SIZE_MAX) override {
    file_.WriteOn(interface_, seconds, microseconds, frame, captured);
  }

 private:
  PcapngWriter& file_;
  std::uint32_t interface_;
};

// A TCP connection between a client and the tracker server, written frame by
// frame to a PcapWriter with real sequence and acknowledgement numbers.
class TcpSession {
 public:
  TcpSession(FrameWriter& writer, Endpoint client, Endpoint server, std::int64_t start_seconds = 1700000000);

  // TCP options of every following frame (empty: a 20-byte header).
  void SetOptions(std::span<const std::uint8_t> options) { options_.assign(options.begin(), options.end()); }
  // IPv6 extension headers of every following frame (as in SegmentFields).
  void SetIpv6Extensions(std::vector<std::uint8_t> types, std::uint16_t fragment_offset = 0,
                         bool more_fragments = false) {
    ipv6_extensions_ = std::move(types);
    fragment_offset_ = fragment_offset;
    more_fragments_ = more_fragments;
  }
  // The initial sequence numbers of both sides (before Handshake).
  void SetInitialSequence(std::uint32_t client, std::uint32_t server) {
    client_seq_ = client;
    server_seq_ = server;
  }
  void Handshake();
  // The client's SYN alone: a connection attempt the server never takes up.
  void ClientSyn();
  // Sends bytes, cut into segments of at most `segment` bytes (each one frame).
  void ClientSends(std::span<const std::uint8_t> bytes, std::size_t segment = 1460);
  void ServerSends(std::span<const std::uint8_t> bytes, std::size_t segment = 1460);
  // Sends the segments of the given sizes, in that order.
  void ClientSendsSegments(std::span<const std::uint8_t> bytes, std::initializer_list<std::size_t> sizes);
  void ServerSendsSegments(std::span<const std::uint8_t> bytes, std::initializer_list<std::size_t> sizes);
  // Pure acknowledgements (no payload; padded to the Ethernet minimum).
  void ClientAcks();
  void ServerAcks();
  void Close();
  // The server's FIN first, then the client's.
  void ServerCloses();
  // A RST (with ACK) from one side: the connection is aborted.
  void ClientResets();
  void ServerResets();

  // Lower-level: one segment at an explicit sequence offset from the current
  // position (0 = in order), without advancing; for retransmissions and
  // out-of-order tests. Advance() then moves the position.
  void ServerSegmentAt(std::int64_t offset, std::span<const std::uint8_t> bytes);
  void ServerAdvance(std::size_t n) { server_seq_ += static_cast<std::uint32_t>(n); }
  void ClientSegmentAt(std::int64_t offset, std::span<const std::uint8_t> bytes);
  void ClientAdvance(std::size_t n) { client_seq_ += static_cast<std::uint32_t>(n); }
  // Time of the next frame.
  void SetTime(std::int64_t seconds, std::int32_t microseconds);
  // Changes the next frame's bytes before it is written (forged frames);
  // `captured` as in FrameWriter::Write.
  void EditNextFrame(std::function<void(Bytes&)> edit, std::size_t captured = SIZE_MAX) {
    edit_ = std::move(edit);
    edit_captured_ = captured;
  }

 private:
  void Frame(bool from_client, std::uint8_t flags, std::uint32_t seq, std::span<const std::uint8_t> payload,
             std::size_t captured = SIZE_MAX);
  void Sends(bool from_client, std::span<const std::uint8_t> bytes, std::span<const std::size_t> sizes);

  FrameWriter& writer_;
  Endpoint client_;
  Endpoint server_;
  std::uint32_t client_seq_ = 0x10000000;
  std::uint32_t server_seq_ = 0xFFFFF000;  // wraps early, as real sequence numbers do
  std::int64_t seconds_;
  std::int32_t microseconds_ = 0;
  std::vector<std::uint8_t> options_;
  std::function<void(Bytes&)> edit_;
  std::size_t edit_captured_ = SIZE_MAX;
  std::vector<std::uint8_t> ipv6_extensions_;
  std::uint16_t fragment_offset_ = 0;
  bool more_fragments_ = false;
};

}  // namespace kesto::builder
