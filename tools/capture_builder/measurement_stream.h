#pragma once
// The realistic measurement stream of kesto-make-stream, as a library for
// the tools and the tests: a client connected to the tracker server, which
// streams multi-measurement results (1 to 100 records each), single
// results, probe continuous results and status changes, while the client now
// and then sends a command and gets its answer. TCP segments of at most 1448
// bytes with 32-byte headers (timestamp options), and the receiver's pure
// ACKs, as a Linux peer on Ethernet sends them. Segments do not start on
// message boundaries.
//
// A DisorderWriter between the stream and the file removes or moves some of
// the server's segments, as a lossy capture or one written by several
// queues records them, and keeps count of what that costs.
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "capture_builder/capture_builder.h"

namespace kesto::builder {

// What a capture of the stream holds.
struct StreamFigures {
  std::uint64_t frames = 0;
  std::uint64_t messages = 0;  // both directions
  std::uint64_t bytes = 0;     // of the pcap file, headers included
  // The server's messages, as ranges of its byte stream [from, to), and
  // their data types.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> server_messages;
  std::vector<std::int32_t> server_types;
  std::uint64_t client_messages = 0;  // commands (data type 0)
};

// What the server streams: mostly multi-measurement results of 1 to 100
// records (about 600,000 messages to the gigabyte), or small messages only:
// single results, status changes and a command with its answer every few
// messages (about 10 million to the gigabyte).
enum class StreamMix { Measurements, Small };

// Writes the stream until the file would exceed `size` bytes or, when
// `messages` is not 0, until that many messages were sent. The same
// arguments always give the same frames.
StreamFigures WriteMeasurementStream(FrameWriter& out, std::uint64_t size, std::uint64_t seed,
                                     std::uint64_t messages = 0, StreamMix mix = StreamMix::Measurements);

// Passes frames on to `inner`, removing or moving some of the segments that
// carry the server's data (those from `server_port`). Each such segment is
// removed with probability `loss`; each one kept is moved with probability
// `moved`: by 1 to `frames` frames later (uniformly), or, with `past_ack`,
// to `frames` frames after the first frame that acknowledges all of it. The
// frames keep the time stamps of the places they are written at.
class DisorderWriter : public FrameWriter {
 public:
  struct Options {
    double loss = 0;
    double moved = 0;
    int frames = 0;
    bool past_ack = false;
    std::uint64_t seed = 1;
    std::uint16_t server_port = 700;
  };
  DisorderWriter(FrameWriter& inner, Options options);
  void Write(std::int64_t seconds, std::int32_t microseconds, std::span<const std::uint8_t> frame,
             std::size_t captured = SIZE_MAX) override;
  // Writes the frames still held back.
  void Finish();

  // The server's byte ranges [from, to) of the removed segments, counted
  // from its first data byte.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& removed() const { return removed_; }
  std::uint64_t moved_segments() const { return moved_segments_; }

 private:
  struct Held {
    Bytes frame;
    std::size_t captured;
    std::uint32_t end;           // the sequence number after its last byte
    bool waiting_for_ack;        // past_ack: its due frame is not known yet
    std::uint64_t due;           // written right after the frame of this index
    std::uint64_t order;         // ties: in the order they came
  };
  void Release(std::int64_t seconds, std::int32_t microseconds, bool all);

  FrameWriter& inner_;
  Options options_;
  // Removal and moving draw from engines of their own, so that one seed
  // removes the same segments whether or not others are moved as well: loss
  // with reordering costs what the same loss alone costs, when nothing is
  // lost to the reordering.
  std::mt19937_64 loss_rng_;
  std::mt19937_64 move_rng_;
  std::uint64_t index_ = 0;
  std::uint64_t order_ = 0;
  bool have_base_ = false;
  std::uint32_t base_ = 0;  // the server's first data sequence number
  std::vector<Held> held_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> removed_;
  std::uint64_t moved_segments_ = 0;
  std::int64_t last_seconds_ = 0;
  std::int32_t last_microseconds_ = 0;
};

// The messages that overlap none of the removed byte ranges (all of the
// client's, and the server's that do), by data type.
std::map<std::int32_t, std::uint64_t> UntouchedByType(const StreamFigures& figures,
                                                      std::vector<std::pair<std::uint64_t, std::uint64_t>> removed);
// ... and in all.
std::uint64_t MessagesUntouched(const StreamFigures& figures,
                                std::vector<std::pair<std::uint64_t, std::uint64_t>> removed);

}  // namespace kesto::builder
