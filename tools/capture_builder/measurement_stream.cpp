/*
 * Builds a TCP conversation between a client and a tracker server, and can then disorder it and
 * work out which messages survive. WriteMeasurementStream draws message kinds and contents from
 * one Random, so the order of the draws shapes the output. ServerStream gathers the server's
 * messages into segments and logs the byte range and type of each in StreamFigures, while
 * CountingWriter tells the loop how far the file has grown. DisorderWriter works on the finished
 * frames: it parses them again and records removed ranges in the same offsets, counted from the
 * first data byte. UntouchedByType then compares the two lists.
 */
#include "capture_builder/measurement_stream.h"

#include <algorithm>
#include <cmath>

namespace kesto::builder {
namespace {

// A 1500-byte Ethernet payload less 20 bytes of IP header and 32 of TCP header with its options.
constexpr std::size_t kSegment = 1448;

// splitmix64: a small generator whose sequence is the same on every platform
// and library (std::uniform_*_distribution are not).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  int Between(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<std::uint64_t>(hi - lo + 1)); }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  // Unit() stays below 1, so p = 0 never holds and p = 1 always does.
  bool Chance(double p) { return Unit() < p; }

 private:
  std::uint64_t state_;
};

// Counts the bytes written to the file (record headers included).
class CountingWriter : public FrameWriter {
 public:
  explicit CountingWriter(FrameWriter& inner) : inner_(inner) {}
  void Write(std::int64_t seconds, std::int32_t microseconds, std::span<const std::uint8_t> frame,
             std::size_t captured) override {
    inner_.Write(seconds, microseconds, frame, captured);
    // `captured` may exceed the frame, so the smaller of the two counts: a 1514-byte frame
    // captured whole adds 16 + 1514 = 1530 bytes.
    bytes += 16 + std::min(captured, frame.size());
    ++frames;
  }
  std::uint64_t bytes = 24;  // file header
  std::uint64_t frames = 0;

