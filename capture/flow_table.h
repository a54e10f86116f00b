#pragma once
// The TCP directions seen in a capture, each with its own sequence tracking
// and its own StreamAssembler, so that a client's command never lands inside
// a server message that is being collected. The table is bounded: closed and
// idle directions leave it, it holds at most a fixed number of directions and
// a fixed number of bytes across all of them, and its hash is seeded per run.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "capture/frame_parser.h"
#include "capture/stream_assembler.h"

namespace kesto {

struct FlowKey {
  IpAddress source_address;  // IPv4 or IPv6
  IpAddress destination_address;
  std::uint16_t source_port = 0;
  std::uint16_t destination_port = 0;
  bool operator==(const FlowKey&) const = default;
};

// Inline: made for every frame, where a call returning the key through
// memory costs more than building it in place.
inline FlowKey KeyOf(const TcpSegment& segment) {
  return FlowKey{segment.source_address, segment.destination_address, segment.source_port,
                 segment.destination_port};
}
inline FlowKey Reversed(const FlowKey& key) {
  return FlowKey{key.destination_address, key.source_address, key.destination_port, key.source_port};
}
// Both endpoints, lower one first: the same key for either direction of a
// connection.
std::array<std::uint8_t, 38> ConnectionKey(const FlowKey& flow);

// SipHash-1-3 of the key under a per-run secret, so that crafted addresses
// and ports cannot make the table's buckets collide.
struct FlowKeyHash {
  std::uint64_t k0 = 0x736f6d6570736575ull;
  std::uint64_t k1 = 0x646f72616e646f6dull;
  std::size_t operator()(const FlowKey& k) const;
};

// Why a direction's partial message was given up.
enum class StreamEnd { CaptureEnded, Closed, Idle, Evicted };

// Every event names its own place: the direction, the frame and the
// capture time it belongs to. Bytes that waited behind a hole are handed
// over later, with the frame and time they came in.
class StreamEvents : public MessageHandler {
 public:
  // A segment outside the direction's window was dropped with its `bytes`.
  virtual void OnSegmentDropped(const StreamPlace& at, std::size_t bytes) = 0;
  // The direction ended while `held` bytes of a message of `expected` bytes
  // (0: unknown) were collected.
  virtual void OnUnfinishedMessage(const StreamPlace& at, StreamEnd why, std::size_t held, std::uint32_t expected) = 0;
};

// The frame a call is made for: its number (0: none, as at the end of a
// capture or for a clock tick) and its own capture time in microseconds.
struct FrameStamp {
  std::uint64_t number = 0;
  std::int64_t time = 0;
};

// One direction of a TCP connection: puts segments in sequence order, drops
// retransmitted bytes, and feeds the in-order bytes to its assembler.
//
// What a capture shows is evidence, not a verdict: an acknowledgement of
// bytes never captured marks a hole, but the stream moves past a hole only
// to bytes captured beyond it; bytes that come after their hole was given up
// are decoded on their own; a run of segments far from the stream moves it
// only while nothing captured continues where it was, and the place it left
// is kept, so that the stream that does continue there takes it back.
// Sequence numbers compare modulo 2^32. Capture times are in microseconds;
// `now` is the capture's clock (the latest time seen), `frame` the frame the
// call is made for.
class TcpDirection {
 public:
  // `framing`: how its bytes divide into messages; `key`: the direction's
  // name in the events (none for a direction used on its own).
  explicit TcpDirection(const Framing& framing, const FlowKey* key = nullptr)
      : assembler_(framing), key_(key) {}

