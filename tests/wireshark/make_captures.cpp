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
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "capture_builder/capture_builder.h"
#include "capture_builder/other_protocols.h"
#include "protocol/registry.h"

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
// precision: small integers, named values, reals with few binary digits,
// short texts with a letter beyond ASCII. The second variant gives every
// vocabulary a value outside its table, every flag word all or no bits, and
// the reals infinities and NaN.
class Filler {
 public:
  Filler(Bytes& message, int variant) : m_(message), variant_(variant) {}

  void Fill(std::size_t base, const Arg& arg) {
    if (!arg.IsField() || arg.head != HeadField::None) return;
    const std::size_t at = base + arg.offset;
    const int k = ++count_;
    switch (arg.type) {
      case FieldType::I32: I32(at, variant_ == 0 ? IntValue(arg.vocabulary, k) : Unnamed(arg.vocabulary, k)); return;
      case FieldType::I16: I16(at, static_cast<std::int16_t>(k % 2 == 0 ? k : -k)); return;
      case FieldType::F32: F32(at, static_cast<float>(Real(k))); return;
      case FieldType::F64: F64(at, Real(k)); return;
      case FieldType::Text16: {
        // "T<k>" and, now and then, letters beyond ASCII; in the second
        // variant also an unpaired surrogate, and units after the first zero.
        std::u16string text = u"T" + std::u16string(1, static_cast<char16_t>(u'0' + k % 10));
        if (k % 3 == 0) text += u'\u00e9';
        if (k % 3 == 1) text += u"\U0001F600";  // a surrogate pair
        if (variant_ == 1) text += k % 2 == 0 ? std::u16string{u'A', char16_t{0xD800}, u'B'} : std::u16string{u'A', 0, u'Z'};
        for (std::size_t i = 0; i < arg.units && i < text.size(); ++i) I16(at + 2 * i, static_cast<std::int16_t>(text[i]));
        return;
      }
      case FieldType::Version3:
        I32(at, 2);
        I32(at + 4, 1);
        I32(at + 8, k);
        return;
      case FieldType::RecordIndex: return;
      case FieldType::Reserved:
        // Zero as the protocol leaves them, and in the second variant not.
        for (std::size_t i = 0; i < arg.Bytes(); ++i) {
          const std::uint8_t b = variant_ == 0 ? 0 : static_cast<std::uint8_t>(0xA0 + i);
          Put(at + i, &b, 1);
        }
        return;
    }
  }

  void Rows(std::size_t base, std::span<const Row> rows) {
    for (const Row& row : rows)
      for (const Arg& arg : row.Args()) Fill(base, arg);
  }

  // Two records of the block, each with two nested entries.
  void Records(std::size_t base, const RecordBlock& block) {
    for (int r = 0; r < kRecords; ++r) {
      const std::size_t record = base + block.start + static_cast<std::size_t>(r) * block.size;
      Rows(record, block.rows);
      if (block.entries != nullptr) Records(record, *block.entries);
    }
    I32(base + block.count_offset, kRecords);
  }

  void I32(std::size_t at, std::int32_t v) { Put(at, &v, 4); }
  void I16(std::size_t at, std::int16_t v) { Put(at, &v, 2); }
  void F32(std::size_t at, float v) { Put(at, &v, 4); }
  void F64(std::size_t at, double v) { Put(at, &v, 8); }

  static constexpr int kRecords = 2;

 private:
  // A named value most of the time, now and then one outside the table.
  static std::int32_t IntValue(const Vocabulary* vocabulary, int k) {
    if (vocabulary == nullptr) return k % 4 == 0 ? -k : 100 + k;
    switch (vocabulary->form) {
      case VocabularyForm::Boolean: return k % 3 == 0 ? 0 : k;
      case VocabularyForm::Flags: return static_cast<std::int32_t>(0x9A5A5u * static_cast<std::uint32_t>(k));
      case VocabularyForm::NumberFallback:
      case VocabularyForm::TextFallback: break;
    }
    if (vocabulary->values.empty() || k % 5 == 0) return 9000 + k;
    return vocabulary->values[static_cast<std::size_t>(k) % vocabulary->values.size()].value;
  }

  static std::int32_t Unnamed(const Vocabulary* vocabulary, int k) {
    if (vocabulary == nullptr) return k % 2 == 0 ? INT32_MIN + k : INT32_MAX - k;
    switch (vocabulary->form) {
      case VocabularyForm::Boolean: return 0;
      case VocabularyForm::Flags: return k % 2 == 0 ? -1 : 0;
      case VocabularyForm::NumberFallback:
      case VocabularyForm::TextFallback: break;
    }
    return k % 2 == 0 ? -k : 20000 + k;
  }

