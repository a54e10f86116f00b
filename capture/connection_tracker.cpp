/*
 * Assigns each TCP segment to a numbered connection and reports what the segment changed in it.
 * Observe drives the work: it brings the addresses into canonical order, finds the entry through
 * the last one used or the hash index, opens or renews a connection where needed, and moves the
 * entry to the recent end of a linked list. The index, that list and the live and free records
 * describe the same set of entries, so they must change together. Watch and StreamOf only look up
 * what Observe has already recorded.
 */
#include "capture/connection_tracker.h"

#include <algorithm>
#include <tuple>

namespace kesto {
namespace {

bool Lower(const IpAddress& a, std::uint16_t a_port, const IpAddress& b, std::uint16_t b_port) {
  return std::tie(a.version, a.bytes, a_port) < std::tie(b.version, b.bytes, b_port);
}

// The index starts small and doubles whenever it would be more than half
// full, so that a probe ends after a slot or two.
constexpr std::size_t kFirstIndexSlots = 64;

// The tag takes the hash's upper 32 bits while the slot position comes from its low bits, so keys
// that meet in one slot still tend to differ in their tags.
std::uint32_t TagOf(std::size_t hash) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32); }

}  // namespace

ConnectionTracker::ConnectionTracker(FlowKeyHash hash) : hash_(hash), index_(kFirstIndexSlots) {}

// A flow and its reverse give the same key. A flow from an endpoint to itself is returned
// unchanged.
FlowKey ConnectionTracker::Canonical(const FlowKey& flow) {
  if (Lower(flow.destination_address, flow.destination_port, flow.source_address, flow.source_port))
    return Reversed(flow);
  return flow;
}

std::uint32_t ConnectionTracker::Find(const FlowKey& key) const {
  const std::size_t h = hash_(key);
  const std::uint32_t tag = TagOf(h);
  const std::size_t mask = index_.size() - 1;
  // Ends without a counter because the index is at most half full, so an empty slot is always met.
  // The tag only spares key comparisons; the full key decides.
  for (std::size_t at = h & mask;; at = (at + 1) & mask) {
    const Slot& slot = index_[at];
    if (slot.entry == kNone) return kNone;
    if (slot.tag == tag && At(slot.entry).key == key) return slot.entry;
  }
}

// The key must not be present already: neither this method nor Place looks for a duplicate.
std::uint32_t ConnectionTracker::Insert(const FlowKey& key) {
  std::uint32_t entry;
  if (!free_.empty()) {
    entry = free_.back();
    free_.pop_back();
    // A reused entry still holds the forgotten connection's fields.
    At(entry) = Entry{};
  } else {
    entry = static_cast<std::uint32_t>(entries_.size());
    entries_.emplace_back();
    live_.push_back(false);
  }
  At(entry).key = key;
  live_[entry] = true;
  // With 64 slots, 32 connections fit; the 33rd gives 2 * 33 = 66 and doubles the index to 128.
  // The new entry is not in the index yet, so it is placed once, after the move.
  if (2 * (size_ + 1) > index_.size()) {
    // Entries stay where they are; only their slots move.
    std::vector<Slot> old(2 * index_.size());
    old.swap(index_);
    for (const Slot& slot : old)
      if (slot.entry != kNone) Place(slot.entry, hash_(At(slot.entry).key));
  }
  Place(entry, hash_(key));
  ++size_;
  return entry;
}

void ConnectionTracker::Place(std::uint32_t entry, std::size_t hash) {
  const std::size_t mask = index_.size() - 1;
  std::size_t at = hash & mask;
  while (index_[at].entry != kNone) at = (at + 1) & mask;
  index_[at] = Slot{TagOf(hash), entry};
}

// The entry must be in the index with its key intact, or the search for its slot would not end.
// The order of use is not touched here: the caller unlinks the entry first.
void ConnectionTracker::Erase(std::uint32_t entry) {
  const std::size_t mask = index_.size() - 1;
  std::size_t at = hash_(At(entry).key) & mask;
  while (index_[at].entry != entry) at = (at + 1) & mask;
  // Backward shift: the slots after the hole that may move into it do, so
  // that no probe meets a hole before its key.
  for (std::size_t next = (at + 1) & mask; index_[next].entry != kNone; next = (next + 1) & mask) {
    // With the hole at 5 and next at 7, a key whose home is 5 moves (2 >= 2), but one whose home
    // is 6 stays (1 < 2), since a probe from 6 would miss it at 5. The mask keeps the distances
    // right across the table's end.
    const std::size_t home = hash_(At(index_[next].entry).key) & mask;
    // `next` may fill the hole at `at` when its home is not within (at, next].
    if (((next - home) & mask) >= ((next - at) & mask)) {
      index_[at] = index_[next];
      at = next;
    }
  }
  index_[at] = Slot{};
  live_[entry] = false;
  free_.push_back(entry);
  --size_;
}

// A missing neighbour means the entry stands at that end of the list, so the end itself moves.
void ConnectionTracker::Unlink(std::uint32_t entry) {
  Entry& e = At(entry);
  if (e.previous != kNone) At(e.previous).next = e.next;
  else oldest_ = e.next;
  if (e.next != kNone) At(e.next).previous = e.previous;
  else newest_ = e.previous;
  e.previous = e.next = kNone;
}

