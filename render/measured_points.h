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

// The same points found by walking every field of the message: what the
// plans must agree with.
void WalkMeasuredPoints(const MessageShape& shape, const Reader& message, std::vector<MeasuredPoint>& out);

class MeasuredPoints {
 public:
  // Appends the points of a result of shape `shape` to `out`; with
  // `statuses`, the measurement status of each point's record beside it (0,
  // AllOK, where the point is the body's or no status is known).
  void Collect(const MessageShape& shape, const Reader& message, std::vector<MeasuredPoint>& out,
               std::vector<std::int32_t>* statuses = nullptr);
  // The same points handed to `each(point, status)` one by one, in the same
  // order: millions of them, none kept in between.
  template <typename Each>
  void ForEach(const MessageShape& shape, const Reader& message, Each&& each);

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

template <typename Each>
void MeasuredPoints::ForEach(const MessageShape& shape, const Reader& message, Each&& each) {
  if (!shape.listed || shape.result == nullptr) return;
  const Plan& plan = PlanOf(shape);
  if (plan.walk) {
    std::vector<MeasuredPoint> points;
    WalkMeasuredPoints(shape, message, points);
    for (const MeasuredPoint& point : points) each(point, 0);
    return;
  }
  // Statuses are 0 where none is known: the body's points.
  for (const auto& at : plan.body)
    if (message.Has(at[0], 8) && message.Has(at[1], 8) && message.Has(at[2], 8))
      each(MeasuredPoint{message.F64(at[0]), message.F64(at[1]), message.F64(at[2])}, 0);
  const RecordBlock* block = plan.records;
  if (block == nullptr || !message.Has(block->count_offset, 4)) return;
  const std::int32_t count = message.I32(block->count_offset);
  for (std::int32_t k = 0; k < count; ++k) {
    const std::size_t at = block->start + static_cast<std::size_t>(k) * block->size;
    // Only whole records, as the walk hands them over.
    if (!message.Has(at, block->size)) break;
    each(MeasuredPoint{message.F64(at + plan.in_record[0]), message.F64(at + plan.in_record[1]),
                       message.F64(at + plan.in_record[2])},
         plan.status_in_record != SIZE_MAX ? message.I32(at + plan.status_in_record) : 0);
  }
}


}  // namespace kesto
