// Writes the fuzz target's seed corpus: sessions built with the capture
// builder (handshakes, commands and answers, results, long messages split
// over segments, loss, reordering, retransmissions, snapshot cuts, closes),
// each framed as fuzz input (fuzz_input.h). Usage: kesto-make-corpus DIR
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "capture_builder/capture_builder.h"
#include "fuzz_input.h"

namespace {

using kesto::builder::Bytes;
using kesto::builder::Concat;
using kesto::builder::MessageBuilder;
using kesto::builder::TcpSession;

// Collects frames as fuzz input records.
class RecordWriter : public kesto::builder::FrameWriter {
 public:
  RecordWriter(std::uint8_t settings0, std::uint8_t settings1) : input_{settings0, settings1} {}
  // Cuts every later frame to `n` bytes, as a short snapshot length does.
  void SnapLength(std::size_t n) { snap_ = n; }
  // Stores a frame's time as the gap since the previous Write, beside the kept bytes and the count
  // of bytes cut off.
  void Write(std::int64_t seconds, std::int32_t microseconds, std::span<const std::uint8_t> frame,
             std::size_t captured) override {
    const std::int64_t t = seconds * 1'000'000 + microseconds;
    // The first frame, or one stamped earlier than its predecessor, gets a gap of 0; the next gap
    // still counts from this frame's own time.
    const std::int64_t step = last_ < 0 ? 0 : std::max<std::int64_t>(0, t - last_);
    last_ = t;
    // A gap below 524288 microseconds is stored in 16-microsecond units, at most 0x7FFF; a longer
    // one sets the top bit and counts whole seconds. So 1000 microseconds give 62, and 2.5 seconds
    // give 0x8002.
    const auto units = static_cast<std::uint16_t>(step >= 0x8000 * 16 ? 0x8000 | std::min<std::int64_t>(step / 1'000'000, 0x7FFF)
                                                                      : step / 16);
    // Callers may pass SIZE_MAX for a whole frame; the frame's own size keeps first() within
    // range.
    const std::size_t kept = std::min({captured, snap_, frame.size()});
    kesto::fuzz::AppendRecord(input_, units, frame.first(kept), frame.size() - kept);
  }
  const std::vector<std::uint8_t>& input() const { return input_; }

