#pragma once
// The Output of a run whose messages are rendered on several threads, with
// the same bytes out as one thread writes.
//
// The thread that reads, frames, reassembles and pairs (everything whose
// result depends on order) writes its lines and hands each message to
// Render() as before; both go into a batch, in order: the lines as text,
// the messages as their bytes. A full batch goes to the workers, which
// render its messages into a buffer of the batch's own; one writer thread
// takes the rendered batches in the order they were made and puts their
// text, colours and console lines into the StreamOutput, so that writing
// overlaps with rendering. A small run (less than one batch) is rendered
// by the reading thread itself when it flushes: no thread is started.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/stream_output.h"
#include "render/decode_context.h"
#include "render/output.h"

namespace kesto {

class ParallelOutput : public Output {
 public:
  // `workers` threads render (at least 1); `output` receives everything, in
  // order, from the writer thread (and from the caller's thread in Flush).
  ParallelOutput(StreamOutput& output, int workers);
  ~ParallelOutput() override;
  ParallelOutput(const ParallelOutput&) = delete;
  ParallelOutput& operator=(const ParallelOutput&) = delete;

  void SetColour(ConsoleColour colour) override;
  void Text(std::string_view text) override;
  void Console(std::string_view text) override;
  void Render(const PacketDecoder& decoder, const DecodeContext& context,
              std::span<const std::uint8_t> message) override;
  void RenderJsonLine(const PacketDecoder& decoder, const JsonLinePlace& place, std::string_view state,
                      std::uint64_t state_serial, std::span<const std::uint8_t> message) override;
  bool RendersLater() const override { return true; }

  // Everything given so far rendered and written, the StreamOutput flushed;
  // false when a console write failed.
  bool Flush();
  // Everything given so far is handed over to be rendered and written, and
  // the StreamOutput is flushed after it, without waiting for either: a
  // live capture goes on reading while its last pass is put out. (Before
  // the threads have started, as Flush.)
  void Push();
  // The StreamOutput's console error as the writer last saw it.
  int console_error() const { return console_error_.load(std::memory_order_relaxed); }

  // The threads, rendering batches since the start (for the tests).
  bool threads_started() const { return !workers_.empty(); }

  struct Batch;

 private:
  void Submit(bool flush_after = false);
  void StartThreads();
  void Work();
  void Write();
  std::unique_ptr<Batch> TakeFree();

  StreamOutput& output_;
  const int worker_count_;
  const bool colours_;
  std::size_t batch_pieces_;  // a batch is handed over at this many pieces
  std::unique_ptr<Batch> open_;  // being filled by the reading thread
  std::uint64_t next_sequence_ = 0;
  bool unflushed_ = false;  // a batch went out with no flush of the StreamOutput after it

  std::mutex mutex_;
  std::condition_variable work_ready_;   // a batch to render, or the end
  std::condition_variable rendered_;     // a batch was rendered, or the end
  std::condition_variable room_;         // a batch was written
  std::deque<Batch*> to_render_;         // in order, not yet taken by a worker
  std::deque<std::unique_ptr<Batch>> in_flight_;  // in order, from submission until written
  std::vector<std::unique_ptr<Batch>> free_;      // written, to be filled again
  bool stopping_ = false;
  bool writing_ = false;  // the writer is putting a batch out
  std::atomic<int> console_error_{0};
  std::vector<std::thread> workers_;
  std::thread writer_;
};

// The threads a run renders on when --threads is not given: the cores this
// process may run on, up to 8 (one thread reads: more do not pay).
int DefaultRenderThreads();

}  // namespace kesto
