#pragma once
// The walk of one message shape as both Wireshark dissector generators meet
// it: the head's status as the protocol-wide kesto.status, the other head
// fields left to the head itself, every other field declared under the
// message's name (kesto.<Name>.<Key>), records under their block's key,
// nested blocks hanging off the block they are nested in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "protocol/registry.h"
#include "protocol/walk.h"

namespace kesto {

// `Self` turns what the walk meets into its dissector's text:
//   std::string StatusValue(const Arg&, std::size_t at)
//   std::string FieldValue(const std::string& prefix, const Arg&, std::size_t at, bool event)
//   std::string BlockText(const ShapeLevel&, std::size_t depth)   a finished block
//   std::string BlockValue(std::string block)                      a top-level block as a value
struct ShapeLevel {
  std::string prefix;  // the fields' abbreviations start with it
  std::size_t base;    // the offset of the level's record
  const RecordBlock* block;
  std::vector<std::string> values;
  std::string entries{};  // the block nested in this one's records
};

template <class Self>
class ShapeLevels : public FieldWalker<Self> {
 public:
  explicit ShapeLevels(const MessageShape& shape) : event_(shape.event) {
    levels_.push_back(ShapeLevel{"kesto." + std::string(shape.name), 0, nullptr, {}});
  }

  void Field(const FieldSite& site) {
    const Arg& arg = site.arg;
    ShapeLevel& level = levels_.back();
    const std::size_t at = site.at - level.base;
    if (arg.head == HeadField::Status) {
      level.values.push_back(derived().StatusValue(arg, at));
      return;
    }
    if (arg.head != HeadField::None) return;  // shown by the head itself
    // The value the Info column names: a status change's event.
    level.values.push_back(derived().FieldValue(level.prefix, arg, at, &arg == event_));
  }
  void BeginRecord(int, std::size_t at) { levels_.back().base = at; }
  void BeginRecords(const RecordBlock& block, std::int32_t) {
    levels_.push_back(ShapeLevel{levels_.back().prefix + "." + std::string(block.key), 0, &block, {}});
  }
  void EndRecords() {
    ShapeLevel level = std::move(levels_.back());
    levels_.pop_back();
    std::string text = derived().BlockText(level, levels_.size());
    if (levels_.back().block != nullptr)
      levels_.back().entries = std::move(text);
    else
      levels_.back().values.push_back(derived().BlockValue(std::move(text)));
  }

  const std::vector<std::string>& values() const { return levels_.front().values; }

 private:
  Self& derived() { return static_cast<Self&>(*this); }
  const Arg* event_;
  std::vector<ShapeLevel> levels_;
};

}  // namespace kesto