 private:
  FrameWriter& inner_;
};

// A tracker that moves slowly along a path: the measured point drifts, so
// the values have realistic magnitudes and full-length fractions.
struct Track {
  // The methods leave t alone; whoever builds records advances it. Each coordinate takes one draw
  // from r for its noise of less than 0.001.
  double t = 0;
  double x(Random& r) const { return 2500.0 * std::cos(t) + 1e-3 * r.Unit(); }
  double y(Random& r) const { return -1800.0 * std::sin(0.7 * t) + 1e-3 * r.Unit(); }
  double z(Random& r) const { return 150.0 + 40.0 * std::sin(0.3 * t) + 1e-3 * r.Unit(); }
};

int MeasStatus(Random& r) { return r.Chance(0.97) ? 0 : r.Between(1, 4); }

// `track` and `time` belong to the caller and run on from message to message, so the records of
// one result continue where the last one stopped.
Bytes MultiMeasurement(Random& r, Track& track, int& time) {
  const int count = r.Between(1, 100);
  MessageBuilder m = MessageBuilder::Result(3, 0);
  m.I32(count).I32(r.Chance(0.9) ? 1 : 2).I32(0);
  m.F64(20.0 + r.Unit()).F64(1013.0 + r.Unit()).F64(40.0 + 5.0 * r.Unit());
  for (int k = 0; k < count; ++k) {
    track.t += 0.0005;
    time += 1;
    // `time` goes up by one per record and is sent as whole thousands and the rest: 12345 becomes
    // 12 and 345.
    m.I32(MeasStatus(r)).I32(time / 1000).I32(time % 1000);
    m.F64(track.x(r)).F64(track.y(r)).F64(track.z(r));
  }
  return m.Build();
}

// Reads the track where it stands without advancing it. In the Measurements mix it therefore
// repeats the path position of the latest streamed record, apart from the noise.
Bytes SingleMeasResult(Random& r, Track& track) {
  MessageBuilder m = MessageBuilder::Result(2, r.Chance(0.98) ? 0 : 701);
  m.I32(0).I32(0).F64(track.x(r)).F64(track.y(r)).F64(track.z(r));
  for (int i = 0; i < 4; ++i) m.F64(1e-5 * (1.0 + r.Unit()));  // standard deviations
  for (int i = 0; i < 3; ++i) m.F64(1e-5 * (r.Unit() - 0.5));  // position errors
  for (int i = 0; i < 4; ++i) m.F64(1e-5 * (1.0 + r.Unit()));  // a-priori accuracy
  m.F64(20.0 + r.Unit()).F64(1013.0 + r.Unit()).F64(40.0 + 5.0 * r.Unit());
  return m.Build();
}

Bytes ReflectorPosition(Random& r, Track& track) {
  return MessageBuilder::Result(7, 0).F64(track.x(r)).F64(track.y(r)).F64(track.z(r)).Build();
}

Bytes ProbeContinuousResult(Random& r, Track& track, int& time) {
  const int count = r.Between(1, 20);
  MessageBuilder m = MessageBuilder::Result(5, 0);
  m.I32(count).I32(3).I32(0);
  m.I32(r.Between(1, 8)).I32(r.Between(0, 4)).I32(r.Between(0, 2)).I32(r.Between(1, 4)).I32(0);
  m.F64(20.0 + r.Unit()).F64(1013.0 + r.Unit()).F64(40.0 + 5.0 * r.Unit());
  for (int k = 0; k < count; ++k) {
    track.t += 0.0005;
    time += 1;
    m.I32(MeasStatus(r)).I32(r.Between(0, 2)).I32(r.Chance(0.5) ? 0x10000 : 0);
    m.I32(time / 1000).I32(time % 1000);
    m.F64(track.x(r)).F64(track.y(r)).F64(track.z(r));
    for (int i = 0; i < 3; ++i) m.F64(1e-5 * (1.0 + r.Unit()));  // std dev of the position
    m.F64(2e-5 * (1.0 + r.Unit()));
    for (int i = 0; i < 3; ++i) m.F64(1e-11 * (r.Unit() - 0.5));  // covariances
    // The same angle feeds the first and last quaternion terms, as cos(a/2) and sin(a/2), and the
    // third rotation angle below, so the two forms agree on it.
    const double a = track.t;
    m.F64(std::cos(a / 2)).F64(0.01 * r.Unit()).F64(0.01 * r.Unit()).F64(std::sin(a / 2));  // quaternion
    m.F64(0.5 * r.Unit()).F64(0.5 * r.Unit()).F64(a);                                      // rotation angles
    for (int i = 0; i < 3; ++i) m.F64(1e-4 * (1.0 + r.Unit()));
    m.F64(2e-4 * (1.0 + r.Unit()));
    for (int i = 0; i < 3; ++i) m.F64(1e-9 * (r.Unit() - 0.5));
  }
  return m.Build();
}

Bytes StatusChange(Random& r) {
  static constexpr int kEvents[] = {1, 2, 6, 17, 26, 27, 151, 999};
  // The upper bound is the last index of kEvents and has to follow when the list changes length.
  return MessageBuilder::OfType(8).I32(kEvents[r.Between(0, 7)]).Build();
}

// One command of the client with the server's answer.
struct Exchange {
  Bytes command;
  Bytes answer;
};

// Picks one of six pairs with equal odds; `default` is the sixth, drawn as 5. Both halves of a
// pair carry the same command number.
Exchange CommandAndAnswer(Random& r) {
  switch (r.Between(0, 5)) {
    case 0:
      return {MessageBuilder::Command(1).Build(),  // GetSystemStatus
              MessageBuilder::Answer(1, 0)
                  .I32(0).I32(5).I32(3).I32(2).I32(2).I32(1).I32(15).I32(2).I32(0).I32(391107)
                  .Build()};
    case 1:
      return {MessageBuilder::Command(21).Build(),  // GetEnvironmentParams
              MessageBuilder::Answer(21, 0).F64(20.0 + r.Unit()).F64(1013.0 + r.Unit()).F64(45.0).Build()};
    case 2:
      return {MessageBuilder::Command(49).Build(), MessageBuilder::Answer(49, 0).Build()};  // StartMeasurement
    case 3:
      return {MessageBuilder::Command(52).Build(), MessageBuilder::Answer(52, 0).Build()};  // StopMeasurement
    case 4:
      return {MessageBuilder::Command(24).I32(r.Between(0, 3)).Build(),  // SetMeasurementMode
              MessageBuilder::Answer(24, 0).Build()};
    default:
      return {MessageBuilder::Command(5).I32(1).I32(1).I32(0).I32(1).I32(0).Build(),  // SetUnits
              MessageBuilder::Answer(5, 0).Build()};
  }
}

// The server side of the connection: messages queue up as the server's
// socket would hold them and leave in full segments; the client
// acknowledges every second segment, as delayed ACKs do.
class ServerStream {
 public:
  ServerStream(TcpSession& session, StreamFigures& figures) : session_(session), figures_(figures) {}

