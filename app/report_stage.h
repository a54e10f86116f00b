#pragma once
// The report's reading of a capture on threads of its own.
//
// A stage hands what one thread is given to another, in batches, in order.
// After a conversation, everything goes on at once to the display, and a
// copy of each message, stream event, connection event and unanswered
// command goes to the report builder (and the --stats counts the page
// shows) on the stage's thread. Before one, when only the report reads the
// pairing, the stage takes a copy of every frame read, with the ticks of
// the conversation's clock and the pauses of the input, for an intake and a
// conversation of the report's own on the stage's thread: the display then
// reads the capture as without the report. Both together make a pipeline
// of three threads. What the report's side is told is what it is told on
// one thread, in the same order: the page is the same byte for byte. A run
// that never fills a batch is handed over by the caller's thread at
// Finish: no thread is started.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "capture/intake.h"
#include "capture/message_sink.h"
#include "conversation/conversation.h"

namespace kesto {

class ReportStage : public MessageSink, public ConversationListener {
 public:
  // After a conversation: `report` and `report_listener` are called on the
  // stage's thread (or in Finish); `next` and `listener` on the caller's,
  // at once.
  ReportStage(MessageSink& report, ConversationListener& report_listener, MessageSink& next,
              ConversationListener& listener);
  // Before one: the frames go to `intake`, the ticks and pauses to
  // `conversation`, on the stage's thread.
  ReportStage(Intake& intake, Conversation& conversation);
  ~ReportStage() override;
  ReportStage(const ReportStage&) = delete;
  ReportStage& operator=(const ReportStage&) = delete;

  void OnSegment(const MessageContext& context, const TcpSegment& segment) override {
    next_->OnSegment(context, segment);
  }
  void OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) override;
  void OnEvent(const MessageContext& context, const StreamEvent& event) override;
  void OnConnection(const MessageContext& context, const ConnectionEvent& event) override;
  void OnUnanswered(const MessageContext& context, const UnansweredCommand& command) override;
  void OnSessionState(const MessageContext& context, std::uint64_t stream, const SessionState& state) override {
    listener_->OnSessionState(context, stream, state);
  }
  // A frame read from the capture (Intake::OnFrame).
  void OnFrame(const FrameHeader& header, std::span<const std::uint8_t> frame);
  // The conversation's clock passes `context.time` (Conversation::Tick).
  void OnTick(const MessageContext& context);
  // The input paused (Conversation::SettleGuesses).
  void OnPause();
  // Frames counted (`taken`: of a watched port; `cut`: shorter than on the
  // wire) on the report's side by `count`, called on the stage's thread
  // with how many of a kind came.
  using FrameCount = std::function<void(bool taken, bool cut, std::uint64_t frames)>;
  void CountFrames(FrameCount count) { count_ = std::move(count); }
  void OnFrameCount(bool taken, bool cut, std::uint64_t frames = 1);

  // Everything handed over so far has reached the report's side, and the
  // thread has ended.
  void Finish();

  struct Batch;

 private:
  Batch& Open();
  void Handed();
  void Submit();
  void Take();
  void Replay(Batch& batch);

  MessageSink* report_ = nullptr;
  ConversationListener* report_listener_ = nullptr;
  MessageSink* next_ = nullptr;
  ConversationListener* listener_ = nullptr;
  Intake* intake_ = nullptr;
  Conversation* conversation_ = nullptr;
  FrameCount count_;
  std::size_t batch_items_;
  std::unique_ptr<Batch> open_;

  std::mutex mutex_;
  std::condition_variable ready_;  // a batch to take, or the end
  std::condition_variable room_;   // a batch was taken back
  std::deque<std::unique_ptr<Batch>> full_;
  std::vector<std::unique_ptr<Batch>> free_;
  std::size_t in_flight_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kesto
