#include "app/parallel_output.h"

#include "platform/stop_signals.h"
#include "render/json_sink.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <type_traits>
#include <sched.h>

namespace kesto {
namespace {

// A batch goes to the workers when it holds this many bytes (the lines and
// the messages) or this many pieces: large enough that handing it over
// costs nothing beside its rendering, small enough to stay in the cache.
constexpr std::size_t kBatchBytes = 256 * 1024;
constexpr std::size_t kBatchPieces = 4096;

}  // namespace

// A piece of what the reading thread gave, in order.
struct Piece {
  enum class Kind : std::uint8_t { Colour, Text, Console, Message, JsonLine };
  Kind kind = Kind::Text;
  ConsoleColour colour = ConsoleColour::LightGreen;
  std::uint32_t begin = 0;  // Text, Console, Message, JsonLine: the bytes in Batch::bytes
  std::uint32_t end = 0;
  std::uint32_t place = 0;        // JsonLine: its JsonLinePlace in Batch::bytes
  std::uint32_t state_begin = 0;  // JsonLine: its state's text in Batch::bytes (kept once
  std::uint32_t state_end = 0;    // for the lines of a batch measured in the same state)
  const PacketDecoder* decoder = nullptr;  // Message, JsonLine
  DecodeContext context;                   // Message
};

// The bytes the reading thread keeps for a batch: appended with one bound
// check and a copy, never initialised first; the memory stays with the
// batch when it is cleared, so a recycled batch fills without allocating.
class BatchBytes {
 public:
  std::size_t size() const { return size_; }
  const char* data() const { return data_.get(); }
  void clear() { size_ = 0; }
  // Room for `size` more bytes at the end, and where it starts.
  std::uint32_t Extend(std::size_t size) {
    if (capacity_ - size_ < size) Grow(size);
    const auto at = static_cast<std::uint32_t>(size_);
    size_ += size;
    return at;
  }
  char* at(std::uint32_t offset) { return data_.get() + offset; }