  // Queues a message; it leaves now, or together with what follows.
  void Queue(const Bytes& message, bool push) {
    // The range is taken before sent_ moves on, so the messages lie end to end: sizes 40 and 60
    // give [0, 40) and [40, 100). UntouchedByType relies on this ascending order.
    figures_.server_messages.emplace_back(sent_, sent_ + message.size());
    // The data type is read back from bytes 4 to 7, lowest byte first, so a message needs at least
    // 8 bytes. The top byte is widened to unsigned before its shift, which keeps it out of an
    // int's sign bit.
    figures_.server_types.push_back(static_cast<std::int32_t>(message[4] | (message[5] << 8) | (message[6] << 16) |
                                                              (static_cast<std::uint32_t>(message[7]) << 24)));
    sent_ += message.size();
    pending_.insert(pending_.end(), message.begin(), message.end());
    // Without a push, messages pile up until 4 * 1448 = 5792 bytes are waiting, which lets one
    // segment hold the end of one message and the start of another.
    if (push || pending_.size() >= 4 * kSegment) Push();
  }
  void Push() {
    // Sends everything, a short last segment included: 3000 bytes leave as 1448, 1448 and 104. The
    // client acknowledges after the second, and the third stays counted in unacked_ for the next
    // Push.
    for (std::size_t at = 0; at < pending_.size(); at += kSegment) {
      const std::size_t n = std::min(kSegment, pending_.size() - at);
      session_.ServerSends(std::span<const std::uint8_t>(pending_).subspan(at, n), kSegment);
      if (++unacked_ >= 2) Ack();
    }
    pending_.clear();
  }
  void Ack() {
    session_.ClientAcks();
    unacked_ = 0;
  }

 private:
  TcpSession& session_;
  StreamFigures& figures_;
  Bytes pending_;
  std::uint64_t sent_ = 0;  // bytes of the server's stream queued so far
  int unacked_ = 0;
};

}  // namespace

// With `messages` set, `size` plays no part. An exchange counts as two messages, so the total can
// end one above the request: at 4 of 5, an exchange makes it 6.
StreamFigures WriteMeasurementStream(FrameWriter& out, std::uint64_t size, std::uint64_t seed,
                                     std::uint64_t messages, StreamMix mix) {
  StreamFigures figures;
  CountingWriter writer(out);
  Random r(seed);
  TcpSession session(writer, {{192, 168, 10, 20}, 50123}, {{192, 168, 10, 5}, 700}, 1765962000);
  session.SetOptions(TimestampOptions());
  session.Handshake();
  ServerStream server(session, figures);
  Track track;
  int time = 0;
  std::uint64_t count = 0;
  // writer.bytes knows only what was written, while up to 5791 bytes may still wait in the
  // ServerStream. The reserve is 8 * 1548 = 12384 bytes, so a size of 1,000,000 ends the loop once
  // 987,616 are reached.
  const auto more = [&] {
    if (messages != 0) return count < messages;
    // Leave room for the closing handshake and the last queued bytes.
    return writer.bytes + 8 * (kSegment + 100) < size;
  };
  // One draw decides both whether an exchange happens and which message is sent, so the first
  // kind's share is its threshold less this value: in the Small mix 10% exchanges, 40% single
  // results, 42% reflector positions and 8% status changes.
  const double exchanges = mix == StreamMix::Small ? 0.1 : 0.004;
  while (more()) {
    const double pick = r.Unit();
    if (pick < exchanges) {
      // The client asks; everything queued leaves first, then the answer.
      server.Push();
      const Exchange e = CommandAndAnswer(r);
      session.ClientSends(e.command, kSegment);
      ++figures.client_messages;
      server.Queue(e.answer, true);
      count += 2;
      continue;
    }
    if (mix == StreamMix::Small) {
      // Single results and reflector positions, now and then a status change.
      track.t += 0.0005;
      if (pick < 0.5) server.Queue(SingleMeasResult(r, track), r.Chance(0.1));
      else if (pick < 0.92) server.Queue(ReflectorPosition(r, track), r.Chance(0.1));
      else server.Queue(StatusChange(r), r.Chance(0.3));
      ++count;
      continue;
    }
    if (pick < 0.75) server.Queue(MultiMeasurement(r, track, time), r.Chance(0.8));
    else if (pick < 0.88) server.Queue(SingleMeasResult(r, track), r.Chance(0.5));
    else if (pick < 0.96) server.Queue(ProbeContinuousResult(r, track, time), r.Chance(0.8));
    else server.Queue(StatusChange(r), r.Chance(0.3));
    ++count;
  }
  // The remaining bytes and their ACK must go out before the session closes. The figures are read
  // after Close(), so that they include the closing frames.
  server.Push();
  server.Ack();
  session.Close();
  figures.frames = writer.frames;
  figures.messages = count;
  figures.bytes = writer.bytes;
  return figures;
}

