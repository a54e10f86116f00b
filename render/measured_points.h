#pragma once
// The measured points of a result: Val1, Val2 and Val3 of its body and of
// each of its records, in the order the walk meets them. A result of 100
// records holds 100 points; the report reads every one of every result, so
// where they lie is worked out once per rule, by a walk of its layout, and
// each message is then read at those places (the bounded reader still
// checks every read against the message's end).
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/reader.h"
#include "protocol/registry.h"

namespace kesto {

using MeasuredPoint = std::array<double, 3>;

class MeasuredPoints {
 public:
  // Appends the points of a result of shape `shape` to `out`; with
  // `statuses`, the measurement status of each point's record beside it (0,
  // AllOK, where the point is the body's or no status is known).
  void Collect(const MessageShape& shape, const Reader& message, std::vector<MeasuredPoint>& out,
               std::vector<std::int32_t>* statuses = nullptr);

 private:
  struct Plan {
    const ResultRule* rule = nullptr;
    bool walk = false;  // the values sit where the plan cannot say (nested records): walk the message
    std::vector<std::array<std::size_t, 3>> body;  // offsets from the message start
    const RecordBlock* records = nullptr;          // the top-level records holding a point each
    std::array<std::size_t, 3> in_record{};        // offsets from the record start
    std::size_t status_in_record = SIZE_MAX;       // the record's measurement status, from its start
  };
  const Plan& PlanOf(const MessageShape& shape);

  std::vector<Plan> plans_;
  std::size_t last_ = 0;
};

// The same points found by walking every field of the message: what the
// plans must agree with.
void WalkMeasuredPoints(const MessageShape& shape, const Reader& message, std::vector<MeasuredPoint>& out);

}  // namespace kesto
