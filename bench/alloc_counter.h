#pragma once
// Counts the heap allocations of the benchmark process: the global operator
// new is replaced (alloc_counter.cpp), so a benchmark can read the count
// before and after the work it measures.
#include <cstdint>

namespace kesto {

std::uint64_t AllocationCount();

}  // namespace kesto