void ConnectionTracker::Append(std::uint32_t entry) {
  Entry& e = At(entry);
  e.previous = newest_;
  e.next = kNone;
  if (newest_ != kNone) At(newest_).next = entry;
  else oldest_ = entry;
  newest_ = entry;
}

ConnectionTracker::Step ConnectionTracker::Observe(const TcpSegment& segment) {
  const FlowKey flow = KeyOf(segment);
  const FlowKey key = Canonical(flow);
  const bool forward = flow == key;
  std::uint32_t entry = recent_ != kNone && At(recent_).key == key ? recent_ : Find(key);
  Step step;
  const bool syn_only = (segment.flags & (kTcpSyn | kTcpAck)) == kTcpSyn;
  if (entry != kNone) {
    Connection& c = At(entry).connection;
    const int side = forward == c.first_forward ? 0 : 1;
    // A SYN that is not a retransmission of the one this direction began
    // with: the ports were reused by a new connection.
    if (syn_only && c.base_set[side] && segment.sequence != c.base_sequence[side]) {
      // The old number must be read before the record is overwritten below.
      step.replaced = c.stream;
      Connection renewed;
      renewed.stream = next_stream_++;
      renewed.first_forward = forward;
      // The endpoints are the same, so the new connection stays watched without another call of
      // Watch; sequence numbers, FINs and RST start afresh.
      renewed.watched = c.watched;
      renewed.client_forward = c.client_forward;
      c = renewed;
      step.opened = true;
      step.syn_captured = true;
    }
    if (entry != newest_) {
      Unlink(entry);
      Append(entry);
    }
  } else {
    if (size_ >= kMaxConnections) {
      const std::uint32_t oldest = oldest_;
      if (recent_ == oldest) recent_ = kNone;
      // Links and flow table references must be cut before Insert hands this entry number to
      // another connection.
      Unlink(oldest);
      // Its directions may stay in the flow table, found again by their keys.
      FlowTable::Detach(At(oldest).slots);
      Erase(oldest);
    }
    entry = Insert(key);
    At(entry).connection.stream = next_stream_++;
    At(entry).connection.first_forward = forward;
    Append(entry);
    step.opened = true;
    step.syn_captured = syn_only;
  }
  recent_ = entry;
  step.slots = &At(entry).slots;
  step.side = forward ? 0 : 1;
  Connection& c = At(entry).connection;
  const int side = forward == c.first_forward ? 0 : 1;
  // The first segment seen sets the base, SYN or not. With base 1000, a SYN numbered 1000 counts
  // as a retransmission and one numbered 5000 opens a new connection.
  if (!c.base_set[side]) {
    c.base_set[side] = true;
    c.base_sequence[side] = segment.sequence;
  }
  if ((segment.flags & kTcpFin) != 0 && !c.fin[side]) {
    c.fin[side] = true;
    step.closed = true;
  }
  if ((segment.flags & kTcpRst) != 0 && !c.reset) {
    c.reset = true;
    step.reset = true;
  }
  step.stream = c.stream;
  return step;
}

std::uint64_t ConnectionTracker::StreamOf(const FlowKey& flow) const {
  // Asked for every message: the last segment's connection, recognised in
  // either direction without building the key.
  if (recent_ != kNone) {
    const FlowKey& r = At(recent_).key;
    if (flow.source_port == r.source_port && flow.destination_port == r.destination_port &&
        flow.source_address == r.source_address && flow.destination_address == r.destination_address)
      return At(recent_).connection.stream;
    if (flow.source_port == r.destination_port && flow.destination_port == r.source_port &&
        flow.source_address == r.destination_address && flow.destination_address == r.source_address)
      return At(recent_).connection.stream;
  }
  const std::uint32_t entry = Find(Canonical(flow));
  return entry == kNone ? 0 : At(entry).connection.stream;
}

// Does nothing for a connection Observe has not recorded or has since forgotten.
void ConnectionTracker::Watch(const FlowKey& flow, const FlowKey& client) {
  const std::uint32_t entry = Find(Canonical(flow));
  if (entry == kNone) return;
  At(entry).connection.watched = true;
  At(entry).connection.client_forward = client == At(entry).key;
}

std::vector<ConnectionTracker::Open> ConnectionTracker::StillOpen() const {
  std::vector<Open> open;
  for (std::uint32_t entry = 0; entry < entries_.size(); ++entry) {
    // A forgotten entry keeps its old contents until reused, so only live_ tells it apart.
    if (!live_[entry]) continue;
    const Connection& c = At(entry).connection;
    if (c.watched && !c.reset && !c.fin[0] && !c.fin[1])
      open.push_back(Open{c.stream, c.client_forward ? At(entry).key : Reversed(At(entry).key)});
  }
  // Entry numbers are reused, so walking them does not give stream order.
  std::sort(open.begin(), open.end(), [](const Open& a, const Open& b) { return a.stream < b.stream; });
  return open;
}

}  // namespace kesto
