/*
 * Sorts the rules of the message groups into two indexes, commands by id and results by data type,
 * and works out each rule's shapes once, so that describing a message takes one binary search.
 * Both indexes must be complete before the shape tables are filled, because a rule and its shape
 * are linked only by standing at the same position. Lookups read the data type first: 0 leads them
 * to the command id, another value straight to the result rules. Framing asks the same indexes
 * whether some bytes can be the head of a message.
 */
#include "protocol/registry.h"

#include <algorithm>
#include <stdexcept>

#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

// The index holds pointers to the rules, not copies, so the tables behind `rules` must outlive it;
// the span itself may be a temporary.
template <typename Rule, typename Key>
void AddRules(std::vector<const Rule*>& index, std::span<const Rule> rules, Key key) {
  for (const Rule& rule : rules) index.push_back(&rule);
  // Sorting the whole index after each group lets the ids of groups interleave: 5, 9 followed by 7
  // ends as 5, 7, 9. Equal keys end up side by side, which the constructor's duplicate check
  // relies on.
  std::sort(index.begin(), index.end(), [&](const Rule* a, const Rule* b) { return key(*a) < key(*b); });
}

// Gives the first match in row order, as a pointer into the rule's own row, or null when the head
// has no such field.
const Arg* FindHeadField(std::span<const Row> rows, HeadField field) {
  for (const Row& row : rows)
    for (const Arg& arg : row.Args())
      if (arg.head == field && arg.IsField()) return &arg;
  return nullptr;
}

// The value a header line names: a status change's event.
const Arg* HeaderValue(std::span<const Row> header) {
  for (const Row& row : header)
    for (const Arg& arg : row.Args())
      if (arg.IsField() && arg.named) return &arg;
  return nullptr;
}

}  // namespace

std::string_view RoleName(Role role) {
  switch (role) {
    case Role::Command: return "command";
    case Role::Answer: return "answer";
    case Role::Result: return "result";
  }
  return "?";
}

// Every role but Command gets an answer's tag. Id 999 yields "C" or "A", id 1000 "PC" or "PA".
std::string_view CommandTag(const CommandRule& rule, Role role) {
  // The internal commands, from id 1000 on, carry the "P" tags.
  const bool internal = rule.id >= 1000;
  if (role == Role::Command) return internal ? "PC" : "C";
  return internal ? "PA" : "A";
}

// The first caller builds the registry and concurrent callers wait for it. If the constructor
// throws, the exception reaches the caller and the next call tries again.
const Registry& Registry::Get() {
  static const Registry registry;
  return registry;
}

Registry::Registry() {
  auto command_id = [](const CommandRule& r) { return r.id; };
  for (auto group : {TrackerStateCommands(), CoordinateFrameCommands(), MeasurementModeCommands(),
                     ReflectorMotionCommands(), TransformationCommands(), CameraTriggerCommands(),
                     ProbeInventoryCommands(), DeviceInfoCommands(), ServiceCommands()})
    AddRules(commands_, group, command_id);
  auto data_type = [](const ResultRule& r) { return r.data_type; };
  for (auto group : {MeasurementResults(), MultiMeasurementResults(), RawMeasurementResults(), StatusMessages()})
    AddRules(results_, group, data_type);
  // Comparing neighbours is enough in a sorted index: ids 3, 7, 7 throw at i = 2. Unchecked, a
  // lookup would find one of the two rules and hide the other.
  for (std::size_t i = 1; i < commands_.size(); ++i)
    if (commands_[i - 1]->id == commands_[i]->id) throw std::logic_error("two rules for one command id");
  for (std::size_t i = 1; i < results_.size(); ++i)
    if (results_[i - 1]->data_type == results_[i]->data_type) throw std::logic_error("two rules for one data type");
  command_shapes_.reserve(commands_.size());
  result_shapes_.reserve(results_.size());
  for (const CommandRule* rule : commands_)
    command_shapes_.push_back({ShapeOf(*rule, Role::Command), ShapeOf(*rule, Role::Answer)});
  for (const ResultRule* rule : results_) result_shapes_.push_back(ShapeOf(*rule));
  // Framing looks rules up through this pointer, so the registry must stay at its address, as the
  // static in Get does.
  framing_.registry = this;
}