 private:
  void Grow(std::size_t size) {
    const std::size_t capacity = std::max({capacity_ * 2, size_ + size, kBatchBytes + kBatchBytes / 4});
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A piece of the rendered text: a colour, or the text up to `end` since the
// previous piece, written as sink text or as console lines.
struct Written {
  enum class Kind : std::uint8_t { Colour, Text, Console };
  Kind kind = Kind::Text;
  ConsoleColour colour = ConsoleColour::LightGreen;
  std::size_t end = 0;
};

struct ParallelOutput::Batch {
  std::uint64_t sequence = 0;
  std::vector<Piece> pieces;
  BatchBytes bytes;
  // The session state whose text the batch holds last, by its serial.
  bool has_state = false;
  std::uint64_t state_serial = 0;
  std::uint32_t state_begin = 0;
  std::uint32_t state_end = 0;
  bool rendered = false;
  bool flush_after = false;  // the StreamOutput is flushed once the batch is written
  // What the batch renders to: the text, and where its colours and console
  // lines fall in it.
  TextBuffer text;
  std::vector<Written> written;

  bool full(std::size_t most_pieces) const { return bytes.size() >= kBatchBytes || pieces.size() >= most_pieces; }
  bool empty() const { return pieces.empty(); }
  void Clear() {
    pieces.clear();
    bytes.clear();
    has_state = false;
    rendered = false;
    flush_after = false;
    text.clear();
    written.clear();
  }
  std::uint32_t Keep(const void* data, std::size_t size) {
    const std::uint32_t at = bytes.Extend(size);
    if (size > 0) std::memcpy(bytes.at(at), data, size);
    return at;
  }
};

namespace {

// The Output a batch's messages are rendered into, on a worker: the text
// goes straight into the batch's buffer.
class BatchRenderer : public Output {
 public:
  BatchRenderer(ParallelOutput::Batch& batch, bool colours) : batch_(batch), colours_(colours) {}

  void SetColour(ConsoleColour colour) override {
    if (!colours_) return;
    Close(Written::Kind::Text);
    batch_.written.push_back(Written{Written::Kind::Colour, colour, batch_.text.size()});
  }
  void Text(std::string_view text) override { Append(batch_.text, text); }
  void Console(std::string_view text) override {
    Close(Written::Kind::Text);
    Append(batch_.text, text);
    Close(Written::Kind::Console);
  }
  TextBuffer* SinkBuffer() override { return &batch_.text; }

  void Render(ParallelOutput::Batch& batch) {
    for (const Piece& piece : batch.pieces) {
      switch (piece.kind) {
        case Piece::Kind::Colour: SetColour(piece.colour); break;
        case Piece::Kind::Text: Text(std::string_view(batch.bytes.data() + piece.begin, piece.end - piece.begin)); break;
        case Piece::Kind::Console:
          Console(std::string_view(batch.bytes.data() + piece.begin, piece.end - piece.begin));
          break;
        case Piece::Kind::Message:
          RenderMessage(*piece.decoder, piece.context, Bytes(batch, piece.begin, piece.end), *this);
          break;
        case Piece::Kind::JsonLine: {
          JsonLinePlace place;
          std::memcpy(&place, batch.bytes.data() + piece.place, sizeof place);
          AppendMessageLine(batch_.text, start_, piece.decoder->registry(), place,
                            std::string_view(batch.bytes.data() + piece.state_begin, piece.state_end - piece.state_begin),
                            Bytes(batch, piece.begin, piece.end));
          break;
        }
      }
    }
    Close(Written::Kind::Text);
  }

 private:
  // The text since the previous piece becomes a piece of `kind`.
  void Close(Written::Kind kind) {
    const std::size_t start = batch_.written.empty() ? 0 : batch_.written.back().end;
    if (batch_.text.size() > start) batch_.written.push_back(Written{kind, ConsoleColour::LightGreen, batch_.text.size()});
  }

  static std::span<const std::uint8_t> Bytes(const ParallelOutput::Batch& batch, std::uint32_t begin, std::uint32_t end) {
    return {reinterpret_cast<const std::uint8_t*>(batch.bytes.data()) + begin, end - begin};
  }

  ParallelOutput::Batch& batch_;
  bool colours_;
  JsonLineStart start_;  // its caches live as long as the batch's rendering
};

// Puts a rendered batch into the output, in order.
void WriteBatch(const ParallelOutput::Batch& batch, StreamOutput& output) {
  std::size_t at = 0;
  for (const Written& piece : batch.written) {
    const std::string_view text(batch.text.data() + at, piece.end - at);
    switch (piece.kind) {
      case Written::Kind::Colour: output.SetColour(piece.colour); break;
      case Written::Kind::Console: output.Console(text); break;
      case Written::Kind::Text: output.Text(text); break;
    }
    at = piece.end;
  }
}

}  // namespace

ParallelOutput::ParallelOutput(StreamOutput& output, int workers)
    : output_(output),
      worker_count_(std::max(1, workers)),
      colours_(output.colours()),
      batch_pieces_(kBatchPieces),
      open_(std::make_unique<Batch>()) {
  // The tests make batches of a few pieces, so that the few messages of a
  // small capture go through every thread, several batches at a time.
  if (const char* pieces = std::getenv("KESTO_RENDER_BATCH"); pieces != nullptr && std::atoi(pieces) > 0)
    batch_pieces_ = static_cast<std::size_t>(std::atoi(pieces));
}

ParallelOutput::~ParallelOutput() {
  Flush();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  rendered_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  if (writer_.joinable()) writer_.join();
}

std::unique_ptr<ParallelOutput::Batch> ParallelOutput::TakeFree() {
  std::lock_guard lock(mutex_);
  if (free_.empty()) return std::make_unique<Batch>();
  std::unique_ptr<Batch> batch = std::move(free_.back());
  free_.pop_back();
  return batch;
}

void ParallelOutput::SetColour(ConsoleColour colour) {
  if (!colours_) return;
  Piece piece;
  piece.kind = Piece::Kind::Colour;
  piece.colour = colour;
  open_->pieces.push_back(piece);
}

void ParallelOutput::Text(std::string_view text) {
  Batch& batch = *open_;
  // Text after text is one piece.
  if (!batch.pieces.empty() && batch.pieces.back().kind == Piece::Kind::Text &&
      batch.pieces.back().end == batch.bytes.size()) {
    batch.Keep(text.data(), text.size());
    batch.pieces.back().end = static_cast<std::uint32_t>(batch.bytes.size());
  } else {
    Piece piece;
    piece.kind = Piece::Kind::Text;
    piece.begin = batch.Keep(text.data(), text.size());
    piece.end = static_cast<std::uint32_t>(batch.bytes.size());
    batch.pieces.push_back(piece);
  }
  if (batch.full(batch_pieces_)) Submit();
}

void ParallelOutput::Console(std::string_view text) {
  Piece piece;
  piece.kind = Piece::Kind::Console;
  piece.begin = open_->Keep(text.data(), text.size());
  piece.end = static_cast<std::uint32_t>(open_->bytes.size());
  open_->pieces.push_back(piece);
  if (open_->full(batch_pieces_)) Submit();
}

void ParallelOutput::Render(const PacketDecoder& decoder, const DecodeContext& context,
                            std::span<const std::uint8_t> message) {
  Piece piece;
  piece.kind = Piece::Kind::Message;
  piece.decoder = &decoder;
  piece.context = context;
  piece.begin = open_->Keep(message.data(), message.size());
  piece.end = static_cast<std::uint32_t>(open_->bytes.size());
  open_->pieces.push_back(piece);
  if (open_->full(batch_pieces_)) Submit();
}

void ParallelOutput::RenderJsonLine(const PacketDecoder& decoder, const JsonLinePlace& place, std::string_view state,
                                    std::uint64_t state_serial, std::span<const std::uint8_t> message) {
  static_assert(std::is_trivially_copyable_v<JsonLinePlace>);
  Batch& batch = *open_;
  Piece piece;
  piece.kind = Piece::Kind::JsonLine;
  piece.decoder = &decoder;
  // The state's text is kept once for the lines of the batch measured in
  // it (a state lasts for many results).
  const bool new_state = !state.empty() && !(batch.has_state && batch.state_serial == state_serial);
  piece.place = batch.bytes.Extend(sizeof place + (new_state ? state.size() : 0) + message.size());
  char* to = batch.bytes.at(piece.place);
  std::memcpy(to, &place, sizeof place);
  to += sizeof place;
  if (new_state) {
    batch.has_state = true;
    batch.state_serial = state_serial;
    batch.state_begin = piece.place + static_cast<std::uint32_t>(sizeof place);
    batch.state_end = batch.state_begin + static_cast<std::uint32_t>(state.size());
    std::memcpy(to, state.data(), state.size());
    to += state.size();
  }
  if (!state.empty()) {
    piece.state_begin = batch.state_begin;
    piece.state_end = batch.state_end;
  }
  piece.begin = static_cast<std::uint32_t>(to - batch.bytes.at(0));
  piece.end = piece.begin + static_cast<std::uint32_t>(message.size());
  if (!message.empty()) std::memcpy(to, message.data(), message.size());
  batch.pieces.push_back(piece);
  if (batch.full(batch_pieces_)) Submit();
}

void ParallelOutput::StartThreads() {
  const SignalsLeftToThisThread signals;
  for (int i = 0; i < worker_count_; ++i) workers_.emplace_back([this] { Work(); });
  writer_ = std::thread([this] { Write(); });
}

void ParallelOutput::Submit(bool flush_after) {
  if (open_->empty() && !flush_after) return;
  if (workers_.empty()) StartThreads();
  std::unique_ptr<Batch> batch = std::move(open_);
  batch->sequence = next_sequence_++;
  batch->flush_after = flush_after;
  unflushed_ = !flush_after;
  {
    std::unique_lock lock(mutex_);
    // Memory stays bounded: a batch for each worker and two more (one
    // being written, one waiting for it) are in flight at most.
    const std::size_t most = static_cast<std::size_t>(worker_count_) + 2;
    room_.wait(lock, [&] { return in_flight_.size() < most; });
    to_render_.push_back(batch.get());
    in_flight_.push_back(std::move(batch));
  }
  work_ready_.notify_one();
  open_ = TakeFree();
}

void ParallelOutput::Work() {
  for (;;) {
    Batch* batch = nullptr;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return stopping_ || !to_render_.empty(); });
      if (to_render_.empty()) return;
      batch = to_render_.front();
      to_render_.pop_front();
    }
    BatchRenderer renderer(*batch, colours_);
    renderer.Render(*batch);
    {
      std::lock_guard lock(mutex_);
      batch->rendered = true;
    }
    rendered_.notify_all();
  }
}

