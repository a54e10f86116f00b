// Writes the captures the dissector test runs through tshark and through
// kesto-analyzer: every message of the tables in both directions with every
// field filled, messages split over segments and packed into one segment,
// and the framing problems (truncated messages, unlisted ids and data types,
// a size outside the accepted range).
//
// Usage: kesto-dissector-captures DIR   (writes DIR/NAME.pcap)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture_builder/capture_builder.h"
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

using builder::Bytes;
using builder::Concat;
using builder::Endpoint;
using builder::MessageBuilder;
using builder::PcapWriter;
using builder::TcpSession;

const Endpoint kClient{{192, 168, 1, 20}, 51000};
const Endpoint kServer{{192, 168, 1, 5}, 700};

// Values that differ from field to field and read back exactly at the text's
// precision: small integers, reals with few binary digits, short texts.
class Filler {
 public:
  void Fill(MessageBuilder& m, std::size_t base, const Arg& arg) {
    const std::size_t at = base + arg.offset;
    const int k = ++count_;
    switch (arg.type) {
      case FieldType::I32: PutI32(m, at, arg.convert != nullptr ? k % 3 : 100 + k); return;
      case FieldType::I16: Put(m, at, {static_cast<std::uint8_t>(k), 0}); return;
      case FieldType::F32: {
        const float v = 0.5f + static_cast<float>(k);
        std::uint8_t b[4];
        std::memcpy(b, &v, 4);
        Put(m, at, {b[0], b[1], b[2], b[3]});
        return;
      }
      case FieldType::F64: m.PutF64(at, 1.25 + k); return;
      case FieldType::Text16: {
        const std::string text = "T" + std::to_string(k);
        for (std::size_t i = 0; i < arg.units; ++i) {
          const std::uint8_t unit = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
          Put(m, at + 2 * i, {unit, 0});
        }
        return;
      }
      case FieldType::Version3:
        PutI32(m, at, 2);
        PutI32(m, at + 4, 1);
        PutI32(m, at + 8, k);
        return;
      case FieldType::RecordIndex: return;
    }
  }

  void Rows(MessageBuilder& m, std::size_t base, std::span<const Row> rows) {
    for (const Row& row : rows)
      for (std::size_t i = 0; i < row.count; ++i) Fill(m, base, row.args[i]);
  }

  // Two records of the block, each with two nested entries.
  void Records(MessageBuilder& m, std::size_t base, const RecordBlock& block) {
    constexpr int kRecords = 2;
    PutI32(m, base + block.count_offset, kRecords);
    for (int r = 0; r < kRecords; ++r) {
      const std::size_t record = base + block.start + static_cast<std::size_t>(r) * block.size;
      Rows(m, record, block.rows);
      if (block.entries != nullptr) Records(m, record, *block.entries);
    }
  }

 private:
  static void PutI32(MessageBuilder& m, std::size_t at, std::int32_t v) { m.PutI32(at, v); }
  static void Put(MessageBuilder& m, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    // Bytes are written through whole i32s so that the buffer grows as needed.
    std::size_t i = 0;
    for (const std::uint8_t b : bytes) Byte(m, at + i++, b);
  }
  static void Byte(MessageBuilder& m, std::size_t at, std::uint8_t b) {
    Bytes now = m.Build();
    const std::size_t word = at & ~std::size_t{3};
    std::uint8_t w[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < 4; ++i)
      if (word + i < now.size()) w[i] = now[word + i];
    w[at - word] = b;
    std::int32_t v;
    std::memcpy(&v, w, 4);
    m.PutI32(word, v);
  }

  int count_ = 0;
};

std::size_t RecordsEnd(std::size_t base, const RecordBlock& block, int records) {
  std::size_t end = base + block.start + static_cast<std::size_t>(records) * block.size;
  if (block.entries != nullptr && records > 0) {
    const std::size_t last = base + block.start + static_cast<std::size_t>(records - 1) * block.size;
    end = std::max(end, RecordsEnd(last, *block.entries, 2));
  }
  return end;
}

Bytes CommandMessage(const CommandRule& rule, bool command) {
  const CommandSide& side = command ? rule.command : rule.answer;
  MessageBuilder m = command ? MessageBuilder::Command(rule.id) : MessageBuilder::Answer(rule.id, 0);
  Filler filler;
  filler.Rows(m, 0, side.rows);
  const std::size_t size = std::max({m.size(), RowsEnd(side.rows), std::size_t{side.layout_size}});
  if (m.size() < size) m.Zeros(size - m.size());
  return m.Build();
}

Bytes ResultMessage(const ResultRule& rule) {
  MessageBuilder m = MessageBuilder::Result(rule.data_type, 0);
  Filler filler;
  filler.Rows(m, 0, std::span<const Row>(&rule.header, 1));
  filler.Rows(m, 0, rule.always_rows);
  filler.Rows(m, 0, rule.rows);
  std::size_t size = std::max({m.size(), RowsEnd(rule.always_rows), RowsEnd(rule.rows), std::size_t{rule.layout_size}});
  if (rule.records != nullptr) {
    filler.Records(m, 0, *rule.records);
    size = std::max(size, RecordsEnd(0, *rule.records, 2));
  }
  if (m.size() < size) m.Zeros(size - m.size());
  return m.Build();
}