const CommandRule* Registry::FindCommand(std::int32_t id) const {
  // The search stops at the first id not below the wanted one, which may be another id or the end.
  // With ids 10 and 20, a search for 15 stops at 20 and gives null.
  auto it = std::lower_bound(commands_.begin(), commands_.end(), id,
                             [](const CommandRule* r, std::int32_t v) { return r->id < v; });
  return it != commands_.end() && (*it)->id == id ? *it : nullptr;
}

const ResultRule* Registry::FindResult(std::int32_t data_type) const {
  auto it = std::lower_bound(results_.begin(), results_.end(), data_type,
                             [](const ResultRule* r, std::int32_t v) { return r->data_type < v; });
  return it != results_.end() && (*it)->data_type == data_type ? *it : nullptr;
}

bool Framing::Plausible(std::span<const std::uint8_t, kHeadBytes> head) const {
  if (!SaneSize(SizeOf(head))) return false;
  const Reader reader(head);
  const std::int32_t data_type = reader.I32(Registry::kDataTypeOffset);
  if (data_type == 0) return registry->FindCommand(reader.I32(Registry::kCommandIdOffset)) != nullptr;
  return registry->FindResult(data_type) != nullptr;
}

// Returns false only when a status or event holds a number its vocabulary does not list; what
// cannot be judged passes. Data type 0 is read with the answer's layout, since `to_server` is
// passed as false.
bool Framing::NamesListedValues(std::span<const std::uint8_t, kHeadBytes> head) const {
  const Reader reader(head);
  const MessageShape* shape = registry->Find(reader, false);
  if (shape == nullptr) return true;
  for (const Arg* arg : {shape->status, shape->event}) {
    if (arg == nullptr || !arg->named || arg->vocabulary == nullptr || !reader.Has(arg->offset, 4)) continue;
    const Vocabulary& vocabulary = *arg->vocabulary;
    // Other forms are not judged by their list: a Boolean vocabulary lists just 0, so looking up 1
    // would reject a valid value.
    if (vocabulary.form != VocabularyForm::NumberFallback && vocabulary.form != VocabularyForm::TextFallback) continue;
    if (FindName(vocabulary.values, reader.I32(arg->offset)).empty()) return false;
  }
  return true;
}

// Needs at least kHeadBytes bytes, because taking more than a span holds is undefined behaviour.
std::int32_t Framing::DataTypeOf(std::span<const std::uint8_t> head) {
  return Reader(head.first(kHeadBytes)).I32(Registry::kDataTypeOffset);
}

// The shape points into `rule`, which must therefore outlive it.
MessageShape Registry::ShapeOf(const CommandRule& rule, Role role) const {
  MessageShape shape;
  shape.listed = true;
  shape.role = role;
  shape.to_server = role == Role::Command;
  shape.command_id = rule.id;
  shape.command = &rule;
  shape.name = rule.name;
  shape.tag = CommandTag(rule, role);
  const bool command = role == Role::Command;
  shape.side = command ? &rule.command : &rule.answer;
  shape.head = command ? std::span<const Row>(kCommandHead) : AnswerHead(shape.side->status);
  shape.rows = shape.side->rows;
  shape.base = command ? kCommandPayload : kAnswerPayload;
  shape.fields_end = std::max(RowsEnd(shape.head), RowsEnd(shape.rows, shape.base));
  // A side may ask for more bytes than its fields use, never for fewer: fields ending at 20 give
  // 24 with a layout_size of 24, and 20 with a layout_size of 0.
  shape.layout_size = std::max(shape.fields_end, static_cast<std::size_t>(shape.side->layout_size));
  shape.status = FindHeadField(shape.head, HeadField::Status);
  return shape;
}

