#pragma once
// The nearest-rank percentile of sorted values: the smallest value that at
// least `percent` of all values are not above (the value itself for one).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kesto {

inline std::int64_t NearestRankPercentile(const std::vector<std::int64_t>& sorted, int percent) {
  const std::size_t rank = (sorted.size() * static_cast<std::size_t>(percent) + 99) / 100;
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace kesto
