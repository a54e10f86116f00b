#pragma once
// One decoding run of the command line (-r, -i): the intake, the text output
// behind the display options, the --stats counts and the -w file, fed frame
// by frame by the loop that reads the source.
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "app/capture_file_writer.h"
#include "app/command_line.h"
#include "app/display_sink.h"
#include "app/parallel_output.h"
#include "app/port_search.h"
#include "app/report_stage.h"
#include "render/run_statistics.h"
#include "app/stream_output.h"
#include "capture/intake.h"
#include "capture/pcap_source.h"
#include "render/json_sink.h"
#include "render/report_builder.h"
#include "render/text_sink.h"
#include "render/packet_decoder.h"

namespace kesto {

class Decoding {
 public:
  Decoding(const CommandLine& options, CaptureMode mode, int link_type);

  // Whether the output writes on each command where its answer is (JSON,
  // --only unanswered): from a file that can be read twice, a first pass
  // finds the fates.
  static bool WritesFates(const CommandLine& options);
  // The first pass over a file: frames and pairs every frame of `source`,
  // nothing shown; the fate of every command. Null at a stop signal.
  static std::unique_ptr<Fates> FindFates(const CommandLine& options, PcapSource& source);
  // Before the first frame: the commands carry the fates found (none: they
  // are kept back until known, as without a first pass).
  void UseFates(std::unique_ptr<Fates> fates);
  // Whether the first pass runs beside the writing one (more than one
  // thread), rather than before it.
  static bool FindsFatesAlongside(const CommandLine& options);
  // Before the first frame: the first pass reads `source` on a thread of
  // its own while this one writes; a command whose fate is not yet final
  // when it comes waits for it. The same fates, the same output.
  void FindFatesAlongside(std::unique_ptr<PcapSource> source);
  ~Decoding();
  Decoding(const Decoding&) = delete;
  Decoding& operator=(const Decoding&) = delete;

  // Creates the -w file and the --report file when they are asked for;
  // false after printing why not.
  bool OpenWriteFile(std::uint32_t snapshot_length);
  // -w and the source is live: every frame the capture filter passes is
  // written; from a file, only those the intake takes (the watched ports);
  // either way only the frames inside --since/--until.
  void OnFrame(const FrameHeader& header, std::span<const std::uint8_t> frame, bool write_every_frame);
  // -c is reached, a write failed, or (live) the clock passed --until: the
  // loop stops reading.
  bool finished() const;
  // Between reads of a live source: holes waited for too long become gaps,
  // idle connections leave the flow table.
  void Tick();
  // The milliseconds until Tick has something due (-1: nothing): a hole
  // waited for too long, or (live) a command reaching the answer timeout.
  int MsUntilDue() const;
  // The input paused: what the conversation kept back only for a guess
  // that a later answer might correct is written now.
  void Pause();
  // Writes what is buffered; false once the output failed.
  bool FlushOutput();
  // Hands what is buffered over to be written soon, without waiting for the
  // writing when the messages are rendered on threads (between passes of a
  // live capture, before a read that may wait).
  void PushOutput();
  void SetDropped(std::uint64_t dropped) { statistics_.SetDropped(dropped); }
  // The end of the source: held messages reported, output flushed, the
  // summary printed, the file closed. Returns the exit code (0, or 1 after
  // a write failure, said on standard error).
  int Finish();

 private:
  // The first frame fixes the window (--since, --until) and the intervals.
  void StartWindow(std::int64_t first_frame);
  // The first pass: frames and pairs every frame of `source`, nothing
  // shown, recording each command's fate in `fates`; false when `stop`
  // said to stop.
  static bool RecordFates(const CommandLine& options, PcapSource& source, Fates& fates,
                          const std::function<bool()>& stop);

  const CommandLine& options_;
  CaptureMode mode_;
  int link_type_;
  std::optional<std::int64_t> first_frame_;  // its capture time, microseconds
  std::uint64_t frames_ = 0;                 // frames read, numbered as the intake numbers them
  std::unique_ptr<Fates> fates_;
  // The first pass beside this one: its source, its thread, and the word
  // that ends it early (the writing ended before the capture did).
  std::unique_ptr<PcapSource> fates_source_;
  std::thread fates_thread_;
  std::atomic<bool> stop_fates_{false};
  void StopFates();
  std::int64_t last_tick_ = INT64_MIN / 2;      // the capture time the conversation was last told of
  std::int64_t latest_ = 0;                  // the latest capture time (live: or the clock)
  std::int64_t window_start_ = INT64_MIN;
  std::int64_t window_end_ = INT64_MAX;
  AnalyzerSettings settings_;
  StreamOutput output_;
  // --threads above 1: the messages are rendered on that many threads and
  // written by one more; everything else stays on the reading thread.
  std::unique_ptr<ParallelOutput> parallel_;
  // Where the sinks write: the ParallelOutput, or the StreamOutput itself.
  Output& shown_;
  const PacketDecoder decoder_;
  TextSink text_;
  JsonSink json_;
  DisplayOptions display_;
  RunStatistics statistics_;
  DisplaySink sink_;
  // What the report's threads pass what they read on to, when nothing else
  // reads it there.
  DiscardingSink discarded_;
  // The --stats counts, taken on the report's thread when nothing reads
  // them before the end: by a display that shows nothing.
  DisplayOptions counting_;
  std::unique_ptr<DisplaySink> report_statistics_;
  // --report: between the conversation and the display, and its file.
  // With more than one thread, the builder reads the conversation on a
  // thread of its own, behind `report_stage_`.
  std::unique_ptr<ReportBuilder> report_;
  std::unique_ptr<ReportStage> report_stage_;
  int report_threads_ = 1;
  std::FILE* report_file_ = nullptr;
  Conversation conversation_;
  // When only the report reads the conversation (a file shown as plain
  // text, with or without --stats), the report has an intake of its own
  // that feeds the conversation on a thread of its own, with the frames
  // `pairing_stage_` hands over; the intake of the display feeds it
  // directly, as without the report.
  std::unique_ptr<Intake> report_intake_;
  std::unique_ptr<ReportStage> pairing_stage_;
  // Where the frames' counts go to reach the report's thread (null: to
  // the statistics at once).
  ReportStage* frame_counts_ = nullptr;
  // The conversation stands between the intake and the display, on the
  // reading thread, only when an output reads it there.
  bool paired_;
  Intake intake_;
  std::unique_ptr<CaptureFileWriter> writer_;
  bool output_failed_ = false;
  bool interval_write_failed_ = false;  // a --stats-interval row could not be written
  // From a file, until a frame of a watched port comes: where else the
  // protocol runs, for the hint at the end (null once a frame was taken).
  std::unique_ptr<PortSearch> search_;

  int console_error() const { return parallel_ ? parallel_->console_error() : output_.console_error(); }
};

// The message of a write failure on standard output.
void ReportOutputError(int cause);

}  // namespace kesto