namespace {

std::uint32_t Be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (static_cast<std::uint32_t>(b[at]) << 24) | (static_cast<std::uint32_t>(b[at + 1]) << 16) |
         (static_cast<std::uint32_t>(b[at + 2]) << 8) | b[at + 3];
}

// The TCP fields of a frame the capture builder wrote (Ethernet, IPv4).
struct Fields {
  bool tcp = false;
  std::uint16_t source_port = 0;
  std::uint32_t sequence = 0;
  std::uint32_t acknowledgement = 0;
  bool ack = false;
  std::size_t payload = 0;
};

// Leaves `tcp` false for what is not IPv4 with TCP or is too short; 54 is 14 + 20 + 20 bytes of
// the smallest headers. The second size check is needed because IP options move the TCP header
// back.
Fields Parse(std::span<const std::uint8_t> f) {
  Fields out;
  if (f.size() < 54 || f[12] != 0x08 || f[13] != 0x00 || f[23] != 6) return out;
  const std::size_t ip = static_cast<std::size_t>(f[14] & 0x0F) * 4;
  const std::size_t total = (static_cast<std::size_t>(f[16]) << 8) | f[17];
  const std::size_t tcp = 14 + ip;
  if (f.size() < tcp + 20) return out;
  const std::size_t header = static_cast<std::size_t>(f[tcp + 12] >> 4) * 4;
  out.tcp = true;
  out.source_port = static_cast<std::uint16_t>((f[tcp] << 8) | f[tcp + 1]);
  out.sequence = Be32(f, tcp + 4);
  out.acknowledgement = Be32(f, tcp + 8);
  out.ack = (f[tcp + 13] & 0x10) != 0;
  // Taken from the IP total length, not the frame size, so Ethernet padding is not mistaken for
  // data: 1500 - 20 - 32 = 1448. The comparison keeps the unsigned subtraction from wrapping.
  out.payload = total > ip + header ? total - ip - header : 0;
  return out;
}

}  // namespace

DisorderWriter::DisorderWriter(FrameWriter& inner, Options options)
    : inner_(inner), options_(options), loss_rng_(options.seed), move_rng_(options.seed) {}