  // A hole is given up (declared a gap) when this many segments or bytes
  // wait behind it: a segment captured up to this many segments late still
  // fills its place.
  static constexpr std::size_t kMaxPendingSegments = 128;
  static constexpr std::size_t kMaxPendingBytes = 512 * 1024;
  // Segments further than this ahead of or behind the next expected byte are
  // not trusted: held apart, and dropped and reported unless they move the
  // stream.
  static constexpr std::uint32_t kWindow = 1024 * 1024;
  // A run of so many contiguous segments outside the window moves the stream
  // there when nothing captured continues the old position: at once when the
  // run grows to kStrayRunToMove segments, after kAckGraceTime, or when the
  // direction ends. A segment that continues the old position ends the run.
  static constexpr std::size_t kStrayRunToFollow = 4;
  static constexpr std::size_t kStrayRunToMove = 8;
  // Holes given up whose bytes, captured late, are still decoded on their own.
  static constexpr std::size_t kRememberedGaps = 16;

  // An acknowledgement of bytes the capture has not seen makes the hole
  // before them acknowledged: the sender will not send them again, so they
  // can only still come as a frame captured out of order. Once bytes
  // captured beyond the hole wait for it, it is declared a gap after this
  // many more frames of the connection or this much capture time, unless
  // the bytes came meanwhile. An acknowledgement alone never moves the
  // stream: with nothing captured beyond the hole, it waits.
  static constexpr std::uint64_t kAckGraceFrames = 64;
  static constexpr std::int64_t kAckGraceTime = 50'000;

  void OnSegment(const TcpSegment& segment, std::int64_t now, StreamEvents& events, FrameStamp frame = {});
  // The peer acknowledged every byte before `ack` at capture time `now`:
  // bytes before it that were never captured are a gap after the grace.
  void OnPeerAck(std::uint32_t ack, std::int64_t now, StreamEvents& events, FrameStamp frame = {});
  // One more frame of the connection (either direction) was seen.
  void CountFrame() { ++frames_seen_; }
  // Declares the acknowledged hole a gap when its grace is over at `now`.
  void ExpireAckedHole(std::int64_t now, StreamEvents& events, FrameStamp frame = {});
  // The peer reset the connection.
  void OnPeerReset() { closed_ = true; }
  // Declares a gap for holes whose later segments have waited `wait` or longer.
  void ExpireHoles(std::int64_t now, std::int64_t wait, StreamEvents& events, FrameStamp frame = {});
  // End of the direction: bytes waiting behind a gap are delivered after it,
  // and a message it ended inside of is reported.
  void Flush(StreamEvents& events, StreamEnd why, std::int64_t now = 0, FrameStamp frame = {});

  bool has_hole() const { return !pending_.empty(); }
  // The capture time the longest waiting segment behind a hole came (when
  // there is a hole).
  std::int64_t oldest_pending() const;
  // Bytes acknowledged by the peer but not captured, with bytes captured
  // beyond them, wait for their grace.
  bool has_acked_hole() const { return acked_hole_ && !pending_.empty(); }
  // Bytes were delivered or wait in this direction (a SYN or FIN alone carries none).
  bool carried_data() const { return carried_data_; }
  // The direction holds bytes: part of a message, segments behind a hole or
  // far from the stream, or the place the stream left.
  bool holds_bytes() const {
    return !pending_.empty() || assembler_.held() > 0 || !stray_.empty() || previous_ != nullptr;
  }
  // The capture time at which the acknowledged hole's grace ends.
  std::int64_t acked_hole_deadline() const { return acked_since_time_ + kAckGraceTime; }
  bool closed() const { return closed_; }
  // Gives back the room kept for long messages when the direction holds no
  // bytes; true when there was room to give back.
  bool ReleaseSpare() {
    if (holds_bytes() || assembler_.capacity() == 0) return false;
    assembler_.Release();
    return true;
  }
  // Bytes this direction holds in memory: the bytes of a partial message and
  // of the segments it keeps, with the segments' own records.
  std::size_t bytes_held() const {
    return assembler_.capacity() + Kept(pending_, pending_bytes_) + Kept(stray_, stray_bytes_) +
           (previous_ != nullptr ? sizeof(Position) + previous_->assembler.capacity() +
                                       Kept(previous_->pending, previous_->pending_bytes)
                                 : 0);
  }
  const StreamAssembler& assembler() const { return assembler_; }

