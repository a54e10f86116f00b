#include "app/decoding.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "app/error_message.h"
#include "app/version.h"
#include "platform/error_output.h"
#include "platform/stop_signals.h"
#include "platform/output_file.h"
#include "platform/pipe_size.h"

namespace kesto {
namespace {

// The capacity standard output gets when it is a pipe of the default size.
constexpr int kStandardOutputPipe = 1 << 20;

DisplayOptions DisplayFrom(const CommandLine& options) {
  DisplayOptions display;
  for (const std::string& only : options.only) {
    std::string ignored;  // checked when the command line was read
    display.only.Add(only, ignored);
  }
  display.only.SetAnswerTimeout(options.answer_timeout_us);
  display.count = options.count;
  display.frame_info = options.frame_info;
  display.hex = options.hex;
  display.unknown_hex = options.unknown_hex;
  display.print = options.write_file.empty() || options.print;
  display.report_unanswered = options.format == OutputFormat::Json || options.frame_info || options.conversation;
  display.connections = options.format == OutputFormat::Json || options.conversation;
  display.session_state = options.format == OutputFormat::Text && options.conversation;
  return display;
}

// JSON writes on every command the frame of its answer: the output is kept
// back until each command's answer has come (or it waited too long).
// So does --only unanswered, to know which commands to show.
// With the fates known from a first pass, nothing is kept back for them.
ConversationOptions ConversationFrom(const CommandLine& options, const DisplayOptions& display, CaptureMode mode,
                                     Fates* fates) {
  ConversationOptions conversation;
  conversation.release_overdue = mode == CaptureMode::Live;
  conversation.hold = fates == nullptr && (options.format == OutputFormat::Json || display.only.NeedsAnswers());
  conversation.answer_timeout = options.answer_timeout_us;
  conversation.fates = fates;
  return conversation;
}

// How often (capture time) the frames let the conversation's clock pass.
constexpr std::int64_t kTickEvery = 1000;


// The capture's clock passes before the frame is decoded: a command that has
// waited the answer timeout by now is reported before an answer in this
// frame is paired with it (to the millisecond). Both passes over a file
// keep the same clock; `tick` passes it on to the conversation.
template <typename Tick>
void TickBefore(const FrameHeader& header, std::uint64_t frame, std::int64_t answer_timeout, std::int64_t& last_tick,
                Tick&& tick) {
  const std::int64_t time = Microseconds(header);
  if (answer_timeout <= 0 || time < last_tick + kTickEvery) return;
  last_tick = time;
  MessageContext context;
  context.time = header;
  context.frame_number = frame;
  tick(context);
}

// Whether the display reads what the conversation works out (pairs,
// latency, connection lives, unanswered commands, session state): JSON,
// --frame-info, --conversation, and --only (its selections may ask for
// answers). The plain text reads none of it.
bool DisplayReadsConversation(const CommandLine& options) {
  return options.format == OutputFormat::Json || options.frame_info || options.conversation || !options.only.empty();
}

// The threads the report is made on: with more than one, it reads the
// conversation on a thread of its own while the reading goes on, and the
// page's parts are rendered on that many.
int ReportThreads(const CommandLine& options) {
  if (options.report_file.empty()) return 1;
  return options.threads > 0 ? options.threads : DefaultRenderThreads();
}

// A file whose display reads no pairing, on more than one thread: the
// report's conversation pairs on a thread of its own (a live capture keeps
// its conversation on the reading thread, whose clock it follows; -c and
// --stats-interval stop or write the counts while the capture is read).
bool ReportPairs(const CommandLine& options, CaptureMode mode) {
  return ReportThreads(options) > 1 && mode == CaptureMode::FromDump && !DisplayReadsConversation(options) &&
         options.count == 0 && options.stats_interval_us == 0;
}

// The --stats counts are taken on the report's thread when nothing reads
// them before the end.
bool CountsOnReportThread(const CommandLine& options, CaptureMode mode) {
  return ReportPairs(options, mode) || (ReportThreads(options) > 1 && !options.stats &&
                                        options.stats_interval_us == 0 && options.count == 0);
}

// Whether the conversation stands between the intake and the display, on
// the reading thread: when the display, the statistics or the report read
// it there. The plain text reads none of it: there the intake feeds the
// display itself, and a frame costs no pairing.
bool PairsOnReadingThread(const CommandLine& options, CaptureMode mode) {
  if (DisplayReadsConversation(options)) return true;
  if (ReportPairs(options, mode)) return false;
  return options.stats || !options.report_file.empty();
}

DisplayOptions Counting() {
  DisplayOptions counting;
  counting.print = false;
  return counting;
}

// The threads the messages are rendered on. Without the values of the
// results the text of a message is a line or two, cheaper to render than
// to hand over: one thread does all.
int RenderThreads(const CommandLine& options) {
  if (options.threads > 0) return options.threads;
  if (options.format == OutputFormat::Text && !options.display.show_measurements) return 1;
  return DefaultRenderThreads();
}

AnalyzerSettings ModeSettings(const CommandLine& options, CaptureMode mode) {
  AnalyzerSettings settings = SettingsFrom(options);
  settings.mode = mode;
  return settings;
}

}  // namespace

void ReportOutputError(int cause) {
  Tell(std::string("cannot write to standard output: ") + (cause > 0 ? std::strerror(cause) : "write error"));
}

bool Decoding::WritesFates(const CommandLine& options) {
  return options.format == OutputFormat::Json || DisplayFrom(options).only.NeedsAnswers();
}

namespace {

// How many frames the first pass reads between two publications of what
// it knows for good: a hand-over that costs nothing per frame.
constexpr std::uint64_t kPublishEvery = 256;

}  // namespace

bool Decoding::RecordFates(const CommandLine& options, PcapSource& source, Fates& fates,
                           const std::function<bool()>& stop) {
  const AnalyzerSettings settings = ModeSettings(options, CaptureMode::FromDump);
  DiscardingSink discarded;  // the first pass's output: nothing
  // As the writing pass will pair, keeping back only what it keeps back.
  ConversationOptions pairing = ConversationFrom(options, DisplayFrom(options), CaptureMode::FromDump, &fates);
  pairing.fates = nullptr;
  pairing.record = &fates;
  pairing.output_unused = true;
  Conversation conversation(Registry::Get(), discarded, &discarded, pairing);
  Intake intake(conversation, settings, source.link_type(), WatchedPorts(options), Registry::Get().framing());
  FrameHeader header;
  std::span<const std::uint8_t> frame;
  std::uint64_t frames = 0;
  std::int64_t last_tick = INT64_MIN / 2;
  while (!stop() && source.ReadNext(header, frame) == PcapSource::Next::Frame) {
    TickBefore(header, ++frames, options.answer_timeout_us, last_tick,
               [&conversation](const MessageContext& at) { conversation.Tick(at); });
    intake.OnFrame(header, frame);
    if (frames % kPublishEvery == 0) fates.Publish(conversation.FinalBelow());
  }
  if (stop()) return false;
  intake.Finish();
  conversation.Finish(MessageContext{});
  return true;
}

std::unique_ptr<Fates> Decoding::FindFates(const CommandLine& options, PcapSource& source) {
  auto fates = std::make_unique<Fates>();
  if (!RecordFates(options, source, *fates, [] { return StopSignal() != 0; })) return nullptr;
  fates->End(true);
  return fates;
}

bool Decoding::FindsFatesAlongside(const CommandLine& options) {
  return (options.threads > 0 ? options.threads : DefaultRenderThreads()) > 1;
}

void Decoding::FindFatesAlongside(std::unique_ptr<PcapSource> source) {
  fates_ = std::make_unique<Fates>();
  fates_source_ = std::move(source);
  // The stop signals stay this thread's: a command that waits for its fate
  // stops waiting at one.
  conversation_.UseFates(fates_.get(), [] { return StopSignal() != 0; });
  const SignalsLeftToThisThread signals;
  fates_thread_ = std::thread([this] {
    const bool complete = RecordFates(options_, *fates_source_, *fates_,
                                      [this] { return stop_fates_.load(std::memory_order_relaxed); });
    fates_->End(complete);
  });
}

void Decoding::StopFates() {
  if (!fates_thread_.joinable()) return;
  stop_fates_.store(true, std::memory_order_relaxed);
  fates_thread_.join();
  fates_source_.reset();
}

Decoding::~Decoding() { StopFates(); }

Decoding::Decoding(const CommandLine& options, CaptureMode mode, int link_type)
    : options_(options),
      mode_(mode),
      link_type_(link_type),
      settings_(ModeSettings(options, mode)),
      output_(1, options.format == OutputFormat::Text && UseColours(options.colour, 1)),
      parallel_(RenderThreads(options) > 1 ? std::make_unique<ParallelOutput>(output_, RenderThreads(options)) : nullptr),
      shown_(parallel_ ? static_cast<Output&>(*parallel_) : output_),
      text_(decoder_, settings_, shown_),
      json_(decoder_, shown_),
      display_(DisplayFrom(options)),
      statistics_(WatchedPorts(options)),
      sink_(decoder_, options.format == OutputFormat::Json ? static_cast<MessageSink&>(json_) : text_,
            options.format == OutputFormat::Json ? static_cast<ConversationListener&>(json_) : text_, shown_, display_,
            (options.stats || !options.report_file.empty()) && !CountsOnReportThread(options, mode) ? &statistics_
                                                                                                    : nullptr),
      counting_(Counting()),
      report_statistics_(CountsOnReportThread(options, mode)
                             ? std::make_unique<DisplaySink>(decoder_, discarded_, discarded_, output_, counting_,
                                                             &statistics_)
                             : nullptr),
      report_(options.report_file.empty() ? nullptr
              : ReportThreads(options) == 1
                  ? std::make_unique<ReportBuilder>(decoder_.registry(), sink_, &sink_)
                  : std::make_unique<ReportBuilder>(
                        decoder_.registry(),
                        report_statistics_ ? static_cast<MessageSink&>(*report_statistics_) : discarded_,
                        report_statistics_ ? static_cast<ConversationListener*>(report_statistics_.get()) : &discarded_)),
      report_stage_(!report_ || ReportThreads(options) == 1 ? nullptr
                    // Behind the report's own conversation the display has had everything.
                    : ReportPairs(options, mode) ? std::make_unique<ReportStage>(*report_, *report_, discarded_, discarded_)
                                                 : std::make_unique<ReportStage>(*report_, *report_, sink_, sink_)),
      report_threads_(ReportThreads(options)),
      conversation_(decoder_.registry(),
                    report_stage_ ? static_cast<MessageSink&>(*report_stage_)
                    : report_     ? static_cast<MessageSink&>(*report_)
                                  : sink_,
                    report_stage_ ? static_cast<ConversationListener*>(report_stage_.get())
                    : report_     ? static_cast<ConversationListener*>(report_.get())
                                  : &sink_,
                    ConversationFrom(options, display_, mode, nullptr)),
      report_intake_(ReportPairs(options, mode) ? std::make_unique<Intake>(conversation_, settings_, link_type,
                                                                           WatchedPorts(options),
                                                                           decoder_.registry().framing())
                                                : nullptr),
      pairing_stage_(report_intake_ ? std::make_unique<ReportStage>(*report_intake_, conversation_) : nullptr),
      paired_(PairsOnReadingThread(options, mode)),
      intake_(paired_ ? static_cast<MessageSink&>(conversation_) : sink_, settings_, link_type, WatchedPorts(options),
              decoder_.registry().framing()) {
  // The frames' counts follow the messages to the thread that takes the counts.
  if (report_statistics_) {
    report_stage_->CountFrames([this](bool taken, bool cut, std::uint64_t frames) {
      for (std::uint64_t i = 0; i < frames; ++i) statistics_.OnFrame(taken, cut);
    });
    frame_counts_ = report_stage_.get();
    if (pairing_stage_) {
      pairing_stage_->CountFrames([this](bool taken, bool cut, std::uint64_t frames) {
        report_stage_->OnFrameCount(taken, cut, frames);
      });
      frame_counts_ = pairing_stage_.get();
    }
  }
  text_.SetTimeFormat(options.time_format);
  // Into a pipe, the next program reads large blocks and this one waits less.
  EnlargeDefaultPipe(1, kStandardOutputPipe);
  statistics_.SetAnswerTimeout(options.answer_timeout_us);
  if (mode == CaptureMode::FromDump && !options.port_auto)
    search_ = std::make_unique<PortSearch>(decoder_.registry(), link_type);
  statistics_.SetPerConnection(options.stats_connections);
}

void Decoding::UseFates(std::unique_ptr<Fates> fates) {
  if (!fates) return;
  fates_ = std::move(fates);
  conversation_.UseFates(fates_.get());
}

bool Decoding::OpenWriteFile(std::uint32_t snapshot_length) {
  std::string error;
  if (report_) {
    // Created before the first frame is read: a path that cannot be written
    // ends the run at once, as -w does.
    report_file_ = CreateOutputFile(options_.report_file, error);
    if (report_file_ == nullptr) {
      Tell("cannot create " + Shown(options_.report_file) + ": " + Shown(error));
      return false;
    }
    // The page is megabytes in thousands of pieces: written in large blocks.
    std::setvbuf(report_file_, nullptr, _IOFBF, 1 << 20);
  }
  if (options_.write_file.empty()) return true;
  writer_ = CaptureFileWriter::Create(
      options_.write_file, options_.pcapng ? CaptureFileWriter::Format::Pcapng : CaptureFileWriter::Format::Pcap,
      link_type_, snapshot_length, error);
  if (!writer_) {
    Tell("cannot create " + Shown(options_.write_file) + ": " + Shown(error));
    return false;
  }
  return true;
}

void Decoding::StartWindow(std::int64_t first_frame) {
  window_start_ = TimeBound::At(options_.since, first_frame, INT64_MIN);
  window_end_ = TimeBound::At(options_.until, first_frame, INT64_MAX);
  sink_.SetWindow(window_start_, window_end_);
  if (report_statistics_) report_statistics_->SetWindow(window_start_, window_end_);
  if (report_) report_->SetWindow(window_start_, window_end_);
  // The intervals count from the start of the window, or from the first frame.
  // Each interval's row is written once the clock has passed its end.
  if (options_.stats_interval_us > 0)
    statistics_.SetIntervals(options_.since ? window_start_ : first_frame, options_.stats_interval_us, window_end_,
                             options_.format == OutputFormat::Json, [this](const std::string& row) {
                               if (!WriteError(row)) interval_write_failed_ = true;
                             });
}

void Decoding::OnFrame(const FrameHeader& header, std::span<const std::uint8_t> frame, bool write_every_frame) {
  if (finished()) return;
  const std::int64_t time = Microseconds(header);
  if (!first_frame_) {
    first_frame_ = time;
    StartWindow(time);
  }
  latest_ = std::max(latest_, time);
  if (finished()) return;
  ++frames_;
  if (paired_) {
    TickBefore(header, frames_, options_.answer_timeout_us, last_tick_,
               [this](const MessageContext& at) { conversation_.Tick(at); });
  } else if (pairing_stage_) {
    TickBefore(header, frames_, options_.answer_timeout_us, last_tick_,
               [this](const MessageContext& at) { pairing_stage_->OnTick(at); });
  }
  text_.SetFirstFrameTime(header);
  const bool taken = intake_.OnFrame(header, frame);
  if (pairing_stage_) pairing_stage_->OnFrame(header, frame);
  // The search for the protocol elsewhere ends with the first frame of a
  // watched port: then it costs nothing.
  if (search_) {
    if (taken) {
      search_.reset();
    } else {
      search_->OnFrame(header, frame);
    }
  }
  // The stream is followed through every frame; only the window's are counted and written.
  if (!sink_.InWindow(time)) return;
  const bool cut = header.length > frame.size();
  if (frame_counts_ != nullptr) {
    frame_counts_->OnFrameCount(taken, cut);
  } else {
    statistics_.OnFrame(taken, cut);
  }
  if (writer_ && (taken || write_every_frame)) writer_->Write(header, frame);
}

bool Decoding::finished() const {
  // Live, nothing more can come into the window once the clock has passed
  // its end; a file is read on, so that answers after the window still
  // complete the commands in it.
  if (mode_ == CaptureMode::Live) {
    // Before the first frame only a time of the clock can have passed.
    const std::int64_t end = first_frame_ ? window_end_
                             : options_.until && !options_.until->after_first_frame ? options_.until->microseconds
                                                                                      : INT64_MAX;
    if (latest_ >= end) return true;
  }
  return sink_.done() || console_error() != 0 || (writer_ && !writer_->ok());
}

void Decoding::Pause() {
  if (pairing_stage_) {
    pairing_stage_->OnPause();
  } else {
    conversation_.SettleGuesses();
  }
}

bool Decoding::FlushOutput() {
  if (writer_) writer_->Flush();
  return parallel_ ? parallel_->Flush() : output_.Flush();
}

void Decoding::PushOutput() {
  if (writer_) writer_->Flush();
  if (parallel_) {
    parallel_->Push();
  } else {
    output_.Flush();
  }
}

void Decoding::Tick() {
  intake_.Tick();
  // A quiet live capture: commands that waited too long are reported by the clock.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  latest_ = std::max<std::int64_t>(latest_, static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000);
  MessageContext context;
  context.time = FrameHeader{static_cast<std::int64_t>(now.tv_sec), static_cast<std::int32_t>(now.tv_nsec / 1000)};
  if (paired_) conversation_.Tick(context);
  // Live output is held back for at most the answer timeout: an interval
  // is written once nothing of it can still be on its way.
  const std::int64_t passed = latest_ - options_.answer_timeout_us;
  if (sink_.InWindow(passed) && !report_statistics_) statistics_.Advance(passed);
}

int Decoding::MsUntilDue() const {
  int due = intake_.MsUntilDue();
  if (mode_ != CaptureMode::Live || !paired_) return due;
  const auto deadline = conversation_.NextDeadline();
  if (!deadline) return due;
  // Live, capture time is the clock's: wake just past the deadline.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t wait = *deadline + 1 - (static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000);
  const int ms = wait <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>((wait + 999) / 1000, 60'000));
  return due < 0 ? ms : std::min(due, ms);
}

int Decoding::Finish() {
  if (!sink_.done()) intake_.Finish();
  if (search_) {
    // Not one frame on the server ports: where the protocol is, if anywhere.
    const std::vector<std::uint16_t> found = search_->ServerPorts();
    if (!found.empty()) {
      std::string ports;
      for (const std::uint16_t port : found) ports += (ports.empty() ? "" : ",") + std::to_string(port);
      const std::vector<std::uint16_t> watched = WatchedPorts(options_);
      std::string given;
      for (const std::uint16_t port : watched) given += (given.empty() ? "" : ",") + std::to_string(port);
      Tell(std::string(watched.size() == 1 ? "nothing on port " : "nothing on ports ") + given +
           ", but this protocol runs " + search_->Where() + ": decode it with --port=" + ports + " (or --port=auto)");
    }
  }
  // The first pass beside this one has nothing more to tell: the capture
  // was read to its end (then it has ended too), or the run was cut short.
  StopFates();
  // The commands still waiting count as unanswered also when -c ended the run.
  if (pairing_stage_) {
    // The report's intake and conversation have read every frame.
    pairing_stage_->Finish();
    report_intake_->Finish();
    conversation_.Finish(MessageContext{});
  } else if (paired_) {
    conversation_.Finish(MessageContext{});
  }
  // The report has read everything, and the counts it takes are complete.
  if (report_stage_) report_stage_->Finish();
  statistics_.SetFatesUnwritten(conversation_.fates_unwritten());
  if (parallel_) parallel_->Flush();
  output_.Flush();
  int code = 0;
  if (output_.console_error() != 0) {
    ReportOutputError(output_.console_error());
    code = 1;
  }
  if (writer_) {
    std::string error;
    if (!writer_->Close(error)) {
      Tell(Shown(options_.write_file) + ": writing failed: " + Shown(error));
      code = 1;
    }
  }
  if (report_file_ != nullptr) {
    const std::string source =
        options_.read_file.empty() ? "live capture on " + options_.interface_name : options_.read_file;
    ReportSpan span;
    span.first_frame = first_frame_.value_or(0);
    span.last_frame = first_frame_ ? latest_ : 0;
    span.window_start = window_start_;
    span.window_end = window_end_;
    const bool written = report_->Write(report_file_, statistics_.Json(), source, span, report_threads_);
    if (std::fclose(report_file_) != 0 || !written) {
      Tell(Shown(options_.report_file) + ": writing failed: " + std::strerror(errno));
      code = 1;
    }
    report_file_ = nullptr;
  }
  if (options_.stats) {
    // With --format=json the summary is one JSON object on one line.
    // With --stats-interval, the intervals come first, then the total.
    statistics_.FinishIntervals();
    const std::string summary = options_.format == OutputFormat::Json ? statistics_.Json() : statistics_.Text();
    // The summary is the output asked for: when it cannot be written, the run failed.
    if (!WriteError(summary) || interval_write_failed_) code = 1;
  }
  return code;
}

}  // namespace kesto
