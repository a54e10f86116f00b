#include "app/report_stage.h"

#include <cstdlib>
#include <cstring>

#include "platform/stop_signals.h"

namespace kesto {
namespace {

// A batch goes to the stage's thread at so many items or bytes of messages;
// at most so many are on their way, so that a report slower than the
// reading waits for it with bounded memory.
constexpr std::size_t kBatchItems = 512;
constexpr std::size_t kBatchBytes = 64 * 1024;
constexpr std::size_t kInFlight = 8;

}  // namespace

// What the report's side is told, copied: the contexts without their
// pointers, which point into the batch's own arrays again when it is
// replayed.
struct ReportStage::Batch {
  enum class Kind : std::uint8_t { Frame, Message, Event, Connection, Unanswered, Tick, Pause };
  struct Item {
    Kind kind = Kind::Message;
    MessageContext context;
    std::uint32_t begin = 0, end = 0;   // the message's (the frame's) bytes in `bytes`
    std::uint32_t first = 0, last = 0;  // its frames (a connection's waiting commands) in `numbers`
    std::uint32_t index = UINT32_MAX;   // in the array of its kind (a message: of its exchange)
  };
  std::vector<Item> items;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint64_t> numbers;
  // The pairings, without their session states: those are shared with the
  // conversation's thread, and a count taken and given back for every
  // message on two threads would move its cache line between them each
  // time. The batch holds each state once, and lends it to the pairing
  // while the report reads it.
  std::vector<Exchange> exchanges;
  std::vector<std::uint32_t> state_of;  // by exchange: in `states`, UINT32_MAX: none
  std::vector<std::shared_ptr<const SessionState>> states;
  std::vector<FrameHeader> headers;  // of the frames
  std::vector<StreamEvent> events;
  std::vector<ConnectionEvent> connections;
  std::vector<UnansweredCommand> commands;
  std::uint64_t frames[2][2] = {};  // by taken, cut

  bool empty() const { return items.empty() && frames[0][0] + frames[0][1] + frames[1][0] + frames[1][1] == 0; }
  bool full(std::size_t most_items) const { return items.size() >= most_items || bytes.size() >= kBatchBytes; }
  void Clear() {
    items.clear();
    bytes.clear();
    numbers.clear();
    exchanges.clear();
    state_of.clear();
    states.clear();  // lets go of the session states
    headers.clear();
    events.clear();
    connections.clear();
    commands.clear();
    for (auto& row : frames)
      for (std::uint64_t& count : row) count = 0;
  }
  Item& Add(Kind kind, const MessageContext& context, std::span<const std::uint64_t> numbers_of_it = {}) {
    Item& item = items.emplace_back();
    item.kind = kind;
    item.context = context;
    item.context.frames = {};
    item.context.exchange = nullptr;
    item.context.summary = nullptr;
    item.first = static_cast<std::uint32_t>(numbers.size());
    numbers.insert(numbers.end(), numbers_of_it.begin(), numbers_of_it.end());
    item.last = static_cast<std::uint32_t>(numbers.size());
    return item;
  }
  // The bytes of a message or a frame, kept for `item`.
  void KeepBytes(Item& item, std::span<const std::uint8_t> of_it) {
    item.begin = static_cast<std::uint32_t>(bytes.size());
    bytes.resize(bytes.size() + of_it.size());
    if (!of_it.empty()) std::memcpy(bytes.data() + item.begin, of_it.data(), of_it.size());
    item.end = static_cast<std::uint32_t>(bytes.size());
  }
  std::span<const std::uint8_t> BytesOf(const Item& item) const {
    return std::span(bytes).subspan(item.begin, item.end - item.begin);
  }
  template <typename T>
  static std::uint32_t Keep(std::vector<T>& of_kind, const T& value) {
    of_kind.push_back(value);
    return static_cast<std::uint32_t>(of_kind.size() - 1);
  }
  std::uint32_t KeepExchange(const Exchange& exchange) {
    static_assert(sizeof(Exchange) == 88, "every member of Exchange is copied here");
    Exchange& copy = exchanges.emplace_back();
    copy.role = exchange.role;
    copy.command_id = exchange.command_id;
    copy.stream = exchange.stream;
    copy.paired = exchange.paired;
    copy.request_frame = exchange.request_frame;
    copy.latency_us = exchange.latency_us;
    copy.guessed = exchange.guessed;
    copy.response_frame = exchange.response_frame;
    copy.response_latency_us = exchange.response_latency_us;
    copy.unanswered = exchange.unanswered;
    std::uint32_t state = UINT32_MAX;
    if (exchange.state != nullptr) {
      if (states.empty() || states.back() != exchange.state) states.push_back(exchange.state);
      state = static_cast<std::uint32_t>(states.size() - 1);
    }
    state_of.push_back(state);
    return static_cast<std::uint32_t>(exchanges.size() - 1);
  }
  std::span<const std::uint64_t> NumbersOf(const Item& item) const {
    return std::span(numbers).subspan(item.first, item.last - item.first);
  }
};

namespace {

std::size_t BatchItems() {
  // The tests make batches of a few items, so that the few messages of a
  // small capture cross to the thread, several batches at a time.
  if (const char* items = std::getenv("KESTO_RENDER_BATCH"); items != nullptr && std::atoi(items) > 0)
    return static_cast<std::size_t>(std::atoi(items));
  return kBatchItems;
}

}  // namespace

ReportStage::ReportStage(MessageSink& report, ConversationListener& report_listener, MessageSink& next,
                         ConversationListener& listener)
    : report_(&report), report_listener_(&report_listener), next_(&next), listener_(&listener), batch_items_(BatchItems()) {}

ReportStage::ReportStage(Intake& intake, Conversation& conversation)
    : intake_(&intake), conversation_(&conversation), batch_items_(BatchItems()) {}

ReportStage::~ReportStage() { Finish(); }

ReportStage::Batch& ReportStage::Open() {
  if (!open_) {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      open_ = std::move(free_.back());
      free_.pop_back();
    } else {
      open_ = std::make_unique<Batch>();
    }
  }
  return *open_;
}

