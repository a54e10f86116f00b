#pragma once
// The non-interactive command line: decode a capture file (-r), decode an
// interface live (-i), write an interface to a capture file (-i -w), list
// the interfaces (-D).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/analyzer_settings.h"
#include "capture/pcap_source.h"
#include "render/text_sink.h"

namespace kesto {

enum class ColourChoice { Auto, Always, Never };
// What -r and -i print: the decoded text, or one JSON object per line.
enum class OutputFormat { Text, Json };

// One end of the --since/--until window: a capture time (microseconds since
// 1970), or a time after the first frame read ("+90s").
struct TimeBound {
  bool after_first_frame = false;
  std::int64_t microseconds = 0;

  // The bound as a capture time, for a capture whose first frame came at
  // `first_frame`; `none` where there is no bound.
  static std::int64_t At(const std::optional<TimeBound>& bound, std::int64_t first_frame, std::int64_t none) {
    if (!bound) return none;
    return bound->after_first_frame ? first_frame + bound->microseconds : bound->microseconds;
  }
};

struct CommandLine {
  std::string read_file;       // -r
  std::string interface_name;  // -i
  std::string write_file;      // -w
  std::string report_file;     // --report
  std::string user;            // -Z: run as this user once the source and the output file are open
  bool list_interfaces = false;  // -D
  bool wireshark_dissector = false;  // --wireshark-dissector
  bool port800 = false;
  ColourChoice colour = ColourChoice::Auto;
  DisplaySwitches display;  // --detail, --measurements, --reflector-pos, --network-info
  int flow_idle_seconds = 600;  // a TCP direction without a segment this long leaves the flow table
  int buffer_kib = kDefaultBufferKiB;  // -B: the kernel buffer of -i
  bool buffer_given = false;           // -B was given
  std::vector<std::uint16_t> ports{kServerPort};  // --port
  std::string filter_expression;          // the trailing capture filter
  std::uint64_t count = 0;                // -c (0: no limit)
  std::vector<std::string> only;          // --only, each one expression
  bool frame_info = false;
  bool conversation = false;  // the connections' lives and the unanswered commands as lines of the text
  TimeFormat time_format = TimeFormat::Clock;  // -t ... -ttttt
  bool hex = false;                       // -x
  bool unknown_hex = false;               // --unknown=hex
  bool print = false;                     // --print: with -w, decode as well
  bool pcapng = false;                    // --pcapng: -w writes pcapng
  bool stats = false;                     // --stats
  bool port_auto = false;                 // --port=auto: the ports where the recogniser finds the protocol
  bool stats_connections = false;         // --stats-connections: also a table per client connection
  OutputFormat format = OutputFormat::Text;  // --format
  std::int64_t answer_timeout_us = 5'000'000;  // --answer-timeout (0: commands are never overdue)
  std::optional<TimeBound> since;         // --since: the first capture time shown and counted
  std::optional<TimeBound> until;         // --until: nothing from this capture time on is shown or counted
  std::int64_t stats_interval_us = 0;     // --stats-interval (0: one summary only)
  int threads = 0;                        // --threads: render on this many threads (0: the default)
  std::string dump_file;                  // --dump-file: the interactive program's capture file
  std::string compare_file;               // --compare: the capture -r's is compared with
  bool compare_all = false;               // --compare-all: the rows that are the same too
  double compare_threshold = 2.0;         // --compare-threshold: the factor a latency or rate may change by
  bool registry_json = false;             // --registry-json (not in --help): the field registry as JSON
  std::string serve_file;                 // --serve: answer clients as the server of this recording did
  std::string listen;                     // --listen: [ADDR]:PORT to serve on (empty: loopback, the recorded port)
  std::optional<std::uint64_t> stream;    // --stream: serve from this recorded connection only
  double speed = 1.0;                     // --speed: the recorded times divided by it (0: at once)
  bool help = false;                      // -h, --help
  bool version = false;                   // --version
};

// True when the arguments ask for the command line rather than the
// interactive program (any argument but /NICNR N, /Port800Sniff and
// --dump-file PATH).
bool WantsCommandLine(int argc, char** argv);

// The options of the interactive program (besides /NICNR and /Port800Sniff).
struct InteractiveOptions {
  std::string dump_file;  // --dump-file: the file F reads and D writes (empty: KestoAnalyzer.cap)
};

// The interactive program's --dump-file (the last one given counts); nothing,
// after a usage error on standard error and with `exit_code` 2, when its
// value cannot be used.
std::optional<InteractiveOptions> ParseInteractiveOptions(int argc, char** argv, int& exit_code);

// Parses the arguments; on --help/--version or a usage error prints what is
// due and sets `exit_code` (0 or 2).
std::optional<CommandLine> ParseCommandLine(int argc, char** argv, int& exit_code);

// Runs the parsed command line; returns the exit code.
int RunCommandLine(const CommandLine& options);

// Whether colours go to a stream: Auto means a terminal and NO_COLOR unset.
bool UseColours(ColourChoice choice, int fd);

// The display switches and the port choice of the options.
AnalyzerSettings SettingsFrom(const CommandLine& options);

// The capture filter alone (without the ports) compiles for `link_type`;
// false with the library's reason in `error`.
bool FilterCompiles(const std::string& expression, int link_type, std::uint32_t netmask, std::string& error);

// -Z: gives up root for options.user (nothing without -Z); false, after a
// message on standard error, when that fails.
bool RunAsGivenUser(const CommandLine& options);

// The watched server ports.
std::vector<std::uint16_t> WatchedPorts(bool port800);
// The ports of --port, and 800 with --port800.
std::vector<std::uint16_t> WatchedPorts(const CommandLine& options);
// The capture filter of the options: the ports, and the trailing expression
// (which must compile on its own first: FilterCompiles).
std::string CaptureFilter(const CommandLine& options);

// Opens the capture file `path` for reading with the capture filter of the
// options; nothing, after saying why on standard error and with `exit_code`
// set (1: the file cannot be opened or read; 2: the filter cannot be used),
// when that fails.
std::unique_ptr<PcapSource> OpenCaptureFile(const CommandLine& options, const std::string& path, int& exit_code);

// "on", "yes", "true", "1" (any case) and their opposites.
std::optional<bool> ParseSwitch(const std::string& text);

}  // namespace kesto