// Unlike a command's body, the rows of a result count from the message start, so `base` keeps its
// 0.
MessageShape Registry::ShapeOf(const ResultRule& rule) const {
  MessageShape shape;
  shape.listed = true;
  shape.role = Role::Result;
  shape.data_type = rule.data_type;
  shape.result = &rule;
  shape.name = rule.name;
  shape.tag = rule.tag;
  shape.head = rule.head;
  shape.header = std::span<const Row>(&rule.header, 1);
  shape.rows = rule.rows;
  shape.records = rule.records;
  shape.fields_end = std::max({RowsEnd(shape.head), RowsEnd(shape.header), RowsEnd(shape.rows)});
  shape.layout_size = std::max(shape.fields_end, static_cast<std::size_t>(rule.layout_size));
  if (rule.records != nullptr) shape.layout_size = std::max<std::size_t>(shape.layout_size, rule.records->start);
  shape.status = FindHeadField(shape.head, HeadField::Status);
  shape.event = HeaderValue(shape.header);
  // Looks at the rows of the outer record block only, not at blocks nested in it; with several
  // matches the last one would be kept.
  if (rule.records != nullptr)
    for (const Row& row : rule.records->rows)
      for (const Arg& arg : row.Args())
        if (arg.record_status && arg.IsField()) shape.record_status = &arg;
  return shape;
}

const MessageShape* Registry::Find(const Reader& message, bool to_server) const {
  const std::int32_t data_type = message.I32(kDataTypeOffset);
  if (data_type == 0) {
    const std::int32_t id = message.I32(kCommandIdOffset);
    auto it = std::lower_bound(commands_.begin(), commands_.end(), id,
                               [](const CommandRule* r, std::int32_t v) { return r->id < v; });
    if (it == commands_.end() || (*it)->id != id) return nullptr;
    return &command_shapes_[static_cast<std::size_t>(it - commands_.begin())][to_server ? 0 : 1];
  }
  auto it = std::lower_bound(results_.begin(), results_.end(), data_type,
                             [](const ResultRule* r, std::int32_t v) { return r->data_type < v; });
  if (it == results_.end() || (*it)->data_type != data_type) return nullptr;
  return &result_shapes_[static_cast<std::size_t>(it - results_.begin())];
}

MessageShape Registry::Shape(const Reader& message, bool to_server) const {
  const std::int32_t data_type = message.I32(kDataTypeOffset);
  if (data_type == 0) {
    const std::int32_t id = message.I32(kCommandIdOffset);
    // Data type 0 is a command on its way to the server and an answer on
    // its way back, whatever form its text takes.
    const Role role = to_server ? Role::Command : Role::Answer;
    auto it = std::lower_bound(commands_.begin(), commands_.end(), id,
                               [](const CommandRule* r, std::int32_t v) { return r->id < v; });
    if (it != commands_.end() && (*it)->id == id) {
      // The stored pair already carries `to_server` by role, so this copy needs no change.
      MessageShape shape = command_shapes_[static_cast<std::size_t>(it - commands_.begin())][to_server ? 0 : 1];
      return shape;
    }
    // An unknown command id still gets its role, direction and id, while `listed` stays false and
    // the rule pointers null.
    MessageShape shape;
    shape.role = role;
    shape.to_server = to_server;
    shape.command_id = id;
    return shape;
  }
  auto it = std::lower_bound(results_.begin(), results_.end(), data_type,
                             [](const ResultRule* r, std::int32_t v) { return r->data_type < v; });
  if (it != results_.end() && (*it)->data_type == data_type) {
    MessageShape shape = result_shapes_[static_cast<std::size_t>(it - results_.begin())];
    // One stored shape serves a result in either direction, so the copy has to be told which way
    // the message went.
    shape.to_server = to_server;
    return shape;
  }
  MessageShape shape;
  shape.role = Role::Result;
  shape.to_server = to_server;
  shape.data_type = data_type;
  return shape;
}

}  // namespace kesto