 private:
  struct Pending {
    std::uint32_t sequence;
    std::size_t wire_length;  // payload bytes on the wire; more than bytes when the capture cut it
    std::int64_t arrived;     // the capture's clock when it came
    FrameStamp frame;         // the frame it came in
    std::uint64_t seen;       // frames_seen_ when it came
    std::vector<std::uint8_t> bytes;
  };
  // What segments kept take: their `bytes`, their records and the
  // allocator's header of each one's bytes.
  static std::size_t Kept(const std::vector<Pending>& segments, std::size_t bytes) {
    constexpr std::size_t kAllocatorHeader = 16;
    return bytes + segments.capacity() * sizeof(Pending) + segments.size() * kAllocatorHeader;
  }
  // The place of events caused by a call for `frame` at `now`.
  StreamPlace Here(std::int64_t now, FrameStamp frame) const {
    return StreamPlace{key_, frame.number, frame.number != 0 ? frame.time : now};
  }
  // Where the stream stood before a run of far segments moved it.
  struct Position {
    std::uint32_t next = 0;
    std::vector<Pending> pending;
    std::size_t pending_bytes = 0;
    StreamAssembler assembler;
  };
  void Deliver(std::uint32_t sequence, std::span<const std::uint8_t> bytes, std::size_t wire_length,
               const StreamPlace& from, StreamEvents& events);
  void DrainPending(StreamEvents& events);
  void SkipGap(const StreamPlace& here, StreamEvents& events);
  // Remembers the bytes from `from` to `to` as given up.
  void RememberGap(std::uint32_t from, std::uint32_t to);
  // Decodes the bytes of a segment that came after their hole was given up.
  void DecodeLate(const TcpSegment& segment, std::uint32_t sequence, const StreamPlace& here, StreamEvents& events);
  bool InWindow(std::uint32_t sequence, std::size_t length, std::uint32_t next) const;
  // Takes a segment far outside the window into the run of such segments;
  // true when the stream moved to the run (its segments were delivered).
  bool TakeStray(const TcpSegment& segment, std::uint32_t sequence, std::int64_t now, FrameStamp frame,
                 const StreamPlace& here, StreamEvents& events);
  // Reports the run of far segments dropped.
  void DropStray(StreamEvents& events);
  void MoveToStray(StreamEvents& events);
  // The stream continues where it stood before it moved: go back there.
  void ReturnToPrevious(const StreamPlace& here, StreamEvents& events);
  void ForgetPrevious();
  void Start(std::uint32_t next);
  // Forgets the acknowledged hole once the bytes before the acknowledgement came.
  void SettleAckedHole();
  void DeclareAckedHole(const StreamPlace& here, StreamEvents& events);
  void RestartAckedGrace();