std::vector<const CommandRule*> AllCommands() {
  std::vector<const CommandRule*> all;
  for (auto group : {TrackerStateCommands(), CoordinateFrameCommands(), MeasurementModeCommands(),
                     ReflectorMotionCommands(), TransformationCommands(), CameraTriggerCommands(),
                     ProbeInventoryCommands(), DeviceInfoCommands(), ServiceCommands()})
    for (const CommandRule& rule : group) all.push_back(&rule);
  return all;
}

std::vector<const ResultRule*> AllResults() {
  std::vector<const ResultRule*> all;
  for (auto group : {MeasurementResults(), MultiMeasurementResults(), RawMeasurementResults(), StatusMessages()})
    for (const ResultRule& rule : group) all.push_back(&rule);
  return all;
}

// Every command, its answer, and every server message, one segment each.
void EveryMessage(PcapWriter& w, Endpoint server) {
  TcpSession s(w, kClient, server);
  s.Handshake();
  for (const CommandRule* rule : AllCommands()) {
    s.ClientSends(CommandMessage(*rule, true));
    s.ServerSends(CommandMessage(*rule, false));
  }
  for (const ResultRule* rule : AllResults()) s.ServerSends(ResultMessage(*rule));
  s.Close();
}

const CommandRule* Command(std::int32_t id) {
  for (const CommandRule* rule : AllCommands())
    if (rule->id == id) return rule;
  std::fprintf(stderr, "no command %d\n", id);
  std::exit(1);
}
const ResultRule* Result(std::int32_t data_type) {
  for (const ResultRule* rule : AllResults())
    if (rule->data_type == data_type) return rule;
  std::fprintf(stderr, "no data type %d\n", data_type);
  std::exit(1);
}

Bytes LargestAnswer() {
  Bytes largest;
  for (const CommandRule* rule : AllCommands()) {
    Bytes answer = CommandMessage(*rule, false);
    if (answer.size() > largest.size()) largest = std::move(answer);
  }
  return largest;
}

// Messages cut over several segments and several messages in one segment.
void Segments(PcapWriter& w) {
  TcpSession s(w, kClient, kServer);
  s.Handshake();
  const Bytes get_units = CommandMessage(*Command(6), true);
  const Bytes units = CommandMessage(*Command(6), false);
  const Bytes set_units = CommandMessage(*Command(5), true);
  // A message whose size field is cut after two bytes, then one byte at a time.
  s.ClientSendsSegments(get_units, {2, 1, 1, get_units.size() - 4});
  s.ServerSendsSegments(units, {13, units.size() - 13});
  // Three messages in one segment.
  s.ClientSends(Concat({set_units, get_units, set_units}));
  // The end of one message and the start of the next in one segment.
  const Bytes answers = Concat({CommandMessage(*Command(5), false), units, units});
  s.ServerSendsSegments(answers, {10, answers.size() - 10 - 7, 7});
  // A long answer over three full segments, then results packed behind each other.
  const Bytes largest = LargestAnswer();
  s.ServerSends(largest, 600);
  const Bytes result = ResultMessage(*Result(2));
  s.ServerSends(Concat({result, ResultMessage(*Result(3)), ResultMessage(*Result(8)), result}), 700);
  s.Close();
}

// What the framer and the decoder report rather than decode.
void Problems(PcapWriter& w) {
  TcpSession s(w, kClient, kServer);
  s.Handshake();
  // An answer too short for its status, a command too short for its parameters.
  s.ClientSends(MessageBuilder::Command(6).Build());
  s.ServerSends(MessageBuilder::Command(6).Build());
  s.ClientSends(MessageBuilder::Command(5).I32(1).Build());
  s.ServerSends(MessageBuilder::Answer(5, 100).Build());
  // Unlisted command ids and an unlisted data type.
  s.ClientSends(MessageBuilder::Command(50).Build());
  s.ServerSends(MessageBuilder::Answer(144, 0).Build());
  s.ServerSends(MessageBuilder::OfType(12).I32(0).Build());
  s.ServerSends(MessageBuilder::Answer(7, -1).Build());
  s.Close();
}

// A size outside 12..30000: the framer gives up on the rest of the stream.
void BadSize(PcapWriter& w) {
  TcpSession s(w, kClient, kServer);
  s.Handshake();
  s.ClientSends(MessageBuilder::Command(7).Build());
  s.ServerSends(Concat({MessageBuilder::Answer(7, 0).Build(), MessageBuilder::Answer(7, 0).PacketSize(5).Build()}));
  s.Close();
}

bool Write(const std::string& dir, const std::string& name, void (*build)(PcapWriter&)) {
  PcapWriter w(dir + "/" + name + ".pcap");
  if (!w.ok()) {
    std::fprintf(stderr, "cannot write %s/%s.pcap\n", dir.c_str(), name.c_str());
    return false;
  }
  build(w);
  return true;
}

}  // namespace
}  // namespace kesto

int main(int argc, char** argv) {
  using namespace kesto;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const bool ok = Write(dir, "every_message", [](PcapWriter& w) { EveryMessage(w, kServer); }) &&
                  Write(dir, "every_message_port800",
                        [](PcapWriter& w) { EveryMessage(w, {{192, 168, 1, 5}, 800}); }) &&
                  Write(dir, "segments", Segments) && Write(dir, "problems", Problems) &&
                  Write(dir, "bad_size", BadSize);
  return ok ? 0 : 1;
}
