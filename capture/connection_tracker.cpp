#include "capture/connection_tracker.h"

#include <algorithm>
#include <tuple>

namespace kesto {
namespace {

bool Lower(const IpAddress& a, std::uint16_t a_port, const IpAddress& b, std::uint16_t b_port) {
  return std::tie(a.version, a.bytes, a_port) < std::tie(b.version, b.bytes, b_port);
}

}  // namespace

ConnectionTracker::ConnectionTracker(FlowKeyHash hash) : hash_(hash), connections_(64, hash) {}

FlowKey ConnectionTracker::Canonical(const FlowKey& flow) {
  if (Lower(flow.destination_address, flow.destination_port, flow.source_address, flow.source_port))
    return Reversed(flow);
  return flow;
}

void ConnectionTracker::Unlink(Node* node) {
  Entry& e = node->second;
  if (e.previous != nullptr) e.previous->second.next = e.next;
  else oldest_ = e.next;
  if (e.next != nullptr) e.next->second.previous = e.previous;
  else newest_ = e.previous;
  e.previous = e.next = nullptr;
}

void ConnectionTracker::Append(Node* node) {
  Entry& e = node->second;
  e.previous = newest_;
  e.next = nullptr;
  if (newest_ != nullptr) newest_->second.next = node;
  else oldest_ = node;
  newest_ = node;
}

ConnectionTracker::Step ConnectionTracker::Observe(const TcpSegment& segment) {
  const FlowKey flow = KeyOf(segment);
  const FlowKey key = Canonical(flow);
  const bool forward = flow == key;
  Node* entry = nullptr;
  if (recent_ != nullptr && recent_key_ == key) {
    entry = recent_;
  } else if (auto it = connections_.find(key); it != connections_.end()) {
    entry = &*it;
  }
  Step step;
  const bool syn_only = (segment.flags & (kTcpSyn | kTcpAck)) == kTcpSyn;
  if (entry != nullptr) {
    Connection& c = entry->second.connection;
    const int side = forward == c.first_forward ? 0 : 1;
    // A SYN that is not a retransmission of the one this direction began
    // with: the ports were reused by a new connection.
    if (syn_only && c.base_set[side] && segment.sequence != c.base_sequence[side]) {
      step.replaced = c.stream;
      Connection renewed;
      renewed.stream = next_stream_++;
      renewed.first_forward = forward;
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
    if (connections_.size() >= kMaxConnections) {
      Node* oldest = oldest_;
      if (recent_ == oldest) recent_ = nullptr;
      Unlink(oldest);
      // Its directions may stay in the flow table, found again by their keys.
      FlowTable::Detach(oldest->second.slots);
      connections_.erase(oldest->first);
    }
    auto [it, added] = connections_.try_emplace(key);
    entry = &*it;
    entry->second.connection.stream = next_stream_++;
    entry->second.connection.first_forward = forward;
    Append(entry);
    step.opened = true;
    step.syn_captured = syn_only;
  }
  recent_key_ = key;
  recent_ = entry;
  step.slots = &entry->second.slots;
  step.side = forward ? 0 : 1;
  Connection& c = entry->second.connection;
  const int side = forward == c.first_forward ? 0 : 1;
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
  if (recent_ != nullptr) {
    const FlowKey& r = recent_key_;
    if (flow.source_port == r.source_port && flow.destination_port == r.destination_port &&
        flow.source_address == r.source_address && flow.destination_address == r.destination_address)
      return recent_->second.connection.stream;
    if (flow.source_port == r.destination_port && flow.destination_port == r.source_port &&
        flow.source_address == r.destination_address && flow.destination_address == r.source_address)
      return recent_->second.connection.stream;
  }
  const auto it = connections_.find(Canonical(flow));
  return it == connections_.end() ? 0 : it->second.connection.stream;
}

void ConnectionTracker::Watch(const FlowKey& flow, const FlowKey& client) {
  const auto it = connections_.find(Canonical(flow));
  if (it == connections_.end()) return;
  it->second.connection.watched = true;
  it->second.connection.client_forward = client == it->first;
}

std::vector<ConnectionTracker::Open> ConnectionTracker::StillOpen() const {
  std::vector<Open> open;
  for (const auto& [key, entry] : connections_) {
    const Connection& c = entry.connection;
    if (c.watched && !c.reset && !c.fin[0] && !c.fin[1])
      open.push_back(Open{c.stream, c.client_forward ? key : Reversed(key)});
  }
  std::sort(open.begin(), open.end(), [](const Open& a, const Open& b) { return a.stream < b.stream; });
  return open;
}

}  // namespace kesto