  // What every segment reads comes first, with the assembler's own such
  // fields right after: with tens of thousands of connections a direction
  // is rarely in the cache, and each further line it touches is a miss.
  bool synchronised_ = false;
  bool carried_data_ = false;  // bytes were delivered or are waiting
  bool closed_ = false;        // FIN or RST seen
  bool fin_seen_ = false;
  bool acked_hole_ = false;         // the peer acknowledged bytes up to acked_to_ not yet captured
  std::uint32_t fin_sequence_ = 0;  // the sequence number the FIN occupies
  std::uint32_t next_ = 0;          // the sequence number of the next byte expected
  std::uint32_t acked_to_ = 0;
  std::uint64_t frames_seen_ = 0;   // frames of the connection so far
  std::vector<Pending> pending_;    // segments that arrived ahead of a hole
  std::size_t pending_bytes_ = 0;
  std::vector<Pending> stray_;      // contiguous segments far outside the window, in order
  std::size_t stray_bytes_ = 0;
  // Where the stream stood before a run of far segments moved it (rare:
  // kept apart, so that a direction costs little memory).
  std::unique_ptr<Position> previous_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> given_up_;  // holes declared gaps, oldest first
  StreamAssembler assembler_;
  const FlowKey* key_;
  std::int64_t stray_since_ = 0;        // the capture's clock when the run began
  std::uint64_t acked_since_frame_ = 0; // frames_seen_ when the hole became known
  std::int64_t acked_since_time_ = 0;   // capture time when the hole became known
};

// Where the two directions of one connection are in a FlowTable, kept by
// the caller beside its own record of the connection (the connection
// tracker's), so that a segment whose connection the caller has found needs
// no look-up of its own: the table keeps them up to date while it is given
// them. `direction[0]` is the direction of the connection's key, [1] the
// other; opaque outside the table.
struct DirectionSlots {
  void* direction[2] = {nullptr, nullptr};
  bool bound = false;  // the table filled them in: they say what it holds
};

struct FlowLimits {
  // Both directions of 51,200 connections: a capture of tens of thousands
  // of busy connections fits without evicting, and what the directions take
  // of their own (about 460 bytes each) stays well inside the bytes bound
  // below, so that a flood of new connections is met by this bound, which
  // spares the directions holding data, not by that one.
  std::size_t max_directions = 100 * 1024;
  std::int64_t idle_timeout = 600'000'000;   // no segment for 10 minutes of capture time
  std::int64_t close_linger = 2'000'000;     // kept after FIN/RST both ways, for late retransmissions
  // Across all directions: the bytes they hold and their own state.
  std::size_t max_bytes_held = 64u << 20;
  std::int64_t max_hole_wait = 0;            // longest wait behind a hole; 0: no time bound
};

class FlowTable {
 public:
  // `framing`: how the bytes of every direction divide into messages.
  explicit FlowTable(const Framing& framing, FlowLimits limits = {}, FlowKeyHash hash = SeededHash());

  // Takes one segment at capture time `now` (microseconds): its
  // acknowledgement first (it may declare a gap in the other direction),
  // then its bytes.
  // `frame`: the number of the frame the segment came in.
  // `slots`: where the segment's connection keeps its directions, the
  // segment's own direction at `side` (none: the table looks it up).
  void OnSegment(const TcpSegment& segment, std::int64_t now, StreamEvents& events, std::uint64_t frame = 0,
                 DirectionSlots* slots = nullptr, int side = 0);
  // The record that held `slots` is forgotten: the directions no longer
  // point back to it.
  static void Detach(DirectionSlots& slots);
  // Lets time pass without a segment (a live capture that is quiet).
  void Tick(std::int64_t now, StreamEvents& events);
  // End of the capture: every direction delivers what it holds.
  void Finish(StreamEvents& events);

  std::size_t size() const { return directions_.size(); }
  std::size_t evictions() const { return evictions_; }
  // The direction evicted last (when evictions() > 0).
  const FlowKey& last_evicted() const { return last_evicted_; }
  // The memory the directions take: the bytes they hold and their own state.
  std::size_t bytes_held() const { return bytes_held_; }
  // What one direction takes besides the bytes it holds: its node in the
  // table and its places in the order lists.
  static std::size_t DirectionFootprint();
  // The capture's clock: the latest capture time seen.
  std::int64_t now() const { return now_; }
  const TcpDirection* Find(const FlowKey& key) const;
  // The capture time by which an acknowledged hole's grace ends (at the
  // latest), when one waits.
  std::optional<std::int64_t> AckedHoleDeadline() const {
    if (acked_holes_.empty()) return std::nullopt;
    return acked_holes_.begin()->first;
  }

  static FlowKeyHash SeededHash();

 private:
  struct Entry;
  using Node = std::pair<const FlowKey, Entry>;
  // A direction's place in an order, threaded through the directions
  // themselves: moving one to the back touches it and its two neighbours,
  // and no list node of its own (a cache miss each with many connections).
  struct Link {
    Node* previous = nullptr;
    Node* next = nullptr;
  };
  // Least recently seen first (or oldest first): the directions linked by
  // their `Link Entry::*` member.
  class Order {
   public:
    explicit Order(Link Entry::*link) : link_(link) {}
    bool empty() const { return front_ == nullptr; }
    Node* front() const { return front_; }
    void PushBack(Node* node);
    void Erase(Node* node);
    void MoveToBack(Node* node);
    class Iterator {
     public:
      Iterator(Node* at, Link Entry::*link) : at_(at), link_(link) {}
      Node* operator*() const { return at_; }
      Iterator& operator++();
      bool operator!=(const Iterator& other) const { return at_ != other.at_; }
     private:
      Node* at_;
      Link Entry::*link_;
    };
    Iterator begin() const { return Iterator(front_, link_); }
    Iterator end() const { return Iterator(nullptr, link_); }