  double Real(int k) const {
    if (variant_ == 0) return (k % 2 == 0 ? 1.25 : -0.125) * k;
    switch (k % 4) {
      case 0: return std::numeric_limits<double>::infinity();
      case 1: return -std::numeric_limits<double>::infinity();
      case 2: return std::numeric_limits<double>::quiet_NaN();
      default: return 1e300 / k;
    }
  }

  void Put(std::size_t at, const void* v, std::size_t n) {
    if (m_.size() < at + n) m_.resize(at + n);
    std::memcpy(m_.data() + at, v, n);  // the protocol and this machine are little-endian
  }

  Bytes& m_;
  int variant_;
  int count_ = 0;
};

std::size_t RecordsEnd(std::size_t base, const RecordBlock& block) {
  const std::size_t last = base + block.start + (Filler::kRecords - 1) * std::size_t{block.size};
  std::size_t end = last + block.size;
  if (block.entries != nullptr) end = std::max(end, RecordsEnd(last, *block.entries));
  return end;
}

// A whole message: its head, then its fields; the size field is filled in last.
Bytes Finish(Bytes message, std::size_t size) {
  if (message.size() < size) message.resize(size);
  const auto n = static_cast<std::int32_t>(message.size());
  std::memcpy(message.data(), &n, 4);
  return message;
}

Bytes CommandMessage(const CommandRule& rule, bool command, int variant = 0) {
  const CommandSide& side = command ? rule.command : rule.answer;
  const std::span<const Row> head = command ? std::span<const Row>(kCommandHead) : AnswerHead(side.status);
  const std::size_t base = command ? kCommandPayload : kAnswerPayload;
  Bytes m;
  Filler filler(m, variant);
  filler.I32(4, 0);
  filler.I32(8, rule.id);
  if (!command) filler.I32(12, 0);
  filler.Rows(base, side.rows);
  return Finish(std::move(m), std::max({RowsEnd(head), RowsEnd(side.rows, base), std::size_t{side.layout_size}}));
}

Bytes ResultMessage(const ResultRule& rule, std::int32_t status = 0, int variant = 0) {
  Bytes m;
  Filler filler(m, variant);
  filler.I32(4, rule.data_type);
  filler.I32(8, status);
  filler.Rows(0, std::span<const Row>(&rule.header, 1));
  filler.Rows(0, rule.head);
  filler.Rows(0, rule.rows);
  std::size_t size = std::max({std::size_t{12}, RowsEnd(rule.head), RowsEnd(rule.rows), std::size_t{rule.layout_size}});
  if (rule.records != nullptr) {
    filler.Records(0, *rule.records);
    size = std::max(size, RecordsEnd(0, *rule.records));
  }
  return Finish(std::move(m), size);
}

std::span<const CommandRule* const> AllCommands() { return Registry::Get().commands(); }
std::span<const ResultRule* const> AllResults() { return Registry::Get().results(); }