 private:
  std::vector<std::uint8_t> input_;
  std::int64_t last_ = -1;
  std::size_t snap_ = SIZE_MAX;
};

// Pads an answer to `id` with zeros up to `size`. One already that long is left alone, since the
// unsigned difference would wrap.
Bytes Answer(std::int32_t id, std::size_t size) {
  MessageBuilder m = MessageBuilder::Answer(id, 0);
  if (m.size() < size) m.Zeros(size - m.size());
  return m.Build();
}

// Result i holds 3 + i % 5 doubles, so lengths vary, and a type 8 message carrying i % 40 follows
// it. For i = 6 that is four doubles, 7.5 to 11.25, then 6.
Bytes Results(int count) {
  Bytes all;
  for (int i = 0; i < count; ++i) {
    MessageBuilder m = MessageBuilder::Result(2, 0);
    for (int k = 0; k < 3 + i % 5; ++k) m.F64(1.25 * (i + k));
    all = Concat({all, m.Build(), MessageBuilder::OfType(8).I32(i % 40).Build()});
  }
  return all;
}

const kesto::builder::Endpoint kClient{{192, 168, 1, 20}, 51000};
const kesto::builder::Endpoint kServer{{192, 168, 1, 5}, 700};

struct Seed {
  const char* name;
  std::uint8_t settings0, settings1;
  std::function<void(RecordWriter&)> build;
};

const Seed kSeeds[] = {
    {"commands_and_answers", 0x1B, 0x00,
     [](RecordWriter& w) {
       TcpSession s(w, kClient, kServer);
       s.Handshake();
       for (int id : {1, 7, 9, 24, 41, 65, 120, 1007}) {
         s.ClientSends(MessageBuilder::Command(id).I32(1).I32(2).Build());
         s.ServerSends(Answer(id, 40));
       }
       s.Close();
     }},
    {"results_unaligned_segments", 0x5D, 0x00,
     [](RecordWriter& w) {
       TcpSession s(w, kClient, kServer);
       s.Handshake();
       s.ServerSends(Results(60), 333);
     }},
    {"loss_and_reorder", 0x19, 0x00,
     [](RecordWriter& w) {
       TcpSession s(w, kClient, kServer);
       s.Handshake();
       const Bytes r = Results(30);
       std::size_t at = 0;
       // The fixed seed makes mt19937 repeat its numbers, so each run cuts and loses the same
       // pieces.
       std::mt19937 rng(3);
       std::vector<std::pair<std::size_t, std::size_t>> held;
       while (at < r.size()) {
         const std::size_t n = std::min<std::size_t>(100 + rng() % 300, r.size() - at);
         const Bytes piece(r.begin() + static_cast<std::ptrdiff_t>(at), r.begin() + static_cast<std::ptrdiff_t>(at + n));
         // A lost piece writes no frame, yet ServerAdvance below still counts its bytes, which
         // leaves the hole.
         if (rng() % 7 == 0) {
         } else if (rng() % 5 == 0) {
           s.ServerSegmentAt(n, piece);  // early copy, then in order again
           s.ServerSegmentAt(0, piece);
         } else {
           s.ServerSegmentAt(0, piece);
         }
         s.ServerAdvance(n);
         at += n;
         if (rng() % 4 == 0) s.ClientSends(MessageBuilder::Command(1).Build());
       }
     }},
    {"long_message_cut_by_snaplen", 0x03, 0x01,
     [](RecordWriter& w) {
       TcpSession s(w, kClient, kServer);
       s.Handshake();
       // Set after the handshake so that its frames stay whole.
       w.SnapLength(200);
       // 3000 bytes in steps of 1460 make payloads of 1460, 1460 and 80, so the first two frames
       // exceed the 200-byte cut.
       s.ServerSends(Answer(42, 3000), 1460);
       s.ServerSends(Answer(7, 16));
     }},
    {"mid_stream_start_two_ports", 0x15, 0x02,
     [](RecordWriter& w) {
       TcpSession s(w, kClient, kServer);
       const Bytes r = Results(10);
       // With no handshake and 17 bytes skipped, the stream begins inside the first result
       // message.
       s.ServerSendsSegments(Bytes(r.begin() + 17, r.end()), {50, 100, 1000});
       TcpSession b(w, {{192, 168, 1, 21}, 52000}, {{192, 168, 1, 5}, 800});
       b.Handshake();
       b.ClientSends(MessageBuilder::Command(5).I32(1).I32(2).I32(3).Build());
       b.ServerSends(Answer(5, 16));
     }},
    {"ack_declared_gap_live", 0x1B, 0x01,
     [](RecordWriter& w) {
       TcpSession s(w, kClient, kServer);
       s.Handshake();
       s.ClientSends(MessageBuilder::Command(7).Build());
       s.ServerAdvance(16);  // a lost answer, acknowledged by the client's next segment
       s.ServerSends(Answer(10, 16));
       s.SetTime(1700000002, 0);
       s.ServerSends(Answer(8, 16));
       s.ClientSends(MessageBuilder::Command(9).Build());
       s.Close();
     }},
    {"forged_syn_and_far_segments", 0x11, 0x00,
     [](RecordWriter& w) {
       TcpSession s(w, kClient, kServer);
       s.Handshake();
       s.ServerSends(Answer(7, 16));
       kesto::builder::SegmentFields f;
       f.source = kServer;
       f.destination = kClient;
       // SYN and ACK together, as in a server's handshake reply; the 32-bit sequence sum below
       // wraps round to 904.
       f.flags = 0x12;
       f.sequence = 0xFFFFF000u + 5000;
       w.Write(1700000001, 0, kesto::builder::BuildTcpFrame(f), SIZE_MAX);
       const Bytes forged = Answer(8, 16);
       f.flags = 0x18;
       f.payload = forged;
       for (std::uint32_t i = 0; i < 5; ++i) {
         // The far segments begin 2^30 past the base, and each follows the last by 16, the
         // answer's size, so they join up.
         f.sequence = 0xFFFFF000u + (1u << 30) + 16 * i;
         w.Write(1700000001, 1 + static_cast<std::int32_t>(i), kesto::builder::BuildTcpFrame(f), SIZE_MAX);
       }
       s.ServerSends(Results(8), 100);
     }},
    {"many_connections_small_table", 0x00, 0x08,
     [](RecordWriter& w) {
       // Twelve clients, each with its own address and port; numbers 0, 3, 6 and 9 close their
       // session.
       for (int i = 0; i < 12; ++i) {
         TcpSession s(w, {{10, 0, 0, static_cast<std::uint8_t>(i)}, static_cast<std::uint16_t>(40000 + i)}, kServer);
         s.Handshake();
         s.ServerSendsSegments(Answer(42, 3000), {1000});
         if (i % 3 == 0) s.Close();
       }
     }},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  for (const Seed& seed : kSeeds) {
    // A new writer per seed keeps the last time and the snapshot cut from carrying over.
    RecordWriter w(seed.settings0, seed.settings1);
    seed.build(w);
    const std::string path = std::string(argv[1]) + "/" + seed.name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // DIR must exist, as fopen creates no directories; the first failure ends the run and leaves
    // the earlier files in place.
    if (f == nullptr || std::fwrite(w.input().data(), 1, w.input().size(), f) != w.input().size()) {
      std::perror(path.c_str());
      return 1;
    }
    std::fclose(f);
  }
  return 0;
}
