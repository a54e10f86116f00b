#include "capture/flow_table.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <tuple>

#include <sys/random.h>

namespace kesto {
namespace {

// Distance from a to b in sequence space (positive: b lies after a).
std::int32_t SeqDiff(std::uint32_t b, std::uint32_t a) { return static_cast<std::int32_t>(b - a); }

std::uint64_t Rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

[[gnu::always_inline]] inline void SipRound(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = Rotl(v1, 13);
  v1 ^= v0;
  v0 = Rotl(v0, 32);
  v2 += v3;
  v3 = Rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = Rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = Rotl(v1, 17);
  v1 ^= v2;
  v2 = Rotl(v2, 32);
}

std::uint64_t Load64(const std::uint8_t* at) {
  std::uint64_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

std::uint64_t Load32(const std::uint8_t* at) {
  std::uint32_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// SipHash-1-3 of a message given as its whole 8-byte words and its last
// word, which holds the remaining bytes and the message's length in its top
// byte. The key's fields are loaded a word at a time: the hash runs for
// every segment of a conversation the table has not just seen.
std::uint64_t SipHash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint64_t> words,
                        std::uint64_t last) {
  std::uint64_t v0 = 0x736f6d6570736575ull ^ k0;
  std::uint64_t v1 = 0x646f72616e646f6dull ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ull ^ k0;
  std::uint64_t v3 = 0x7465646279746573ull ^ k1;
  for (const std::uint64_t m : words) {
    v3 ^= m;
    SipRound(v0, v1, v2, v3);
    v0 ^= m;
  }
  v3 ^= last;
  SipRound(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) SipRound(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

std::array<std::uint8_t, 38> ConnectionKey(const FlowKey& flow) {
  const auto endpoint = [](const IpAddress& address, std::uint16_t port) {
    std::array<std::uint8_t, 19> e{};
    e[0] = address.version;
    std::copy(address.bytes.begin(), address.bytes.end(), e.begin() + 1);
    e[17] = static_cast<std::uint8_t>(port >> 8);
    e[18] = static_cast<std::uint8_t>(port);
    return e;
  };
  auto a = endpoint(flow.source_address, flow.source_port);
  auto b = endpoint(flow.destination_address, flow.destination_port);
  if (b < a) std::swap(a, b);
  std::array<std::uint8_t, 38> key{};
  std::copy(a.begin(), a.end(), key.begin());
  std::copy(b.begin(), b.end(), key.begin() + 19);
  return key;
}

std::size_t FlowKeyHash::operator()(const FlowKey& k) const {
  const std::uint64_t ports = k.source_port | static_cast<std::uint64_t>(k.destination_port) << 16;
  if (k.source_address.version == 4 && k.destination_address.version == 4) {
    // Both addresses, then both ports: 12 bytes (an IPv4 address fills the
    // first four bytes of its field).
    const std::uint64_t addresses =
        Load32(k.source_address.bytes.data()) | Load32(k.destination_address.bytes.data()) << 32;
    return static_cast<std::size_t>(SipHash13(k0, k1, std::span(&addresses, 1), ports | std::uint64_t{12} << 56));
  }
  // Both 16-byte addresses, both ports, both versions: 38 bytes.
  const std::uint64_t words[4] = {Load64(k.source_address.bytes.data()), Load64(k.source_address.bytes.data() + 8),
                                  Load64(k.destination_address.bytes.data()),
                                  Load64(k.destination_address.bytes.data() + 8)};
  const std::uint64_t last = ports | static_cast<std::uint64_t>(k.source_address.version) << 32 |
                             static_cast<std::uint64_t>(k.destination_address.version) << 40 | std::uint64_t{38} << 56;
  return static_cast<std::size_t>(SipHash13(k0, k1, words, last));
}

// ---- One direction ----------------------------------------------------------

void TcpDirection::Start(std::uint32_t next) {
  pending_.clear();
  pending_.shrink_to_fit();
  pending_bytes_ = 0;
  assembler_.Reset();
  synchronised_ = true;
  carried_data_ = false;
  closed_ = false;
  fin_seen_ = false;
  acked_hole_ = false;
  stray_.clear();
  stray_.shrink_to_fit();
  stray_bytes_ = 0;
  ForgetPrevious();
  given_up_.clear();
  next_ = next;
}

void TcpDirection::ForgetPrevious() {
  previous_.reset();
}

bool TcpDirection::InWindow(std::uint32_t sequence, std::size_t length, std::uint32_t next) const {
  const std::int64_t ahead = SeqDiff(sequence, next);
  return ahead <= static_cast<std::int64_t>(kWindow) &&
         ahead + static_cast<std::int64_t>(length) >= -static_cast<std::int64_t>(kWindow);
}

void TcpDirection::Deliver(std::uint32_t sequence, std::span<const std::uint8_t> bytes, std::size_t wire_length,
                           const StreamPlace& from, StreamEvents& events) {
  const std::int32_t ahead = SeqDiff(sequence, next_);
  if (ahead > 0) return;
  const auto skip = static_cast<std::size_t>(-static_cast<std::int64_t>(ahead));
  if (skip < bytes.size()) {
    const auto fresh = bytes.subspan(skip);
    next_ += static_cast<std::uint32_t>(fresh.size());
    assembler_.Feed(fresh, from, events);
  }
  if (wire_length > bytes.size()) {
    // The capture cut this segment short: the rest of its bytes never reach us.
    const std::uint32_t end = sequence + static_cast<std::uint32_t>(wire_length);
    const std::int32_t missing = SeqDiff(end, next_);
    if (missing > 0) {
      assembler_.Gap(static_cast<std::uint64_t>(missing), true, from, events);
      next_ = end;
    }
  }
}

void TcpDirection::DrainPending(StreamEvents& events) {
  bool progress = true;
  while (progress && !pending_.empty()) {
    progress = false;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      if (SeqDiff(pending_[i].sequence, next_) > 0) continue;
      Pending segment = std::move(pending_[i]);
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
      pending_bytes_ -= segment.bytes.size();
      Deliver(segment.sequence, segment.bytes, segment.wire_length, Here(segment.arrived, segment.frame), events);
      progress = true;
      break;
    }
  }
}

void TcpDirection::RememberGap(std::uint32_t from, std::uint32_t to) {
  if (SeqDiff(to, from) <= 0) return;
  if (given_up_.size() >= kRememberedGaps) given_up_.erase(given_up_.begin());
  given_up_.emplace_back(from, to);
}

void TcpDirection::SkipGap(const StreamPlace& here, StreamEvents& events) {
  auto first = std::min_element(pending_.begin(), pending_.end(), [&](const Pending& a, const Pending& b) {
    return SeqDiff(a.sequence, next_) < SeqDiff(b.sequence, next_);
  });
  const std::int32_t missing = SeqDiff(first->sequence, next_);
  if (missing > 0) {
    RememberGap(next_, first->sequence);
    assembler_.Gap(static_cast<std::uint64_t>(missing), false, here, events);
    next_ = first->sequence;
  }
  DrainPending(events);
  // The next hole waits out a grace of its own, from the first segment
  // captured beyond it.
  RestartAckedGrace();
}

namespace {

// Takes the whole messages of bytes decoded on their own and nothing else.
class LateMessages : public MessageHandler {
 public:
  explicit LateMessages(StreamEvents& events) : events_(events) {}
  void OnMessage(const StreamPlace& at, std::span<const std::uint8_t> message,
                 std::span<const std::uint64_t> frames) override {
    decoded += message.size();
    events_.OnMessage(at, message, frames);
  }
  void OnFramingProblem(const StreamPlace&) override {}
  void OnOverflow(const StreamPlace&) override {}
  void OnGap(const StreamPlace&, std::uint64_t, std::uint64_t) override {}
  void OnCutMessage(const StreamPlace&, std::span<const std::uint8_t>, std::uint32_t,
                    std::span<const std::uint64_t>) override {}
  std::size_t decoded = 0;

 private:
  StreamEvents& events_;
};

}  // namespace

void TcpDirection::DecodeLate(const TcpSegment& segment, std::uint32_t sequence, const StreamPlace& here,
                              StreamEvents& events) {
  // The bytes of a hole already given up came after all (captured far out of
  // order). The stream went on without them, so they are framed on their
  // own: the whole messages found in them are decoded, the rest reported.
  const std::uint32_t end = sequence + static_cast<std::uint32_t>(segment.payload.size());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> kept;
  for (const auto& [from, to] : given_up_) {
    const std::uint32_t lo = SeqDiff(sequence, from) > 0 ? sequence : from;
    const std::uint32_t hi = SeqDiff(end, to) < 0 ? end : to;
    if (SeqDiff(hi, lo) <= 0) {
      kept.emplace_back(from, to);
      continue;
    }
    if (SeqDiff(lo, from) > 0) kept.emplace_back(from, lo);
    if (SeqDiff(to, hi) > 0) kept.emplace_back(hi, to);
    const auto bytes = segment.payload.subspan(static_cast<std::size_t>(SeqDiff(lo, sequence)),
                                               static_cast<std::size_t>(SeqDiff(hi, lo)));
    LateMessages late(events);
    StreamAssembler framer(assembler_.framing());
    framer.StartInsideStream();
    framer.Feed(bytes, here, late);
    framer.Finish(here, late);
    if (late.decoded < bytes.size()) events.OnSegmentDropped(here, bytes.size() - late.decoded);
  }
  given_up_ = std::move(kept);
}

void TcpDirection::DropStray(StreamEvents& events) {
  // Each is reported with the frame it came in, now that it is known not
  // to move the stream.
  for (const Pending& p : stray_) events.OnSegmentDropped(Here(p.arrived, p.frame), p.bytes.size());
  stray_.clear();
  stray_bytes_ = 0;
}

bool TcpDirection::TakeStray(const TcpSegment& segment, std::uint32_t sequence, std::int64_t now, FrameStamp frame,
                             const StreamPlace& here, StreamEvents& events) {
  const auto payload = segment.payload;
  if (!stray_.empty()) {
    const Pending& last = stray_.back();
    if (sequence != last.sequence + static_cast<std::uint32_t>(last.bytes.size())) DropStray(events);
  }
  if (stray_.empty()) stray_since_ = now;
  stray_.push_back(Pending{sequence, segment.payload_length, now, FrameStamp{frame.number, here.time}, frames_seen_,
                           std::vector<std::uint8_t>(payload.begin(), payload.end())});
  stray_bytes_ += payload.size();
  // A run too short to move the stream holds no more than a hole may.
  while (stray_.size() < kStrayRunToFollow && stray_bytes_ > kMaxPendingBytes) {
    events.OnSegmentDropped(here, stray_.front().bytes.size());
    stray_bytes_ -= stray_.front().bytes.size();
    stray_.erase(stray_.begin());
  }
  if (stray_.size() < kStrayRunToFollow) return false;
  const bool long_run = stray_.size() >= kStrayRunToMove || stray_bytes_ > kMaxPendingBytes;
  const bool quiet = now - stray_since_ >= kAckGraceTime;
  if (!long_run && !quiet) return false;
  MoveToStray(events);
  return true;
}

void TcpDirection::MoveToStray(StreamEvents& events) {
  // Nothing captured continued where the stream stood while the run grew:
  // it moved there (a long loss, or the ports reused by a connection whose
  // start was not captured). The place it left is kept, with what it held.
  const Framing& framing = assembler_.framing();
  previous_ = std::make_unique<Position>(Position{next_, std::move(pending_), pending_bytes_, std::move(assembler_)});
  pending_ = {};
  pending_bytes_ = 0;
  assembler_ = StreamAssembler(framing);
  assembler_.Resynchronise();
  acked_hole_ = false;
  given_up_.clear();
  std::vector<Pending> run = std::move(stray_);
  stray_ = {};
  stray_bytes_ = 0;
  next_ = run.front().sequence;
  for (const Pending& p : run) Deliver(p.sequence, p.bytes, p.wire_length, Here(p.arrived, p.frame), events);
}

void TcpDirection::ReturnToPrevious(const StreamPlace& here, StreamEvents& events) {
  // The stream continues where it stood before the run moved it: the run
  // was not the stream's (forged, or a stale copy), and what it left held
  // is dropped.
  const std::size_t held = assembler_.held() + pending_bytes_;
  if (held > 0) events.OnSegmentDropped(here, held);
  DropStray(events);
  next_ = previous_->next;
  pending_ = std::move(previous_->pending);
  pending_bytes_ = previous_->pending_bytes;
  assembler_ = std::move(previous_->assembler);
  ForgetPrevious();
  acked_hole_ = false;
  given_up_.clear();
}

void TcpDirection::OnSegment(const TcpSegment& segment, std::int64_t now, StreamEvents& events, FrameStamp frame) {
  const StreamPlace here = Here(now, frame);
  std::uint32_t sequence = segment.sequence;
  const auto payload = segment.payload;
  if ((segment.flags & kTcpSyn) != 0) {
    // A new connection on these ports starts afresh behind its initial
    // sequence number. A SYN in a direction that already carries data is a
    // retransmission (or forged): its sequence number is not taken.
    if (!carried_data_ || (closed_ && pending_.empty())) Start(sequence + 1);
    ++sequence;
  } else if (!synchronised_) {
    if (payload.empty() && (segment.flags & kTcpFin) == 0) return;
    Start(sequence);  // the capture started in the middle of the connection
    assembler_.StartInsideStream();
  }
  if ((segment.flags & kTcpRst) != 0) closed_ = true;
  if ((segment.flags & kTcpFin) != 0) {
    fin_seen_ = true;
    fin_sequence_ = sequence + static_cast<std::uint32_t>(segment.payload_length);
    closed_ = true;
  }
  if (!payload.empty()) {
    // Data before the sequence number a SYN announced, before any data: the
    // SYN was not the connection's own.
    if (!carried_data_ && pending_.empty()) {
      const std::int32_t behind = SeqDiff(sequence, next_);
      if (behind < 0 && behind > -static_cast<std::int32_t>(kWindow)) next_ = sequence;
    }
    if (previous_ != nullptr && !InWindow(sequence, payload.size(), next_) &&
        InWindow(sequence, payload.size(), previous_->next))
      ReturnToPrevious(here, events);
    if (!InWindow(sequence, payload.size(), next_)) {
      if (TakeStray(segment, sequence, now, frame, here, events)) carried_data_ = true;
    } else {
      // The stream continues where it is: a run of far segments was not it.
      if (!stray_.empty()) DropStray(events);
      carried_data_ = true;
      if (SeqDiff(sequence, next_) < 0 && !given_up_.empty()) DecodeLate(segment, sequence, here, events);
      if (SeqDiff(sequence, next_) <= 0) {
        const std::uint32_t before = next_;
        Deliver(sequence, payload, segment.payload_length, here, events);
        DrainPending(events);
        if (next_ != before) RestartAckedGrace();
      } else {
        // The first bytes captured beyond an acknowledged hole: its grace begins.
        if (pending_.empty() && acked_hole_) {
          acked_since_frame_ = frames_seen_;
          acked_since_time_ = now;
        }
        pending_.push_back(Pending{sequence, segment.payload_length, now, FrameStamp{frame.number, here.time},
                                   frames_seen_, std::vector<std::uint8_t>(payload.begin(), payload.end())});
        pending_bytes_ += payload.size();
        while (!pending_.empty() && (pending_.size() > kMaxPendingSegments || pending_bytes_ > kMaxPendingBytes))
          SkipGap(here, events);
      }
    }
  }
  SettleAckedHole();
  // A closed direction keeps its place in the table for a while, so that
  // late retransmissions are still recognised, but not its buffer.
  if (closed_ && pending_.empty()) assembler_.Release();
}

void TcpDirection::SettleAckedHole() {
  if (!acked_hole_) return;
  std::uint32_t ack = acked_to_;
  if (fin_seen_ && ack == fin_sequence_ + 1) ack = fin_sequence_;  // the FIN occupies one sequence number
  const std::int32_t ahead = SeqDiff(ack, next_);
  if (ahead <= 0 || ahead > static_cast<std::int32_t>(kWindow)) acked_hole_ = false;
}

void TcpDirection::OnPeerAck(std::uint32_t ack, std::int64_t now, StreamEvents& events, FrameStamp frame) {
  if (!synchronised_) return;
  if (fin_seen_ && ack == fin_sequence_ + 1) ack = fin_sequence_;  // the FIN occupies one sequence number
  const std::int32_t ahead = SeqDiff(ack, next_);
  if (ahead > 0 && ahead <= static_cast<std::int32_t>(kWindow)) {
    if (!acked_hole_) {
      // The hole has been known since the first segment waiting behind it
      // came, or since now. The bytes missing were sent before those
      // segments: captured out of order, they come a few frames after them.
      acked_hole_ = true;
      acked_to_ = ack;
      acked_since_frame_ = frames_seen_;
      acked_since_time_ = now;
      RestartAckedGrace();
    } else if (SeqDiff(ack, acked_to_) > 0) {
      acked_to_ = ack;
    }
  }
  ExpireAckedHole(now, events, frame);
}

void TcpDirection::ExpireAckedHole(std::int64_t now, StreamEvents& events, FrameStamp frame) {
  // Each hole has its own grace: declaring the first one starts the next
  // one's from the first segment captured beyond it, so a late segment of a
  // second hole still fills its place.
  for (;;) {
    SettleAckedHole();
    if (!acked_hole_ || pending_.empty()) return;
    if (frames_seen_ - acked_since_frame_ < kAckGraceFrames && now - acked_since_time_ < kAckGraceTime) return;
    DeclareAckedHole(Here(now, frame), events);
  }
}

void TcpDirection::DeclareAckedHole(const StreamPlace& here, StreamEvents& events) {
  std::uint32_t ack = acked_to_;
  if (fin_seen_ && ack == fin_sequence_ + 1) ack = fin_sequence_;
  // The peer has every byte before `ack`; those of the first hole we never
  // saw are lost to the capture. The stream moves on only as far as bytes
  // captured beyond them: an acknowledgement alone (a corrupt one, or one
  // far ahead of what was captured) moves nothing.
  if (SeqDiff(ack, next_) > 0 && !pending_.empty()) {
    const auto first = std::min_element(pending_.begin(), pending_.end(), [&](const Pending& a, const Pending& b) {
      return SeqDiff(a.sequence, next_) < SeqDiff(b.sequence, next_);
    });
    if (SeqDiff(first->sequence, ack) > 0) {
      RememberGap(next_, ack);
      assembler_.Gap(static_cast<std::uint64_t>(SeqDiff(ack, next_)), false, here, events);
      next_ = ack;
      DrainPending(events);
    } else {
      SkipGap(here, events);
    }
  }
  SettleAckedHole();
  RestartAckedGrace();
  if (closed_ && pending_.empty()) assembler_.Release();
}

void TcpDirection::RestartAckedGrace() {
  // The hole before the first segment waiting has been known since the
  // earliest of the segments beyond it came: the bytes missing were sent
  // before those, so captured out of order they come a few frames after
  // them. Each hole that opens behind a filled one has its own grace.
  if (!acked_hole_ || pending_.empty()) return;
  acked_since_frame_ = pending_.front().seen;
  acked_since_time_ = pending_.front().arrived;
  for (const Pending& p : pending_) {
    acked_since_frame_ = std::min(acked_since_frame_, p.seen);
    acked_since_time_ = std::min(acked_since_time_, p.arrived);
  }
}

void TcpDirection::ExpireHoles(std::int64_t now, std::int64_t wait, StreamEvents& events, FrameStamp frame) {
  const StreamPlace here = Here(now, frame);
  while (!pending_.empty() && now - oldest_pending() >= wait) SkipGap(here, events);
  SettleAckedHole();
}

std::int64_t TcpDirection::oldest_pending() const {
  std::int64_t oldest = pending_.front().arrived;
  for (const Pending& p : pending_) oldest = std::min(oldest, p.arrived);
  return oldest;
}

void TcpDirection::Flush(StreamEvents& events, StreamEnd why, std::int64_t now, FrameStamp frame) {
  const StreamPlace here = Here(now, frame);
  // A run of far segments that nothing continued the stream after is where
  // the stream went.
  if (stray_.size() >= kStrayRunToFollow) MoveToStray(events);
  else DropStray(events);
  // The place the stream left, never continued: what it held is lost.
  if (previous_ != nullptr) {
    const std::size_t held = previous_->assembler.held() + previous_->pending_bytes;
    if (held > 0) events.OnSegmentDropped(here, held);
    ForgetPrevious();
  }
  SettleAckedHole();
  while (acked_hole_ && !pending_.empty()) DeclareAckedHole(here, events);
  while (!pending_.empty()) SkipGap(here, events);
  assembler_.Finish(here, events);
  if (assembler_.partial() > 0) events.OnUnfinishedMessage(here, why, assembler_.partial(), assembler_.expected());
}

// ---- The table --------------------------------------------------------------

FlowKeyHash FlowTable::SeededHash() {
  FlowKeyHash hash;
  // One system call; std::random_device probes the processor and opens
  // its source each time, a noticeable part of a short run's start.
  std::uint64_t key[2];
  if (getrandom(key, sizeof key, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof key)) {
    hash.k0 = key[0];
    hash.k1 = key[1];
    return hash;
  }
  std::random_device device;
  auto word = [&] { return (static_cast<std::uint64_t>(device()) << 32) ^ device(); };
  hash.k0 = word();
  hash.k1 = word();
  return hash;
}

FlowTable::FlowTable(const Framing& framing, FlowLimits limits, FlowKeyHash hash)
    : limits_(limits), framing_(&framing), directions_(64, hash) {}

const TcpDirection* FlowTable::Find(const FlowKey& key) const {
  const auto it = directions_.find(key);
  return it == directions_.end() ? nullptr : &it->second.direction;
}

void FlowTable::Order::PushBack(Node* node) {
  Link& link = node->second.*link_;
  link.previous = back_;
  link.next = nullptr;
  if (back_ != nullptr) (back_->second.*link_).next = node;
  else front_ = node;
  back_ = node;
}

void FlowTable::Order::Erase(Node* node) {
  Link& link = node->second.*link_;
  if (link.previous != nullptr) (link.previous->second.*link_).next = link.next;
  else front_ = link.next;
  if (link.next != nullptr) (link.next->second.*link_).previous = link.previous;
  else back_ = link.previous;
  link = Link{};
}

void FlowTable::Order::MoveToBack(Node* node) {
  if (node == back_) return;
  Erase(node);
  PushBack(node);
}

FlowTable::Order::Iterator& FlowTable::Order::Iterator::operator++() {
  at_ = (at_->second.*link_).next;
  return *this;
}

void FlowTable::Touch(Node& node, std::int64_t now) {
  Entry& e = node.second;
  e.last_seen = now;
  (e.in_closed ? closed_ : open_).MoveToBack(&node);
}

std::size_t FlowTable::DirectionFootprint() {
  // The node with the table's link and cached hash, with the allocator's
  // header; its places in the orders are in the node.
  constexpr std::size_t kAllocatorHeader = 16;
  return sizeof(Node) + 2 * sizeof(void*) + kAllocatorHeader;
}

void FlowTable::Account(Node& node) {
  Entry& e = node.second;
  const std::size_t now_held = e.direction.bytes_held() + DirectionFootprint();
  bytes_held_ = bytes_held_ - e.accounted + now_held;
  e.accounted = now_held;
  // The set changes only when a hole opens or closes, not per segment.
  const bool hole = e.direction.has_hole();
  if (hole != e.in_holes) {
    e.in_holes = hole;
    if (hole) holes_.insert(&node);
    else holes_.erase(&node);
  }
  // Filed again only when its grace's end changed, not per segment.
  const bool acked = e.direction.has_acked_hole();
  const std::int64_t deadline = acked ? e.direction.acked_hole_deadline() : 0;
  if (e.in_acked && (!acked || deadline != e.acked_deadline)) {
    acked_holes_.erase(Deadline{e.acked_deadline, &node});
    e.in_acked = false;
  }
  if (acked && !e.in_acked) {
    acked_holes_.emplace(deadline, &node);
    e.in_acked = true;
    e.acked_deadline = deadline;
  }
}

FlowTable::Node* FlowTable::Lookup(const FlowKey& key) {
  const auto it = directions_.find(key);
  return it == directions_.end() ? nullptr : &*it;
}

void FlowTable::Bind(DirectionSlots& slots, int side, const FlowKey& key, const FlowKey& reverse_key) {
  Node* own = Lookup(key);
  Node* other = own != nullptr && own->second.peer != nullptr ? own->second.peer : Lookup(reverse_key);
  slots.direction[side] = own;
  slots.direction[1 - side] = other;
  for (Node* node : {own, other})
    if (node != nullptr) node->second.slots = &slots;
  slots.bound = true;
}

void FlowTable::Detach(DirectionSlots& slots) {
  for (void* at : slots.direction)
    if (at != nullptr) static_cast<Node*>(at)->second.slots = nullptr;
  slots = DirectionSlots{};
}

void FlowTable::Remove(Node& node, StreamEvents& events, StreamEnd why, FrameStamp frame) {
  recent_.valid = false;
  const FlowKey key = node.first;
  Entry& e = node.second;
  e.direction.Flush(events, why, now_, frame);
  if (e.peer != nullptr) e.peer->second.peer = nullptr;
  if (e.slots != nullptr)
    for (void*& at : e.slots->direction)
      if (at == &node) at = nullptr;
  bytes_held_ -= e.accounted;
  holes_.erase(&node);
  if (e.in_acked) acked_holes_.erase(Deadline{e.acked_deadline, &node});
  if (e.bare) bare_.Erase(&node);
  (e.in_closed ? closed_ : open_).Erase(&node);
  directions_.erase(key);
}

bool FlowTable::ByDeadline::operator()(const Deadline& a, const Deadline& b) const {
  if (a.first != b.first) return a.first < b.first;
  const FlowKey& x = a.second->first;
  const FlowKey& y = b.second->first;
  return std::tie(x.source_address.version, x.source_address.bytes, x.destination_address.version,
                  x.destination_address.bytes, x.source_port, x.destination_port) <
         std::tie(y.source_address.version, y.source_address.bytes, y.destination_address.version,
                  y.destination_address.bytes, y.source_port, y.destination_port);
}

void FlowTable::ExpireAckedHoles(std::int64_t now, StreamEvents& events, FrameStamp frame) {
  // In the order their grace ended. A direction whose next hole still has
  // its grace to run is filed again under its later end.
  while (!acked_holes_.empty() && now >= acked_holes_.begin()->first) {
    Node* node = acked_holes_.begin()->second;
    node->second.direction.ExpireAckedHole(now, events, frame);
    Account(*node);
    if (node->second.in_acked && node->second.acked_deadline <= now) break;  // a grace still running ends later
  }
}

void FlowTable::Expire(std::int64_t now, StreamEvents& events, FrameStamp frame) {
  if (!acked_holes_.empty() && now >= acked_holes_.begin()->first) ExpireAckedHoles(now, events, frame);
  if (now - closed_floor_ >= limits_.close_linger) {
    while (!closed_.empty() && now - closed_.front()->second.last_seen >= limits_.close_linger)
      Remove(*closed_.front(), events, StreamEnd::Closed, frame);
    closed_floor_ = closed_.empty() ? now : closed_.front()->second.last_seen;
  }
  if (now - open_floor_ >= limits_.idle_timeout) {
    while (!open_.empty() && now - open_.front()->second.last_seen >= limits_.idle_timeout)
      Remove(*open_.front(), events, StreamEnd::Idle, frame);
    open_floor_ = open_.empty() ? now : open_.front()->second.last_seen;
  }
  if (limits_.max_hole_wait > 0 && !holes_.empty() && now - last_hole_check_ >= limits_.max_hole_wait / 10) {
    last_hole_check_ = now;
    // The holes due, in the order they began to wait (then by key), so that
    // the output never depends on the hash.
    std::vector<Deadline> due;
    for (Node* node : holes_) {
      const std::int64_t oldest = node->second.direction.oldest_pending();
      if (now - oldest >= limits_.max_hole_wait) due.emplace_back(oldest, node);
    }
    std::sort(due.begin(), due.end(), ByDeadline{});
    for (const Deadline& d : due) {
      d.second->second.direction.ExpireHoles(now, limits_.max_hole_wait, events, frame);
      Account(*d.second);
    }
  }
}

FlowTable::Node* FlowTable::EvictionVictim() {
  // What a direction holds is what its eviction costs. Directions that
  // never carried data (a SYN flood, port scans) go first, the oldest of
  // them; then, among the least recently seen, one that holds no bytes;
  // only then the least recently seen, whatever it holds. Each search looks
  // at a bounded number of directions.
  constexpr int kLook = 64;
  int looked = 0;
  for (Node* node : bare_) {
    if (!node->second.direction.holds_bytes()) return node;
    if (++looked >= kLook) break;
  }
  for (Order* order : {&closed_, &open_}) {
    looked = 0;
    for (Node* node : *order) {
      if (!node->second.direction.holds_bytes()) return node;
      if (++looked >= kLook) break;
    }
  }
  return !closed_.empty() ? closed_.front() : open_.front();
}

void FlowTable::EnforceBytes(const FlowKey& keep_a, const FlowKey& keep_b, StreamEvents& events, FrameStamp frame) {
  while (bytes_held_ > limits_.max_bytes_held) {
    // The longest idle direction goes first; but room a direction keeps for
    // long messages is not data, so it is given back before that direction
    // is forgotten (forgetting it would cost its next message a resync).
    Node* victim = nullptr;
    for (Order* order : {&closed_, &open_}) {
      for (Node* node : *order) {
        if (node->first == keep_a || node->first == keep_b) continue;
        if (node->second.direction.ReleaseSpare()) {
          Account(*node);
          if (bytes_held_ <= limits_.max_bytes_held) return;
          continue;
        }
        victim = node;
        break;
      }
      if (victim != nullptr) break;
    }
    if (victim == nullptr) return;
    last_evicted_ = victim->first;
    Remove(*victim, events, StreamEnd::Evicted, frame);
    ++evictions_;
  }
}

void FlowTable::OnSegment(const TcpSegment& segment, std::int64_t now, StreamEvents& events, std::uint64_t frame,
                          DirectionSlots* slots, int side) {
  now_ = std::max(now_, now);
  const FrameStamp stamp{frame, now};
  Expire(now_, events, stamp);
  // A bare acknowledgement or reset needs no state of its own.
  const bool opens = !segment.payload.empty() || (segment.flags & (kTcpSyn | kTcpFin)) != 0;
  Node* found = nullptr;
  Node* reverse = nullptr;
  // The last segment's conversation is recognised from the segment's own
  // fields; the keys are built only for a lookup or a new node (a node
  // carries its own key).
  bool known = false;
  if (slots != nullptr && slots->bound) {
    found = static_cast<Node*>(slots->direction[side]);
    reverse = static_cast<Node*>(slots->direction[1 - side]);
    known = true;
  } else if (recent_.valid && slots == nullptr) {
    const FlowKey& r = recent_.key;
    if (segment.source_port == r.source_port && segment.destination_port == r.destination_port &&
        segment.source_address == r.source_address && segment.destination_address == r.destination_address) {
      found = recent_.forward;
      reverse = recent_.reverse;
      known = true;
    } else if (segment.source_port == r.destination_port && segment.destination_port == r.source_port &&
               segment.source_address == r.destination_address &&
               segment.destination_address == r.source_address) {
      found = recent_.reverse;
      reverse = recent_.forward;
      known = true;
    }
  }
  if (!known || (found == nullptr && opens)) {
    const FlowKey key = KeyOf(segment);
    const FlowKey reverse_key = Reversed(key);
    if (!known && slots != nullptr) {
      Bind(*slots, side, key, reverse_key);
      found = static_cast<Node*>(slots->direction[side]);
      reverse = static_cast<Node*>(slots->direction[1 - side]);
    } else if (!known) {
      found = Lookup(key);
      reverse = found != nullptr ? found->second.peer : Lookup(reverse_key);
    }
    if (found == nullptr && opens) {
      if (directions_.size() >= limits_.max_directions) {
        Node* victim = EvictionVictim();
        last_evicted_ = victim->first;
        Remove(*victim, events, StreamEnd::Evicted, stamp);
        ++evictions_;
        // The victim may have been the other direction.
        reverse = slots != nullptr ? static_cast<Node*>(slots->direction[1 - side]) : Lookup(reverse_key);
      }
      found = &*directions_.try_emplace(key, *framing_).first;
      found->second.direction = TcpDirection(*framing_, &found->first);
      open_.PushBack(found);
      bare_.PushBack(found);
      // A connection from an endpoint to itself has one direction, its own peer.
      if (key == reverse_key) reverse = found;
      found->second.peer = reverse;
      if (reverse != nullptr) reverse->second.peer = found;
      if (slots != nullptr) {
        found->second.slots = slots;
        slots->direction[side] = found;
        if (key == reverse_key) slots->direction[1 - side] = found;
      }
    }
    recent_ = Recent{true, key, found, reverse};
  }
  if (found != nullptr) found->second.direction.CountFrame();
  if (reverse != nullptr) {
    reverse->second.direction.CountFrame();
    if ((segment.flags & kTcpAck) != 0) reverse->second.direction.OnPeerAck(segment.acknowledgement, now_, events, stamp);
    if ((segment.flags & kTcpRst) != 0) reverse->second.direction.OnPeerReset();
    Account(*reverse);
  }
  if (found == nullptr) return;
  Node& node = *found;
  Touch(node, now_);
  node.second.direction.OnSegment(segment, now_, events, stamp);
  if (node.second.bare && node.second.direction.carried_data()) {
    bare_.Erase(&node);
    node.second.bare = false;
  }
  if (node.second.direction.has_acked_hole()) node.second.direction.ExpireAckedHole(now_, events, stamp);
  Account(node);
  // Closed both ways: both directions wait out the linger in the closed order.
  if (node.second.direction.closed() && reverse != nullptr && reverse->second.direction.closed()) {
    for (Node* n : {&node, reverse}) {
      Entry& e = n->second;
      if (e.in_closed) continue;
      open_.Erase(n);
      e.in_closed = true;
      e.last_seen = now_;
      closed_.PushBack(n);
    }
  } else if (node.second.in_closed && !node.second.direction.closed()) {
    // A new connection on the ports of a closed one.
    closed_.Erase(&node);
    node.second.in_closed = false;
    open_.PushBack(&node);
  }
  if (bytes_held_ > limits_.max_bytes_held) EnforceBytes(node.first, Reversed(node.first), events, stamp);
}

void FlowTable::Tick(std::int64_t now, StreamEvents& events) {
  now_ = std::max(now_, now);
  Expire(now_, events, FrameStamp{});
}

void FlowTable::Finish(StreamEvents& events) {
  // In the order the directions were last seen, so the output never depends on the hash.
  // A direction that a FIN or RST had closed ended with its connection, not
  // with the capture: so it is labelled whether the capture stopped before
  // or after its linger ran out (live, the clock may pass it; a file's
  // last frames never do).
  for (Order* order : {&open_, &closed_})
    for (Node* node : *order) {
      const bool closed = node->second.direction.closed();
      node->second.direction.Flush(events, closed ? StreamEnd::Closed : StreamEnd::CaptureEnded, now_);
      Account(*node);
    }
}

}  // namespace kesto