   private:
    Link Entry::*link_;
    Node* front_ = nullptr;
    Node* back_ = nullptr;
  };
  struct Entry {
    explicit Entry(const Framing& framing) : direction(framing) {}
    // What every segment reads, then the direction (its own hot fields first).
    Link place;       // in open_ or closed_
    Link bare_place;  // in bare_ while bare
    std::int64_t last_seen = 0;
    std::size_t accounted = 0;  // bytes_held() when last counted
    // The opposite direction of the connection, while it is in the table:
    // a segment's direction found, the other needs no look-up of its own.
    Node* peer = nullptr;
    DirectionSlots* slots = nullptr;  // its connection's slots, while bound
    bool in_closed = false;     // which order `place` is in
    bool in_holes = false;      // listed in holes_
    bool in_acked = false;      // filed in acked_holes_ under acked_deadline
    bool bare = true;           // listed in bare_: has carried no data yet
    std::int64_t acked_deadline = 0;
    TcpDirection direction;
  };
  using Map = std::unordered_map<FlowKey, Entry, FlowKeyHash>;

  void Touch(Node& node, std::int64_t now);
  void Account(Node& node);
  void Remove(Node& node, StreamEvents& events, StreamEnd why, FrameStamp frame);
  void Expire(std::int64_t now, StreamEvents& events, FrameStamp frame);
  void ExpireAckedHoles(std::int64_t now, StreamEvents& events, FrameStamp frame);
  void EnforceBytes(const FlowKey& keep_a, const FlowKey& keep_b, StreamEvents& events, FrameStamp frame);
  // The direction to evict from the full table.
  Node* EvictionVictim();
  Node* Lookup(const FlowKey& key);
  // Fills in a connection's slots from the table.
  void Bind(DirectionSlots& slots, int side, const FlowKey& key, const FlowKey& reverse_key);

  FlowLimits limits_;
  const Framing* framing_;
  Map directions_;
  Order open_{&Entry::place};         // least recently seen first
  Order closed_{&Entry::place};       // closed both ways, least recently seen first
  Order bare_{&Entry::bare_place};    // directions that have carried no data (a SYN, a FIN alone), oldest first
  // At most the time the first of open_ (of closed_) was last seen: the
  // orders are by that time, so nothing in them is due before the floor
  // is, and the front, a different direction at almost every segment when
  // connections take turns, is read only then.
  std::int64_t open_floor_ = 0;
  std::int64_t closed_floor_ = 0;
  std::unordered_set<Node*> holes_;  // directions with segments waiting behind a hole
  // The directions whose acknowledged hole waits out its grace, by the end
  // of it and then by key, so that the order never depends on the hash: the
  // holes due are found at the front, whatever the number of connections.
  using Deadline = std::pair<std::int64_t, Node*>;
  struct ByDeadline {
    bool operator()(const Deadline& a, const Deadline& b) const;
  };
  std::set<Deadline, ByDeadline> acked_holes_;
  std::int64_t now_ = 0;
  std::int64_t last_hole_check_ = 0;
  std::size_t bytes_held_ = 0;
  std::size_t evictions_ = 0;
  FlowKey last_evicted_;
  // The conversation of the last segment: a stream's segments come in runs
  // of one connection, and the hash is the costliest step of a segment. Nodes
  // stay where they are when the map grows; a removal clears this.
  struct Recent {
    bool valid = false;
    FlowKey key;
    Node* forward = nullptr;  // the direction of `key`, or none
    Node* reverse = nullptr;  // the opposite direction, or none
  } recent_;
};

}  // namespace kesto
