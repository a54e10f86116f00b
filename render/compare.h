#pragma once
// What differs between two sessions (--compare): a reader of two
// SessionRecords, with what always differs between two captures (times,
// addresses, ports, sequence numbers, stream numbers) left out. It finds,
// in this order: the message mix, the statuses of answers, results and
// records, the unanswered commands, the latency per command, the command
// sequence of each pair of client connections (aligned as diff aligns
// lines), the session state at the end of each pair and the result
// streams; and writes them as text or as one JSON object per difference
// (docs/json.md).
#include <cstddef>
#include <string>
#include <string_view>

#include "render/session_record.h"
#include "protocol/registry.h"

namespace kesto {

struct CompareOptions {
  double threshold = 2.0;  // a latency, rate or spread that changes by more than this factor differs
  bool all = false;        // --compare-all: every row, the same ones too
  bool json = false;
  std::size_t context = 3;        // commands of context around a change of a sequence
  std::size_t max_hunks = 10;     // hunks shown per pair of connections
};

// A latency is never marked for a change smaller than this (microseconds):
// the jitter of a fast answer is no regression.
inline constexpr std::int64_t kLatencyFloorUs = 1000;

struct Comparison {
  std::string output;           // the text, or the JSON lines
  std::size_t differences = 0;  // what differs beyond the threshold
};

Comparison CompareSessions(const Registry& registry, const SessionRecord& a, std::string_view a_name,
                           const SessionRecord& b, std::string_view b_name, const CompareOptions& options);

}  // namespace kesto
