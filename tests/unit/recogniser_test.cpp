// The recogniser of the protocol on other ports: every message of the
// registry is accepted as it travels, and neither another length-framed
// protocol (a document database's wire header: size, request id, reply
// id, operation code) nor random bytes are.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "capture_builder/capture_builder.h"
#include "capture_builder/other_protocols.h"
#include "protocol/recogniser.h"

namespace kesto {
namespace {

using builder::Bytes;
using builder::MessageBuilder;

// Works on a copy of the first message, so the cases below can go on using the same inputs alone
// and joined.
Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  return both;
}

TEST(Recogniser, MessagesOfTheRegistryAsTheyTravel) {
  const Registry& registry = Registry::Get();
  struct Case {
    const char* what;
    Bytes bytes;
    // The direction is evidence too: the same status change is Yes towards the client and No
    // towards the server.
    bool to_server;
    // More is neither of the other two answers: the bytes so far fit, but are too few to decide,
    // as with the first 8 of a command.
    Recognition expected;
  };
  const Bytes get_units = MessageBuilder::Command(6).Build();
  const Bytes units = MessageBuilder::Answer(6, 0).I32(1).I32(1).I32(0).I32(1).I32(0).Build();
  MessageBuilder multi = MessageBuilder::Result(3, 0);
  multi.I32(2).I32(1).I32(0).F64(20).F64(1013).F64(45);
  // The second record carries status 3, so a record that is not AllOK must not keep the result
  // from being recognised. Each record takes 36 bytes (three I32, three F64), which makes the
  // message 48 + 2 * 36 = 120 bytes. Setting byte 12, where the count begins, to 3 then claims 156
  // bytes against a size of 120.
  for (int k = 0; k < 2; ++k) multi.I32(k == 0 ? 0 : 3).I32(0).I32(0).F64(1).F64(2).F64(3);
  const Bytes result = multi.Build();
  const Bytes change = MessageBuilder::OfType(8).I32(999).Build();
  const std::vector<Case> cases{
      {"a command", get_units, true, Recognition::Yes},
      {"an answer", units, false, Recognition::Yes},
      {"an answer that failed, its head alone", MessageBuilder::Answer(5, 3).Build(), false, Recognition::Yes},
      {"a result of two records", result, false, Recognition::Yes},
      {"a status change", change, false, Recognition::Yes},
      {"two messages", Concat(change, result), false, Recognition::Yes},
      {"a command's first bytes", Bytes(get_units.begin(), get_units.begin() + 8), true, Recognition::More},
      // Each piece of evidence missing once:
      {"a result travelling to the server", change, true, Recognition::No},
      {"an unlisted data type", MessageBuilder::OfType(77).I32(0).Build(), false, Recognition::No},
      {"an unlisted command id", MessageBuilder::Command(4711).Build(), true, Recognition::No},
      {"a size the layout cannot have", MessageBuilder::Command(6).I32(0).Build(), true, Recognition::No},
      {"a record count that does not fit the size",
       [&] { Bytes b = result; b[12] = 3; return b; }(), false, Recognition::No},
      {"an unlisted status", MessageBuilder::Answer(6, 12345).I32(1).I32(1).I32(0).I32(1).I32(0).Build(), false,
       Recognition::No},
      {"an unlisted event", MessageBuilder::OfType(8).I32(46).Build(), false, Recognition::No},
      {"an answer's bare head that says AllOK", MessageBuilder::Answer(6, 0).Build(), false, Recognition::No},
      {"bytes behind it that begin no message", Concat(change, Bytes(16, 0xEE)), false, Recognition::No},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide those after it.
  for (const Case& c : cases) EXPECT_EQ(Recognise(registry, c.bytes, c.to_server), c.expected) << c.what;
}

TEST(Recogniser, NeitherADocumentDatabaseNorRandomBytes) {
  const Registry& registry = Registry::Get();
  // The fixed seed repeats the same bytes on every run. Both loops draw from this one generator,
  // so a change to the first also changes what the second tries.
  std::mt19937_64 random(23);
  int claimed = 0;
  // Request ids counting from 0, as a fresh client's do, the server's own
  // from 0 as well; operation codes of queries, replies and messages; every
  // document size from the smallest.
  for (std::int32_t id = 0; id < 3000; ++id) {
    for (const std::int32_t op : {2013, 2004, 1}) {
      // Runs from 5 to 404 and starts over at id 400; the reply's document is 7 longer, so the two
      // differ in size.
      const std::size_t document = 5 + static_cast<std::size_t>(id % 400);
      const Bytes request = builder::DatabaseMessage(id, 0, op, document, random);
      const Bytes reply = builder::DatabaseMessage(id, id, op, document + 7, random);
      // Only Yes counts as a claim; More passes here. Each message is tried in both directions.
      claimed += Recognise(registry, request, true) == Recognition::Yes;
      claimed += Recognise(registry, request, false) == Recognition::Yes;
      claimed += Recognise(registry, reply, false) == Recognition::Yes;
      claimed += Recognise(registry, reply, true) == Recognition::Yes;
    }
  }
  EXPECT_EQ(claimed, 0);
  // Starts again from zero, because a failed EXPECT above does not end the test and its claims
  // would be counted twice.
  claimed = 0;
  for (int i = 0; i < 50000; ++i) {
    // Lengths from 12 to 1459 bytes.
    Bytes bytes(12 + random() % 1448);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    claimed += Recognise(registry, bytes, i % 2 == 0) == Recognition::Yes;
  }
  EXPECT_EQ(claimed, 0);
}

}  // namespace
}  // namespace kesto
