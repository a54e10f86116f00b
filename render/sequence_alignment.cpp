#include "render/sequence_alignment.h"

#include <algorithm>
#include <climits>

namespace kesto {

std::optional<std::vector<SequenceChange>> AlignSequences(std::span<const std::uint32_t> a,
                                                          std::span<const std::uint32_t> b, AlignmentLimits limits) {
  // The common head and tail need no search.
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  const std::span<const std::uint32_t> x = a.subspan(head, a.size() - head - tail);
  const std::span<const std::uint32_t> y = b.subspan(head, b.size() - head - tail);
  std::vector<SequenceChange> changes;
  if (x.empty() && y.empty()) return changes;
  if (x.empty() || y.empty()) {
    changes.push_back({head, head + x.size(), head, head + y.size()});
    return changes;
  }

  // Myers: trace[d][k + d] is the furthest x reached on diagonal k = x - y
  // with d edits (k from -d to d in steps of 2).
  const auto n = static_cast<std::int64_t>(x.size());
  const auto m = static_cast<std::int64_t>(y.size());
  const std::int64_t max_d = std::min<std::int64_t>(static_cast<std::int64_t>(limits.max_edits), n + m);
  // Positions are kept as 32-bit numbers (the sequences compared are far
  // shorter than 2^31); the longer ones are their own head and tail.
  if (n > INT32_MAX || m > INT32_MAX) return std::nullopt;
  std::vector<std::vector<std::int32_t>> trace;
  std::uint64_t steps = 0;
  std::int64_t found = -1;
  for (std::int64_t d = 0; d <= max_d && found < 0; ++d) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(2 * d + 1), 0);
    const std::vector<std::int32_t>* prev = d > 0 ? &trace.back() : nullptr;
    const auto before = [&](std::int64_t k) -> std::int64_t { return (*prev)[static_cast<std::size_t>(k + d - 1)]; };
    for (std::int64_t k = -d; k <= d; k += 2) {
      std::int64_t i = 0;
      if (d > 0) i = (k == -d || (k != d && before(k - 1) < before(k + 1))) ? before(k + 1) : before(k - 1) + 1;
      std::int64_t j = i - k;
      while (i < n && j < m && x[static_cast<std::size_t>(i)] == y[static_cast<std::size_t>(j)]) {
        ++i;
        ++j;
        ++steps;
      }
      v[static_cast<std::size_t>(k + d)] = static_cast<std::int32_t>(i);
      if (i >= n && j >= m) {
        found = d;
        break;
      }
    }
    trace.push_back(std::move(v));
    if (steps > limits.max_steps) break;
  }
  if (found < 0) return std::nullopt;

  // Back from the end: each step of d is one deletion or one insertion.
  struct Edit {
    bool insertion;
    std::int64_t i, j;  // the item's place: deleted x[i], or inserted y[j] before x[i]
  };
  std::vector<Edit> edits;
  std::int64_t i = n, j = m;
  for (std::int64_t d = found; d > 0; --d) {
    const std::vector<std::int32_t>& prev = trace[static_cast<std::size_t>(d - 1)];
    const auto before = [&](std::int64_t k) -> std::int64_t { return prev[static_cast<std::size_t>(k + d - 1)]; };
    const std::int64_t k = i - j;
    const bool insertion = k == -d || (k != d && before(k - 1) < before(k + 1));
    const std::int64_t prev_k = insertion ? k + 1 : k - 1;
    const std::int64_t prev_i = before(prev_k);
    const std::int64_t prev_j = prev_i - prev_k;
    edits.push_back({insertion, prev_i, prev_j});
    i = prev_i;
    j = prev_j;
  }
  std::reverse(edits.begin(), edits.end());
  for (const Edit& edit : edits) {
    const auto ei = static_cast<std::size_t>(edit.i) + head;
    const auto ej = static_cast<std::size_t>(edit.j) + head;
    // An edit that starts where the last change ended extends it.
    if (!changes.empty() && changes.back().a_end == ei && changes.back().b_end == ej) {
      ++(edit.insertion ? changes.back().b_end : changes.back().a_end);
      continue;
    }
    changes.push_back(edit.insertion ? SequenceChange{ei, ei, ej, ej + 1} : SequenceChange{ei, ei + 1, ej, ej});
  }
  return changes;
}

std::vector<SequenceHunk> HunksOf(const std::vector<SequenceChange>& changes, std::size_t a_size,
                                  std::size_t b_size, std::size_t context) {
  std::vector<SequenceHunk> hunks;
  for (const SequenceChange& change : changes) {
    // Changes whose contexts touch share a hunk.
    if (!hunks.empty() && change.a_begin <= hunks.back().a_end + context) {
      SequenceHunk& hunk = hunks.back();
      hunk.a_end = std::min(a_size, change.a_end + context);
      hunk.b_end = std::min(b_size, change.b_end + context);
      hunk.changes.push_back(change);
      continue;
    }
    SequenceHunk hunk;
    const std::size_t lead = std::min({context, change.a_begin, change.b_begin});
    hunk.a_begin = change.a_begin - lead;
    hunk.b_begin = change.b_begin - lead;
    hunk.a_end = std::min(a_size, change.a_end + context);
    hunk.b_end = std::min(b_size, change.b_end + context);
    hunk.changes.push_back(change);
    hunks.push_back(std::move(hunk));
  }
  return hunks;
}

}  // namespace kesto