// After an item: a full batch goes to the thread.
void ReportStage::Handed() {
  if (open_ && open_->full(batch_items_)) Submit();
}

void ReportStage::OnFrame(const FrameHeader& header, std::span<const std::uint8_t> frame) {
  Batch& batch = Open();
  Batch::Item& item = batch.Add(Batch::Kind::Frame, MessageContext{});
  item.index = Batch::Keep(batch.headers, header);
  batch.KeepBytes(item, frame);
  Handed();
}

void ReportStage::OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) {
  Batch& batch = Open();
  Batch::Item& item = batch.Add(Batch::Kind::Message, context, context.frames);
  batch.KeepBytes(item, message);
  if (context.exchange != nullptr) item.index = batch.KeepExchange(*context.exchange);
  next_->OnMessage(context, message);
  Handed();
}

void ReportStage::OnEvent(const MessageContext& context, const StreamEvent& event) {
  Batch& batch = Open();
  batch.Add(Batch::Kind::Event, context).index = Batch::Keep(batch.events, event);
  next_->OnEvent(context, event);
  Handed();
}

void ReportStage::OnConnection(const MessageContext& context, const ConnectionEvent& event) {
  Batch& batch = Open();
  batch.Add(Batch::Kind::Connection, context, event.waiting).index = Batch::Keep(batch.connections, event);
  batch.connections.back().waiting = {};
  next_->OnConnection(context, event);
  Handed();
}

void ReportStage::OnUnanswered(const MessageContext& context, const UnansweredCommand& command) {
  Batch& batch = Open();
  batch.Add(Batch::Kind::Unanswered, context).index = Batch::Keep(batch.commands, command);
  listener_->OnUnanswered(context, command);
  Handed();
}

void ReportStage::OnTick(const MessageContext& context) {
  Open().Add(Batch::Kind::Tick, context);
  Handed();
}

void ReportStage::OnPause() {
  Open().Add(Batch::Kind::Pause, MessageContext{});
  Handed();
}

void ReportStage::OnFrameCount(bool taken, bool cut, std::uint64_t frames) {
  Open().frames[taken ? 1 : 0][cut ? 1 : 0] += frames;
}

void ReportStage::Replay(Batch& batch) {
  for (const Batch::Item& item : batch.items) {
    MessageContext context = item.context;
    switch (item.kind) {
      case Batch::Kind::Frame:
        intake_->OnFrame(batch.headers[item.index], batch.BytesOf(item));
        break;
      case Batch::Kind::Message:
      {
        context.frames = batch.NumbersOf(item);
        Exchange* exchange = item.index != UINT32_MAX ? &batch.exchanges[item.index] : nullptr;
        const std::uint32_t state = exchange != nullptr ? batch.state_of[item.index] : UINT32_MAX;
        if (state != UINT32_MAX) exchange->state = std::move(batch.states[state]);
        context.exchange = exchange;
        report_->OnMessage(context, batch.BytesOf(item));
        if (state != UINT32_MAX) batch.states[state] = std::move(exchange->state);
        break;
      }
      case Batch::Kind::Event:
        report_->OnEvent(context, batch.events[item.index]);
        break;
      case Batch::Kind::Connection: {
        ConnectionEvent event = batch.connections[item.index];
        event.waiting = batch.NumbersOf(item);
        report_->OnConnection(context, event);
        break;
      }
      case Batch::Kind::Unanswered:
        report_listener_->OnUnanswered(context, batch.commands[item.index]);
        break;
      case Batch::Kind::Tick:
        conversation_->Tick(context);
        break;
      case Batch::Kind::Pause:
        conversation_->SettleGuesses();
        break;
    }
  }
  if (!count_) return;
  for (const bool taken : {false, true})
    for (const bool cut : {false, true})
      if (batch.frames[taken][cut] != 0) count_(taken, cut, batch.frames[taken][cut]);
}

void ReportStage::Submit() {
  if (!open_ || open_->empty()) return;
  if (!thread_.joinable()) {
    const SignalsLeftToThisThread signals;
    stopping_ = false;
    thread_ = std::thread([this] { Take(); });
  }
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return in_flight_ < kInFlight; });
  ++in_flight_;
  full_.push_back(std::move(open_));
  ready_.notify_one();
}

void ReportStage::Take() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return stopping_ || !full_.empty(); });
    if (full_.empty()) return;  // stopping, and everything taken
    std::unique_ptr<Batch> batch = std::move(full_.front());
    full_.pop_front();
    lock.unlock();
    Replay(*batch);
    batch->Clear();
    lock.lock();
    free_.push_back(std::move(batch));
    --in_flight_;
    room_.notify_one();
  }
}

void ReportStage::Finish() {
  if (thread_.joinable()) {
    Submit();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }
  // Less than a batch in all (or what came after the thread ended): handed
  // over here.
  if (open_) {
    Replay(*open_);
    open_->Clear();
  }
}

}  // namespace kesto
