#pragma once
// The one walk of a message over the registry. Every reader of a message
// (the text, JSON, the summary behind filters and statistics, the registry
// dump and the Wireshark dissector generator) is a visitor of this walk:
// the walk decides which rows a message's layout has, in which order, at
// which base offset, and where its records stand; the readers decide what
// to do with them.
//
// A visitor has these members (the walk is a template: a reader pays for
// nothing it does not use):
//   void Message(const MessageShape&)                       first, always
//   bool Rows(Part, std::span<const Row>, std::size_t base, Gate table_gate)
//   bool Records(const RecordBlock&, std::size_t base)
//   void End()                                               last, always
// Rows and Records return false to stop the walk (the text stops at the
// first value that lies past the message's end). FieldWalker below turns
// rows and records into single fields for the readers that want values.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/registry.h"

namespace kesto {

// The parts of a message's layout, in the order the walk visits them.
enum class Part : std::uint8_t {
  Header,  // the header row of a result (it may carry a value: a status change's event)
  Head,    // size, data type, command id, status and the head's other fields
  Body,    // the values
  Records, // the counted records (results only)
};

template <typename Visitor>
void Walk(const MessageShape& shape, Visitor& v) {
  v.Message(shape);
  if (shape.listed) [&] {
    if (shape.result != nullptr) {
      if (!v.Rows(Part::Header, shape.header, 0, Gate::Always)) return;
      if (!v.Rows(Part::Head, shape.head, 0, Gate::Always)) return;
      if (!v.Rows(Part::Body, shape.rows, 0, Gate::Always)) return;
      if (shape.records != nullptr) v.Records(*shape.records, 0);
      return;
    }
    if (!v.Rows(Part::Head, shape.head, 0, Gate::Always)) return;
    v.Rows(Part::Body, shape.rows, shape.base, shape.side->gate);
  }();
  v.End();
}

// One value of a message as the walk meets it.
struct FieldSite {
  Part part;
  const Arg& arg;
  std::size_t at;       // offset from the message start
  int record_index;     // inside records: the record's index, else -1
};

// A visitor base that meets every field of the layout, one at a time, and
// tells which lie past the message's end. `Derived` provides:
//   void Field(const FieldSite&)          a field wholly inside the message
// and may provide (the defaults do nothing):
//   void BeginRecords(const RecordBlock&, std::int32_t count), EndRecords()
//   void BeginRecord(int k, std::size_t at), EndRecord()
// Fields past the end are not handed over; `ends_short()` and `needed()`
// tell about them after the walk. Without a reader (a walk of the layout
// alone, as the registry dump and the dissector generator make) every
// field is handed over and every record block once, as record 0 at its
// start, with count -1.
template <typename Derived>
class FieldWalker {
 public:
  explicit FieldWalker(const Reader* reader = nullptr) : reader_(reader) {}

  void Message(const MessageShape& shape) { shape_ = &shape; }
  bool Rows(Part part, std::span<const Row> rows, std::size_t base, Gate) {
    for (const Row& row : rows)
      for (const Arg& arg : row.Args()) {
        if (!arg.IsField()) continue;
        const std::size_t at = base + arg.offset;
        if (reader_ != nullptr && !Inside(at, arg.Bytes())) continue;
        self().Field(FieldSite{part, arg, at, record_});
      }
    return true;
  }
  bool Records(const RecordBlock& block, std::size_t base) {
    if (reader_ == nullptr) {
      self().BeginRecords(block, -1);
      self().BeginRecord(0, base + block.start);
      WalkRecord(block, base + block.start, 0);
      self().EndRecord();
      self().EndRecords();
      return true;
    }
    const std::size_t count_at = base + block.count_offset;
    const std::int32_t count = reader_->Has(count_at, 4) ? reader_->I32(count_at) : 0;
    self().BeginRecords(block, count);
    const std::size_t first = base + block.start;
    for (std::int32_t k = 0; k < count; ++k) {
      const std::size_t at = first + static_cast<std::size_t>(k) * block.size;
      if (!Inside(at, block.size)) {
        needed_ = std::max(needed_, first + static_cast<std::size_t>(count) * block.size);
        break;
      }
      self().BeginRecord(k, at);
      WalkRecord(block, at, k);
      self().EndRecord();
    }
    self().EndRecords();
    return true;
  }
  void End() {
    if (short_) needed_ = std::max(needed_, shape_->layout_size);
  }

  void BeginRecords(const RecordBlock&, std::int32_t) {}
  void EndRecords() {}
  void BeginRecord(int, std::size_t) {}
  void EndRecord() {}

  // After the walk: some field or record of the layout lies past the end,
  // and the size the message would have needed.
  bool ends_short() const { return short_; }
  std::size_t needed() const { return needed_; }
  const Reader* reader() const { return reader_; }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
  bool Inside(std::size_t at, std::size_t bytes) {
    if (reader_->Has(at, bytes)) return true;
    short_ = true;
    needed_ = std::max(needed_, at + bytes);
    return false;
  }
  void WalkRecord(const RecordBlock& block, std::size_t at, int k) {
    const int outer = record_;
    record_ = k;
    Rows(Part::Records, block.rows, at, Gate::Always);
    if (block.entries != nullptr) Records(*block.entries, at);
    record_ = outer;
  }

  const Reader* reader_;
  const MessageShape* shape_ = nullptr;
  int record_ = -1;
  bool short_ = false;
  std::size_t needed_ = 0;
};

// Whether a message is shorter than its layout: some field or record its
// rule declares lies past its end, whatever a display shows of it.
bool EndsShort(const MessageShape& shape, const Reader& message);

}  // namespace kesto