void DisorderWriter::Write(std::int64_t seconds, std::int32_t microseconds, std::span<const std::uint8_t> frame,
                           std::size_t captured) {
  // Counts each incoming frame, removed and held ones too; `due` is measured on this count.
  const std::uint64_t index = ++index_;
  last_seconds_ = seconds;
  last_microseconds_ = microseconds;
  const Fields f = Parse(frame);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  if (f.tcp && f.source_port == options_.server_port && f.payload > 0) {
    // Set before the loss draw, so that offsets start at 0 even if the first data segment is
    // itself removed.
    if (!have_base_) {
      have_base_ = true;
      base_ = f.sequence;
    }
    // Subtracting in 32 bits carries over a sequence wrap: base 0xFFFFFF00 and sequence 0x100 give
    // 512.
    const std::uint64_t from = static_cast<std::uint32_t>(f.sequence - base_);
    if (options_.loss > 0 && unit(loss_rng_) < options_.loss) {
      removed_.emplace_back(from, from + f.payload);
      // A removed frame still advances the index, so held frames may be due at its place.
      Release(seconds, microseconds, false);
      return;
    }
    if (options_.moved > 0 && options_.frames > 0 && unit(move_rng_) < options_.moved) {
      // The frame is copied because it is written after this call has returned and the caller's
      // span may be gone.
      Held h{Bytes(frame.begin(), frame.end()), captured, f.sequence + static_cast<std::uint32_t>(f.payload),
             options_.past_ack, 0, order_++};
      // With `frames` = 3, a segment at index 10 gets a due index of 11, 12 or 13.
      if (!options_.past_ack) h.due = index + 1 + move_rng_() % static_cast<std::uint64_t>(options_.frames);
      held_.push_back(std::move(h));
      ++moved_segments_;
      Release(seconds, microseconds, false);
      return;
    }
  }
  if (f.tcp && f.source_port != options_.server_port && f.ack) {
    for (Held& h : held_)
      if (h.waiting_for_ack && static_cast<std::int32_t>(f.acknowledgement - h.end) >= 0) {
        h.waiting_for_ack = false;
        h.due = index + static_cast<std::uint64_t>(options_.frames);
      }
  }
  // The passing frame goes first, so a held one lands right behind the frame it was due at.
  inner_.Write(seconds, microseconds, frame, captured);
  Release(seconds, microseconds, false);
}

// Each pass writes the held frame with the lowest due index, then searches afresh, since erasing
// invalidates the iterators. With `all`, frames still waiting for an ACK have due 0 and go first.
void DisorderWriter::Release(std::int64_t seconds, std::int32_t microseconds, bool all) {
  for (;;) {
    auto next = held_.end();
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (!all && (it->waiting_for_ack || it->due > index_)) continue;
      if (next == held_.end() || std::make_pair(it->due, it->order) < std::make_pair(next->due, next->order))
        next = it;
    }
    if (next == held_.end()) return;
    inner_.Write(seconds, microseconds, next->frame, next->captured);
    held_.erase(next);
  }
}

// Call it after the last Write, or frames not yet due never reach `inner_`. A second call finds
// nothing held.
void DisorderWriter::Finish() {
  // At the time stamp of the last frame written.
  Release(last_seconds_, last_microseconds_, true);
}

// Client commands count in full, as DisorderWriter removes server segments only.
std::map<std::int32_t, std::uint64_t> UntouchedByType(const StreamFigures& figures,
                                                      std::vector<std::pair<std::uint64_t, std::uint64_t>> removed) {
  std::sort(removed.begin(), removed.end());
  std::map<std::int32_t, std::uint64_t> untouched;
  if (figures.client_messages > 0) untouched[0] = figures.client_messages;
  // One sweep over two ascending lists. `r` passes ranges that end at or before the message but
  // stays on one that overlaps, since it may touch several: [150, 350) spoils [100, 200), [200,
  // 300) and [300, 400). Ranges that merely meet do not overlap.
  std::size_t r = 0;
  for (std::size_t i = 0; i < figures.server_messages.size(); ++i) {
    const auto [from, to] = figures.server_messages[i];
    while (r < removed.size() && removed[r].second <= from) ++r;
    if (r < removed.size() && removed[r].first < to) continue;
    ++untouched[figures.server_types[i]];
  }
  return untouched;
}

std::uint64_t MessagesUntouched(const StreamFigures& figures,
                                std::vector<std::pair<std::uint64_t, std::uint64_t>> removed) {
  std::uint64_t all = 0;
  for (const auto& [type, count] : UntouchedByType(figures, std::move(removed))) all += count;
  return all;
}

}  // namespace kesto::builder