void ParallelOutput::Write() {
  for (;;) {
    Batch* batch = nullptr;
    {
      std::unique_lock lock(mutex_);
      rendered_.wait(lock, [&] { return (stopping_ && in_flight_.empty()) || (!in_flight_.empty() && in_flight_.front()->rendered); });
      if (in_flight_.empty()) return;
      batch = in_flight_.front().get();
      writing_ = true;
    }
    WriteBatch(*batch, output_);
    if (batch->flush_after) output_.Flush();
    console_error_.store(output_.console_error(), std::memory_order_relaxed);
    {
      std::lock_guard lock(mutex_);
      std::unique_ptr<Batch> done = std::move(in_flight_.front());
      in_flight_.pop_front();
      done->Clear();
      free_.push_back(std::move(done));
      writing_ = false;
    }
    room_.notify_all();
  }
}

bool ParallelOutput::Flush() {
  if (workers_.empty()) {
    // Nothing was handed over yet: this thread renders and writes.
    if (!open_->empty()) {
      BatchRenderer renderer(*open_, colours_);
      renderer.Render(*open_);
      WriteBatch(*open_, output_);
      open_->Clear();
    }
  } else {
    Submit();
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return in_flight_.empty() && !writing_; });
  }
  const bool ok = output_.Flush();
  console_error_.store(output_.console_error(), std::memory_order_relaxed);
  return ok;
}

void ParallelOutput::Push() {
  if (workers_.empty()) {
    Flush();
    return;
  }
  if (open_->empty() && !unflushed_) return;
  Submit(true);
}

int DefaultRenderThreads() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  int cores = 0;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) cores = CPU_COUNT(&cpus);
  if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, 8);
}

}  // namespace kesto
