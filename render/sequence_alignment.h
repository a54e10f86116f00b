#pragma once
// The alignment of two sequences as diff aligns two files: a shortest edit
// script (Myers' O(ND) algorithm), given as the runs where they differ.
// Bounded: the search stops after `max_edits` edits or `max_steps` steps
// along matching runs, its memory O(max_edits²) numbers; a pair that needs
// more is "too different" and only its first divergence is known.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kesto {

// a[a_begin, a_end) is deleted and b[b_begin, b_end) inserted in its place;
// what lies between two changes is the same in both.
struct SequenceChange {
  std::size_t a_begin = 0, a_end = 0;
  std::size_t b_begin = 0, b_end = 0;
};

struct AlignmentLimits {
  std::size_t max_edits = 1000;
  std::uint64_t max_steps = 50'000'000;
};

// The changes in order; nothing when the sequences are the same. Nullopt
// when the limits were reached.
std::optional<std::vector<SequenceChange>> AlignSequences(std::span<const std::uint32_t> a,
                                                          std::span<const std::uint32_t> b,
                                                          AlignmentLimits limits = {});

// A hunk of a unified diff: the changes it holds, with `context` items of
// the same around them ([a_begin, a_end) of a against [b_begin, b_end) of b).
struct SequenceHunk {
  std::size_t a_begin = 0, a_end = 0;
  std::size_t b_begin = 0, b_end = 0;
  std::vector<SequenceChange> changes;
};
std::vector<SequenceHunk> HunksOf(const std::vector<SequenceChange>& changes, std::size_t a_size,
                                  std::size_t b_size, std::size_t context);

}  // namespace kesto
