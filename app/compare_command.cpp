#include "app/compare_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/error_message.h"
#include "app/message_filter.h"
#include "capture/intake.h"
#include "capture/pcap_source.h"
#include "conversation/conversation.h"
#include "platform/error_output.h"
#include "platform/output_file.h"
#include "render/compare.h"
#include "render/compare_page.h"
#include "render/session_record.h"

namespace kesto {
namespace {

constexpr int kTrouble = 2;


enum class Read : std::uint8_t {
  Whole,
  Cut,       // a read failed (a file truncated mid-frame): what came before it was read
  Unopened,  // the file cannot be opened, or the filter cannot be used
};

// Reads one capture into `recorder`; says on standard error why it could
// not be read whole.
Read Record(const CommandLine& options, const std::string& path, const MessageFilter& filter,
            SessionRecorder& recorder) {
  int ignored = 0;  // any trouble of --compare is exit code 2
  const std::unique_ptr<PcapSource> source = OpenCaptureFile(options, path, ignored);
  if (!source) return Read::Unopened;
  AnalyzerSettings settings = SettingsFrom(options);
  settings.mode = CaptureMode::FromDump;
  ConversationOptions conversation_options;
  conversation_options.hold = filter.NeedsAnswers();
  conversation_options.answer_timeout = options.answer_timeout_us;
  Conversation conversation(Registry::Get(), recorder, &recorder, conversation_options);
  Intake intake(conversation, settings, source->link_type(), WatchedPorts(options), Registry::Get().framing());
  FrameHeader header;
  std::span<const std::uint8_t> frame;
  bool first = true;
  PcapSource::Next next = PcapSource::Next::End;
  while ((next = source->ReadNext(header, frame)) == PcapSource::Next::Frame) {
    if (first) {
      const std::int64_t time = Microseconds(header);
      recorder.OnFirstFrame(time);
      // A relative bound counts from each file's own first frame.
      recorder.SetWindow(TimeBound::At(options.since, time, INT64_MIN),
                         TimeBound::At(options.until, time, INT64_MAX));
      first = false;
    }
    intake.OnFrame(header, frame);
  }
  intake.Finish();
  conversation.Finish(MessageContext{});
  recorder.Finish();
  if (next == PcapSource::Next::Error) {
    Tell(Shown(path) + ": " + Shown(source->read_error_text()));
    return Read::Cut;
  }
  return Read::Whole;
}

}  // namespace

int CompareCommand(const CommandLine& options) {
  MessageFilter filter;
  for (const std::string& only : options.only) {
    std::string ignored;  // checked when the command line was read
    filter.Add(only, ignored);
  }
  const MessageSelection selection =
      filter.empty() ? MessageSelection()
                     : [&filter](const MessageSummary& summary, bool to_server, const Exchange* exchange) {
                         return filter.Matches(summary, to_server, exchange);
                       };
  const Registry& registry = Registry::Get();
  SessionRecorder a(registry, selection);
  SessionRecorder b(registry, selection);
  // --report: the page of both sessions, its file created before anything
  // is read (a path that cannot be written ends the run at once).
  std::FILE* report = nullptr;
  if (!options.report_file.empty()) {
    std::string error;
    report = CreateOutputFile(options.report_file, error);
    if (report == nullptr) {
      Tell("cannot create " + Shown(options.report_file) + ": " + Shown(error));
      return kTrouble;
    }
    a.KeepTimeline();
    b.KeepTimeline();
  }
  const Read read_a = Record(options, options.read_file, filter, a);
  const Read read_b = read_a == Read::Unopened ? Read::Unopened : Record(options, options.compare_file, filter, b);
  if (read_a == Read::Unopened || read_b == Read::Unopened) {
    if (report != nullptr) std::fclose(report);
    return kTrouble;
  }
  CompareOptions compare;
  compare.threshold = options.compare_threshold;
  compare.all = options.compare_all;
  compare.json = options.format == OutputFormat::Json;
  // The names of the files as every message shows them: escaped.
  const Comparison comparison = CompareSessions(registry, a.record(), Shown(options.read_file), b.record(),
                                                Shown(options.compare_file), compare);
  const bool written = std::fwrite(comparison.output.data(), 1, comparison.output.size(), stdout) ==
                           comparison.output.size() &&
                       std::fflush(stdout) == 0;
  bool trouble = false;
  if (!written) {
    Tell("cannot write to standard output");
    trouble = true;
  }
  if (report != nullptr) {
    CompareOptions as_text = compare;
    as_text.json = false;
    const std::string text = compare.json ? CompareSessions(registry, a.record(), Shown(options.read_file), b.record(),
                                                            Shown(options.compare_file), as_text)
                                                .output
                                          : comparison.output;
    const std::string page = ComparisonPage(a.record(), Shown(options.read_file), b.record(),
                                            Shown(options.compare_file), text, comparison.differences);
    const bool page_written = std::fwrite(page.data(), 1, page.size(), report) == page.size();
    if (std::fclose(report) != 0 || !page_written) {
      Tell(Shown(options.report_file) + ": writing failed: " + std::strerror(errno));
      trouble = true;
    }
  }
  if (trouble) return kTrouble;
  // A file read only up to a damage is compared as far as it went, as a
  // decode goes as far as it can, and the run is trouble all the same.
  if (read_a != Read::Whole || read_b != Read::Whole) return kTrouble;
  return comparison.differences > 0 ? 1 : 0;
}

}  // namespace kesto
