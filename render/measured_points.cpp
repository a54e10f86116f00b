/*
 * Finds where the values Val1, Val2 and Val3 lie in a message and turns each full set into a
 * point. Two walkers share the collecting in TripleWalker: ValueWalker reads the doubles from a
 * message, while PlanWalker runs over a layout without a reader and notes offsets. PlanOf() keeps
 * one plan per result rule in `plans_`; ForEach() reads messages by it, or falls back to
 * WalkMeasuredPoints() where a plan cannot describe the places.
 */
#include "render/measured_points.h"

#include <string_view>

#include "protocol/vocabularies.h"
#include "protocol/walk.h"

namespace kesto {
namespace {

// Which of Val1, Val2, Val3 a field is (0 to 2), or -1.
int ValueIndex(const Arg& arg) {
  const std::string_view key = arg.key;
  if (arg.type != FieldType::F64 || key.size() != 4 || key.substr(0, 3) != "Val") return -1;
  // "Val3" gives '3' - '1' = 2; "Val0" gives -1 and "Val4" gives 3, both turned away below.
  const int index = key[3] - '1';
  return index >= 0 && index <= 2 ? index : -1;
}

// Meets the values of a message (with a reader) or of a layout (without):
// three values of one record, or of the body, make a point.
template <typename Derived>
class TripleWalker : public FieldWalker<Derived> {
 public:
  using FieldWalker<Derived>::FieldWalker;
  void Field(const FieldSite& site) {
    const int index = ValueIndex(site.arg);
    if (index < 0) return;
    at_[index] = site.at;
    // One bit per value, so the three may come in any order: 1, 2 and 4 add up to 7 once all are
    // met.
    seen_ |= 1u << index;
    if (seen_ == 7) {
      static_cast<Derived&>(*this).Triple(at_);
      seen_ = 0;
    }
  }
  // Values left over from before a record must not complete a point inside it.
  void BeginRecord(int, std::size_t) { seen_ = 0; }

 private:
  std::array<std::size_t, 3> at_{};
  unsigned seen_ = 0;
};

class ValueWalker : public TripleWalker<ValueWalker> {
 public:
  ValueWalker(const Reader& reader, std::vector<MeasuredPoint>& out) : TripleWalker(&reader), out_(out) {}
  void Triple(const std::array<std::size_t, 3>& at) {
    out_.push_back({reader()->F64(at[0]), reader()->F64(at[1]), reader()->F64(at[2])});
  }

 private:
  std::vector<MeasuredPoint>& out_;
};

// The walk of a layout alone: where its points lie.
class PlanWalker : public TripleWalker<PlanWalker> {
 public:
  void BeginRecords(const RecordBlock& block, std::int32_t) {
    ++depth_;
    if (depth_ == 1) block_ = &block;
  }
  void EndRecords() { --depth_; }
  void BeginRecord(int k, std::size_t at) {
    // This method hides the base's, so the base must be called for its reset of `seen_`.
    TripleWalker::BeginRecord(k, at);
    if (depth_ == 1) record_start_ = at;
  }
  void Field(const FieldSite& site) {
    TripleWalker::Field(site);
    // The measurement status of a top-level record: the status of its point.
    if (depth_ == 1 && site.arg.vocabulary == &kMeasStatus && status_in_record == SIZE_MAX)
      status_in_record = site.at - record_start_;
  }
  void Triple(const std::array<std::size_t, 3>& at) {
    if (depth_ == 0) {
      body.push_back(at);
    } else if (depth_ == 1 && !in_records) {
      in_records = true;
      records = block_;
      // Kept relative, so that one plan serves every record: a value at 48 in a record starting at
      // 40 is kept as 8.
      for (int i = 0; i < 3; ++i) in_record[i] = at[i] - record_start_;
    } else {
      nested = true;  // a second point per record, or points in nested entries
    }
  }
  std::vector<std::array<std::size_t, 3>> body;
  const RecordBlock* records = nullptr;
  std::array<std::size_t, 3> in_record{};
  std::size_t status_in_record = SIZE_MAX;
  bool in_records = false;
  bool nested = false;

 private:
  int depth_ = 0;
  const RecordBlock* block_ = nullptr;
  std::size_t record_start_ = 0;
};

}  // namespace

void WalkMeasuredPoints(const MessageShape& shape, const Reader& message, std::vector<MeasuredPoint>& out) {
  ValueWalker walker(message, out);
  Walk(shape, walker);
}

const MeasuredPoints::Plan& MeasuredPoints::PlanOf(const MessageShape& shape) {
  if (last_ < plans_.size() && plans_[last_].rule == shape.result) return plans_[last_];
  // When no plan matches, the loop leaves `last_` at plans_.size(), the index the new plan takes
  // below, so the next call for this rule finds it at once. The returned reference holds only
  // until a later push_back moves the plans.
  for (last_ = 0; last_ < plans_.size(); ++last_)
    if (plans_[last_].rule == shape.result) return plans_[last_];
  PlanWalker walker;
  Walk(shape, walker);
  Plan plan;
  plan.rule = shape.result;
  plan.walk = walker.nested;
  plan.body = std::move(walker.body);
  plan.records = walker.records;
  plan.in_record = walker.in_record;
  plan.status_in_record = walker.status_in_record;
  plans_.push_back(std::move(plan));
  return plans_.back();
}

void MeasuredPoints::Collect(const MessageShape& shape, const Reader& message, std::vector<MeasuredPoint>& out,
                             std::vector<std::int32_t>* statuses) {
  ForEach(shape, message, [&](const MeasuredPoint& point, std::int32_t status) {
    out.push_back(point);
    if (statuses != nullptr) statuses->push_back(status);
  });
}

}  // namespace kesto