// Every command, its answer, and every server message, one segment each, in
// both variants of values.
void EveryMessage(PcapWriter& w, Endpoint server) {
  TcpSession s(w, kClient, server);
  s.Handshake();
  for (int variant = 0; variant < 2; ++variant) {
    for (const CommandRule* rule : AllCommands()) {
      s.ClientSends(CommandMessage(*rule, true, variant));
      s.ServerSends(CommandMessage(*rule, false, variant));
    }
    for (const ResultRule* rule : AllResults())
      s.ServerSends(ResultMessage(*rule, rule->data_type == 8 ? 999 - 1000 * variant : variant * 7, variant));
  }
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

// Segments out of order and retransmitted, as a busy network delivers them.
void Reordered(PcapWriter& w) {
  TcpSession s(w, kClient, kServer);
  s.Handshake();
  const Bytes get_units = CommandMessage(*Command(6), true);
  const Bytes units = CommandMessage(*Command(6), false);
  s.ClientSends(get_units);
  // The answer's second half arrives before its first half.
  s.ServerSegmentAt(20, Bytes(units.begin() + 20, units.end()));
  s.ServerSegmentAt(0, Bytes(units.begin(), units.begin() + 20));
  s.ServerAdvance(units.size());
  // A whole message sent twice: the copy carries nothing new.
  const Bytes result = ResultMessage(*Result(2));
  s.ServerSegmentAt(0, result);
  s.ServerSegmentAt(0, result);
  s.ServerAdvance(result.size());
  s.ClientSends(get_units);
  s.ServerSends(units);
  s.Close();
}

// Messages of every kind filled with random bytes (a fixed seed): counts,
// values and texts of any bit pattern, sizes shorter and longer than the
// layouts.
void RandomBytes(PcapWriter& w) {
  TcpSession s(w, kClient, kServer);
  s.Handshake();
  std::mt19937 random(8);
  auto message = [&](std::int32_t data_type, std::int32_t id, std::size_t layout) {
    std::uniform_int_distribution<std::size_t> size(12, std::max<std::size_t>(layout + 40, 64));
    Bytes m(size(random));
    for (std::uint8_t& b : m) b = static_cast<std::uint8_t>(random());
    // Small counts now and then, so that records are shown as well as refused.
    if (m.size() >= 16 && random() % 2 == 0) m[12] = static_cast<std::uint8_t>(random() % 4), m[13] = m[14] = m[15] = 0;
    const auto n = static_cast<std::int32_t>(m.size());
    std::memcpy(m.data(), &n, 4);
    std::memcpy(m.data() + 4, &data_type, 4);
    if (data_type == 0) std::memcpy(m.data() + 8, &id, 4);
    return m;
  };
  for (const CommandRule* rule : AllCommands()) {
    s.ClientSends(message(0, rule->id, CommandMessage(*rule, true).size()));
    s.ServerSends(message(0, rule->id, CommandMessage(*rule, false).size()));
  }
  for (int round = 0; round < 3; ++round)
    for (const ResultRule* rule : AllResults()) s.ServerSends(message(rule->data_type, 0, ResultMessage(*rule).size()));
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

// An answer with the given status in place of AllOK.
Bytes WithStatus(Bytes answer, std::int32_t status) {
  std::memcpy(answer.data() + 12, &status, 4);
  return answer;
}

// A session as a protocol engineer meets it: good and failed answers, a
// command left behind by a later one of its id, pipelined commands, a late
// answer, the server's status changes and results, ExitApplication, and a
// command still waiting when the capture ends. Times in microseconds from
// the start.
void Conversation(PcapWriter& w, Endpoint server) {
  constexpr std::int64_t kStart = 1700000000;
  TcpSession s(w, kClient, server, kStart);
  s.Handshake();
  auto at = [&](std::int64_t us) { s.SetTime(kStart + 1 + us / 1000000, static_cast<std::int32_t>(us % 1000000)); };
  const Bytes get_units = CommandMessage(*Command(6), true);
  const Bytes units = CommandMessage(*Command(6), false);
  at(0), s.ClientSends(get_units);
  at(2000), s.ServerSends(units);
  at(10000), s.ClientSends(CommandMessage(*Command(5), true));
  at(12500), s.ServerSends(WithStatus(CommandMessage(*Command(5), false), 3));
  // GetSystemStatus sent, never answered, sent again a second later and answered.
  at(20000), s.ClientSends(CommandMessage(*Command(1), true));
  at(1020000), s.ClientSends(CommandMessage(*Command(1), true));
  at(1021000), s.ServerSends(CommandMessage(*Command(1), false));
  // Three GetUnits sent without waiting, answered in order, the first two in one segment.
  at(2000000), s.ClientSends(get_units);
  at(2000500), s.ClientSends(get_units);
  at(2001000), s.ClientSends(get_units);
  at(2010000), s.ServerSends(Concat({units, units}));
  at(2011000), s.ServerSends(units);
  at(2500000), s.ServerSends(Concat({ResultMessage(*Result(8)), ResultMessage(*Result(3)), ResultMessage(*Result(2), 7)}));
  // An answer six seconds late.
  at(3000000), s.ClientSends(CommandMessage(*Command(5), true));
  at(9000000), s.ServerSends(CommandMessage(*Command(5), false));
  at(9100000), s.ClientSends(CommandMessage(*Command(0), true));
  at(9102000), s.ServerSends(WithStatus(CommandMessage(*Command(0), false), 0));
  // A command the capture ends before the answer of.
  at(9200000), s.ClientSends(get_units);
}

// Commands of one id that wait together, one connection a case: three
// GetUnits whose answers each acknowledge the next command (the first
// answer looks like a guess the third one corrects); an answer whose
// acknowledgement covers none of its command's bytes; commands answered as
// they come with one answer missing in the middle; twenty sent without
// waiting, then answered in order; a guess corrected while a later command
// of the id waits, which the command the guess had goes back in front of.
void SameId(PcapWriter& w) {
  constexpr std::int64_t kStart = 1700000000;
  const Bytes get_units = CommandMessage(*Command(6), true);
  const Bytes units = CommandMessage(*Command(6), false);
  const auto session = [&](std::uint16_t port, std::int64_t second, const std::function<void(TcpSession&, std::function<void(std::int64_t)>)>& talk) {
    TcpSession s(w, {{192, 168, 1, 20}, port}, kServer, kStart + second);
    s.Handshake();
    talk(s, [&](std::int64_t us) { s.SetTime(kStart + second + us / 1000000, static_cast<std::int32_t>(us % 1000000)); });
    s.Close();
  };
  session(51000, 1, [&](TcpSession& s, auto at) {
    at(0), s.ClientSends(get_units);
    at(1000), s.ClientSends(get_units);
    at(1200), s.ServerSends(units);
    at(2000), s.ClientSends(get_units);
    at(2200), s.ServerSends(units);
    at(2400), s.ServerSends(units);
  });
  // The next frame acknowledges the last command's bytes as not received.
  const auto unacknowledge_last = [&](TcpSession& s) {
    s.EditNextFrame([size = get_units.size()](Bytes& frame) {
      const std::size_t place = 14 + 20 + 8;  // the acknowledgement field
      std::uint32_t ack = (std::uint32_t{frame[place]} << 24) | (std::uint32_t{frame[place + 1]} << 16) |
                          (std::uint32_t{frame[place + 2]} << 8) | frame[place + 3];
      ack -= static_cast<std::uint32_t>(size);
      for (int i = 0; i < 4; ++i) frame[place + i] = static_cast<std::uint8_t>(ack >> (24 - 8 * i));
    });
  };
  session(51001, 2, [&](TcpSession& s, auto at) {
    at(0), s.ClientSends(get_units);
    unacknowledge_last(s);
    at(500), s.ServerSends(units);
  });
  session(51002, 3, [&](TcpSession& s, auto at) {
    for (int i = 0; i < 6; ++i) {
      at(1000 * i), s.ClientSends(get_units);
      if (i != 2) at(1000 * i + 200), s.ServerSends(units);
    }
  });
  session(51003, 4, [&](TcpSession& s, auto at) {
    for (int i = 0; i < 20; ++i) at(i), s.ClientSends(get_units);
    for (int i = 0; i < 20; ++i) at(10000 + 100 * i), s.ServerSends(units);
  });
  // The first answer comes soon after the third command: a guess that leaves
  // the first two behind. The fourth command is sent, and the second answer
  // (which has not received it) finds no candidate: the guess was wrong, the
  // answers take the first two commands, and the third waits again, in front
  // of the fourth. The last two answers are theirs, in order.
  session(51004, 5, [&](TcpSession& s, auto at) {
    at(0), s.ClientSends(get_units);
    at(1000), s.ClientSends(get_units);
    at(1100), s.ClientSends(get_units);
    at(1150), s.ServerSends(units);
    at(1200), s.ClientSends(get_units);
    unacknowledge_last(s);
    at(1300), s.ServerSends(units);
    at(1400), s.ServerSends(units);
    at(1500), s.ServerSends(units);
  });
}

// More commands waiting on one connection than the pairing keeps: the oldest
// are given up, and the first answers are taken as theirs. Sixty-four
// messages to a segment.
void TooManyWaiting(PcapWriter& w) {
  constexpr int kCommands = 16384 + 5;
  constexpr int kPerSegment = 64;
  const Bytes get_units = CommandMessage(*Command(6), true);
  const Bytes units = CommandMessage(*Command(6), false);
  TcpSession s(w, kClient, kServer, 1700000000);
  s.Handshake();
  const auto send = [&](const Bytes& message, bool from_client) {
    for (int sent = 0; sent < kCommands; sent += kPerSegment) {
      Bytes segment;
      for (int i = sent; i < std::min(kCommands, sent + kPerSegment); ++i)
        segment.insert(segment.end(), message.begin(), message.end());
      if (from_client)
        s.ClientSends(segment);
      else
        s.ServerSends(segment);
    }
  };
  send(get_units, true);
  send(units, false);
  s.Close();
}

// Bytes of another protocol on a port of no tracker.
void OtherProtocol(PcapWriter& w) {
  TcpSession s(w, kClient, {{192, 168, 1, 5}, 7001});
  s.Handshake();
  const std::string request = "GET /index.html HTTP/1.1\r\nHost: tracker\r\n\r\n";
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nhello world\n";
  s.ClientSends(Bytes(request.begin(), request.end()));
  s.ServerSends(Bytes(response.begin(), response.end()));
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
                  Write(dir, "segments", Segments) && Write(dir, "reordered", Reordered) &&
                  Write(dir, "random_bytes", RandomBytes) && Write(dir, "problems", Problems) &&
                  Write(dir, "bad_size", BadSize) &&
                  Write(dir, "conversation", [](PcapWriter& w) { Conversation(w, kServer); }) &&
                  Write(dir, "conversation_port7000",
                        [](PcapWriter& w) { Conversation(w, {{192, 168, 1, 5}, 7000}); }) &&
                  Write(dir, "same_id", SameId) && Write(dir, "other_protocol", OtherProtocol) &&
                  Write(dir, "too_many_waiting", TooManyWaiting) &&
                  Write(dir, "document_database",
                        [](PcapWriter& w) { builder::WriteDocumentDatabaseExchange(w, 600); }) &&
                  Write(dir, "random_stream", [](PcapWriter& w) { builder::WriteRandomStream(w, 1200); });
  return ok ? 0 : 1;
}
