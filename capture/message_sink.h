#pragma once
// What the intake hands on: every whole message and every stream event, each
// with the context it was seen in (capture time, frame, TCP direction). A sink
// renders them: the text printer, JSON lines, statistics.
#include <cstdint>
#include <optional>
#include <span>

#include "capture/flow_table.h"

namespace kesto {

struct FrameHeader {
  std::int64_t seconds = 0;
  std::int32_t microseconds = 0;  // 0 to 999,999
  std::uint32_t length = 0;       // bytes the frame had on the wire (0: as captured)
};

// A capture time in microseconds since 1970, the unit every clock of the
// analysis counts in.
inline std::int64_t Microseconds(const FrameHeader& time) { return time.seconds * 1'000'000 + time.microseconds; }

// A capture timestamp as the capture library gives it, with the
// microseconds carried into the seconds. The library reads a file's 32-bit
// unsigned microseconds field as a signed number: a negative value is taken
// back to what the file holds.
FrameHeader NormalisedTime(std::int64_t seconds, std::int64_t microseconds);

struct Exchange;  // what the conversation layer knows of a message

// Where a message or an event was seen.
struct MessageSummary;

struct MessageContext {
  FrameHeader time;                // capture time of the frame that completed it
  std::uint64_t frame_number = 0;  // that frame, counting every frame read from 1 (0 at the end of the capture)
  FlowKey flow;                    // source and destination of its TCP direction
  bool to_server = false;          // travelling to a server port: a command
  // OnMessage only: the frames the message's bytes came from, in stream order.
  std::span<const std::uint64_t> frames;
  // OnMessage only, behind the conversation layer: its pairing (null before it).
  const Exchange* exchange = nullptr;
  // OnMessage only: its summary, when a reader before this one has worked it
  // out (null: work it out from the bytes).
  const MessageSummary* summary = nullptr;
  // The index of its TCP connection, as Wireshark's tcp.stream numbers them:
  // from 0, in the order connections are first seen, a new one when a SYN
  // starts another connection on the ports of an earlier one.
  std::uint64_t stream = 0;
};

// A step in the life of a TCP connection of a watched port. The context is
// the segment's: its frame, time and direction (the end of the capture for
// OpenAtEnd, with the client's direction).
struct ConnectionEvent {
  enum class Kind : std::uint8_t {
    Open,       // its first segment: the client's SYN, or any segment when the SYN was not captured
    Close,      // the first FIN of one side
    Reset,      // the first RST
    OpenAtEnd,  // neither closed nor reset when the capture ended
  };
  Kind kind = Kind::Open;
  bool syn_captured = false;  // Open: the connection's SYN was captured
  // Open: the ports were reused by a new connection; the earlier one's index.
  std::optional<std::uint64_t> replaced;
  bool by_client = false;     // Close, Reset: the side that sent it
  // Close, Reset, behind the conversation layer: the frames of the commands
  // still waiting for an answer that the connection's end left unanswered.
  std::span<const std::uint64_t> waiting;
};

// Something the stream did besides carrying whole messages.
struct StreamEvent {
  enum class Kind : std::uint8_t {
    FramingProblem,  // a size field outside 12..30000: the held bytes were dropped
    Overflow,        // a partial message outgrew the buffer and was dropped
    Gap,             // `missing` bytes were never captured, `skipped` captured bytes around them could not be framed
    EndedInside,     // the capture ended `held` bytes into a message of `expected` bytes (0: unknown)
    CutByCapture,    // the snapshot length left `held` bytes of a message of `expected` bytes
    SegmentDropped,  // a segment of `held` bytes far outside its direction's window was dropped
    ClosedInside,    // the connection closed `held` bytes into a message of `expected` bytes (0: unknown)
    IdleInside,      // the direction went idle and left the table `held` bytes into a message
    EvictedInside,   // the direction was evicted from the full table `held` bytes into a message
    Evictions,       // `held` directions in all were evicted from the full flow table
  };
  Kind kind = Kind::FramingProblem;
  std::uint64_t missing = 0;
  std::uint64_t held = 0;
  std::uint64_t expected = 0;
  std::uint64_t skipped = 0;
};

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // A frame of a watched port that carries payload, before its bytes are assembled.
  virtual void OnSegment(const MessageContext& context, const TcpSegment& segment) = 0;
  // One whole message: exactly its packet size bytes; or, right before a
  // CutByCapture event, the captured first bytes of a message the capture cut.
  virtual void OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) = 0;
  virtual void OnEvent(const MessageContext& context, const StreamEvent& event) = 0;
  // A connection opened, closed, was reset, or was still open at the end.
  virtual void OnConnection(const MessageContext&, const ConnectionEvent&) {}
};

}  // namespace kesto
