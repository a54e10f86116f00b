/*
 * Writes two kinds of foreign TCP conversation, both repeatable from a seed: framed request and
 * reply messages, and segments of random bytes. Each writer sets the session's clock before it
 * sends, so the capture times follow from the loop counter.
 */
#include "capture_builder/other_protocols.h"

#include <algorithm>
#include <cstring>

namespace kesto::builder {
namespace {

constexpr std::int64_t kStart = 1700000000;
constexpr std::int32_t kOpMessage = 2013;

}  // namespace

Bytes DatabaseMessage(std::int32_t request, std::int32_t reply_to, std::int32_t op_code, std::size_t document,
                      std::mt19937_64& random) {
  // The document is at least 5 bytes, its size field and final zero. A `document` of 100 makes 121
  // bytes: 121 is stored at offset 0 and 100 at offset 21.
  Bytes m(16 + 4 + 1 + std::max<std::size_t>(document, 5));
  // memcpy, because offset 21 is not aligned for a 32-bit value.
  const auto put = [&](std::size_t at, std::int32_t v) { std::memcpy(m.data() + at, &v, 4); };
  put(0, static_cast<std::int32_t>(m.size()));
  put(4, request);
  put(8, reply_to);
  put(12, op_code);
  put(16, 0);
  m[20] = 0;
  put(21, static_cast<std::int32_t>(m.size() - 21));
  for (std::size_t i = 25; i + 1 < m.size(); ++i) m[i] = static_cast<std::uint8_t>('a' + random() % 26);
  m.back() = 0;
  return m;
}

void WriteDocumentDatabaseExchange(FrameWriter& out, int exchanges, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  TcpSession s(out, {{10, 1, 1, 20}, 41000}, {{10, 1, 1, 5}, 27017}, kStart);
  s.SetTime(kStart, 0);
  s.Handshake();
  for (int i = 0; i < exchanges; ++i) {
    // Exchange 500 falls at 1,001,000 microseconds, which is split into second 1 and microsecond
    // 1000; the answer follows 500 later.
    const std::int64_t us = 1000 + i * 2000LL;
    s.SetTime(kStart + us / 1000000, static_cast<std::int32_t>(us % 1000000));
    s.ClientSends(DatabaseMessage(i + 1, 0, kOpMessage, 8 + random() % 120, random));
    s.SetTime(kStart + (us + 500) / 1000000, static_cast<std::int32_t>((us + 500) % 1000000));
    s.ServerSends(DatabaseMessage(i + 1, i + 1, kOpMessage, 8 + random() % 3000, random));
  }
  s.Close();
}

void WriteRandomStream(FrameWriter& out, int segments, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  TcpSession s(out, {{10, 1, 1, 21}, 50000}, {{10, 1, 1, 6}, 6000}, kStart);
  s.SetTime(kStart, 0);
  s.Handshake();
  for (int i = 0; i < segments; ++i) {
    const std::int64_t us = 1000 + i * 1000LL;
    s.SetTime(kStart + us / 1000000, static_cast<std::int32_t>(us % 1000000));
    // The remainder is at most 1436, so the length never exceeds 1448.
    Bytes bytes(12 + random() % 1437);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    if (i % 2 == 0) {
      s.ClientSends(bytes);
    } else {
      s.ServerSends(bytes);
    }
  }
  s.Close();
}

}  // namespace kesto::builder
