#pragma once
// The TCP connections of a capture, numbered as Wireshark's tcp.stream
// numbers them, so that "Stream N" here is tcp.stream == N there: every TCP
// connection counts (watched ports or not), from 0, in the order its first
// segment was seen; a SYN whose sequence number is not the one a direction
// started with starts a new connection on the same addresses and ports.
// Each connection also remembers the steps of its life: whether its SYN was
// captured, the first FIN of each side, the first RST.
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "capture/flow_table.h"

namespace kesto {

class ConnectionTracker {
 public:
  // What one segment did to its connection.
  struct Step {
    std::uint64_t stream = 0;
    bool opened = false;        // the connection's first segment
    bool syn_captured = false;  // opened by a SYN without ACK
    bool closed = false;        // the first FIN of the segment's side
    bool reset = false;         // the connection's first RST
    // Opened by a SYN on the ports of an earlier connection: that one's index.
    std::optional<std::uint64_t> replaced;
    // Where the flow table keeps the connection's directions, the
    // segment's own at `side`: valid until the next Observe.
    DirectionSlots* slots = nullptr;
    int side = 0;
  };
  // A connection watched and still open at the end of the capture.
  struct Open {
    std::uint64_t stream = 0;
    FlowKey client;  // its direction to the server
  };

  // Connections remembered at most (about 110 bytes each); past it the
  // least recently seen is forgotten (a segment of it later counts as a new
  // connection), so that a flood of SYNs cannot grow memory without end.
  static constexpr std::size_t kMaxConnections = 65536;

  explicit ConnectionTracker(FlowKeyHash hash = FlowTable::SeededHash());

  Step Observe(const TcpSegment& segment);
  // The index of the connection a direction belongs to now (0 when unknown).
  std::uint64_t StreamOf(const FlowKey& flow) const;
  // Marks the connection of `flow` as watched, with its client's direction.
  void Watch(const FlowKey& flow, const FlowKey& client);
  // The watched connections neither closed by a FIN nor reset, by stream.
  std::vector<Open> StillOpen() const;

  std::size_t size() const { return size_; }

 private:
  // Under the key of both directions (Canonical): a direction is forward
  // when it is the key itself, backward when it is the key reversed.
  struct Connection {
    std::uint64_t stream = 0;
    std::uint32_t base_sequence[2] = {0, 0};  // by side: 0 is that of its first segment
    bool base_set[2] = {false, false};
    bool fin[2] = {false, false};
    bool reset = false;
    bool first_forward = true;   // its first segment travelled forward
    bool watched = false;        // events are reported for it
    bool client_forward = true;  // when watched: its direction to the server is forward
  };
  // A connection under its key, with its place in the order of last use
  // (entry numbers, kNone at either end) and where the flow table keeps its
  // directions. Entries stay where they are until forgotten: the flow table
  // points back to their slots.
  static constexpr std::uint32_t kNone = UINT32_MAX;
  struct Entry {
    FlowKey key;
    Connection connection;
    std::uint32_t previous = kNone;
    std::uint32_t next = kNone;
    DirectionSlots slots;
  };
  // The index: open addressing with linear probing over a power-of-two
  // table at most half full (it doubles as it fills), each slot an entry's number and 32 bits of its
  // keyed hash, so that a look-up reads one slot, most often, and the entry.
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t entry = kNone;  // kNone: empty
  };
  // Both directions under one key: the lower endpoint first.
  static FlowKey Canonical(const FlowKey& flow);
  // The number of the entry of canonical `key`, or kNone.
  std::uint32_t Find(const FlowKey& key) const;
  std::uint32_t Insert(const FlowKey& key);
  // Files `entry` in the index under its key's `hash`.
  void Place(std::uint32_t entry, std::size_t hash);
  void Erase(std::uint32_t entry);
  void Unlink(std::uint32_t entry);
  void Append(std::uint32_t entry);
  Entry& At(std::uint32_t entry) { return entries_[entry]; }
  const Entry& At(std::uint32_t entry) const { return entries_[entry]; }

  FlowKeyHash hash_;
  std::deque<Entry> entries_;         // stable: grown at the back, reused through free_
  std::vector<std::uint32_t> free_;   // entries forgotten, to reuse
  std::vector<bool> live_;            // by entry number
  std::vector<Slot> index_;
  std::size_t size_ = 0;
  // Least recently seen first.
  std::uint32_t oldest_ = kNone;
  std::uint32_t newest_ = kNone;
  std::uint64_t next_stream_ = 0;
  // The connection of the last segment: segments come in runs of one.
  std::uint32_t recent_ = kNone;
};

}  // namespace kesto
