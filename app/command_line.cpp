#include "app/command_line.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <pcap/pcap.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "app/capture_file_writer.h"
#include "app/compare_command.h"
#include "app/decoding.h"
#include "app/error_message.h"
#include "app/help_text.h"
#include "app/live_commands.h"
#include "app/message_filter.h"
#include "app/option_table.h"
#include "app/serve_command.h"
#include "app/port_search.h"
#include "app/stream_output.h"
#include "app/version.h"
#include "capture/intake.h"
#include "capture/pcap_source.h"
#include "platform/console.h"
#include "platform/error_output.h"
#include "platform/privileges.h"
#include "platform/stop_signals.h"
#include "render/registry_dump.h"
#include "render/wireshark_dissector.h"

namespace kesto {

namespace {

constexpr std::string_view kDumpFileOption = "--dump-file";

// The value of the interactive program's --dump-file at argument `i`
// ("--dump-file=PATH", or "--dump-file PATH" with `i` moved onto PATH);
// nothing when argument `i` is not that option with a value.
std::optional<std::string> DumpFileArgument(int argc, char** argv, int& i) {
  // The "=" form needs at least one character after the sign. "--dump-file=" and a final
  // "--dump-file" without a path are therefore no match, and WantsCommandLine hands them to the
  // command line's parser, which reports the missing value.
  const std::string_view arg(argv[i]);
  if (arg.starts_with(kDumpFileOption) && arg.size() > kDumpFileOption.size() + 1 &&
      arg[kDumpFileOption.size()] == '=')
    return std::string(arg.substr(kDumpFileOption.size() + 1));
  if (arg == kDumpFileOption && i + 1 < argc) return std::string(argv[++i]);
  return std::nullopt;
}

}  // namespace

// One argument of another kind is enough to choose the command line: "/NICNR 2 --dump-file
// out.cap" stays interactive, while "/NICNR 2 trace.cap" does not. Without arguments the result is
// false, the interactive program. The index moves past the number and the path, so that neither is
// judged as an argument of its own.
bool WantsCommandLine(int argc, char** argv) {
  // The interactive program takes "/NICNR N", "/Port800Sniff" and
  // "--dump-file PATH"; anything else (an option, or a file name given
  // without -r) is the command line's.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("/NICNR")) {
      ++i;  // its number may carry a sign: "/NICNR -1"
      continue;
    }
    if (arg.starts_with("/Port800Sniff")) continue;
    if (DumpFileArgument(argc, argv, i)) continue;
    return true;
  }
  return false;
}

// Reads only the dump file's name; the other arguments are stepped over. The value goes through
// the table's own take function, so it is judged by the same rule as on the command line. This
// relies on the table listing --dump-file as a primary name, because the entry found is used
// without a further test. On success exit_code is left as it was.
std::optional<InteractiveOptions> ParseInteractiveOptions(int argc, char** argv, int& exit_code) {
  InteractiveOptions options;
  CommandLine taken;
  const OptionSpec* dump_file = nullptr;
  for (const OptionSpec& option : OptionTable())
    if (PrimaryName(option) == kDumpFileOption) dump_file = &option;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("/NICNR")) {
      ++i;
      continue;
    }
    const std::optional<std::string> value = DumpFileArgument(argc, argv, i);
    if (!value) continue;
    std::string error;
    if (!dump_file->take(taken, *value, error)) {
      Tell(error + "; see --help");
      exit_code = 2;
      return std::nullopt;
    }
  }
  if (!taken.dump_file.empty()) options.dump_file = taken.dump_file;
  return options;
}

// Auto wants a terminal at fd and NO_COLOR either unset or empty; an empty NO_COLOR does not turn
// colours off.
bool UseColours(ColourChoice choice, int fd) {
  switch (choice) {
    case ColourChoice::Always: return true;
    case ColourChoice::Never: return false;
    case ColourChoice::Auto: {
      const char* no_colour = std::getenv("NO_COLOR");
      return IsTerminal(fd) && (no_colour == nullptr || no_colour[0] == '\0');
    }
  }
  // Reached only with a value outside the enumeration.
  return false;
}

std::vector<std::uint16_t> WatchedPorts(bool port800) {
  if (port800) return {kServerPort, kSecondServerPort};
  return {kServerPort};
}

// The second port is added only if the list does not have it yet, so giving it both by number and
// by switch does not repeat it in the filter.
std::vector<std::uint16_t> WatchedPorts(const CommandLine& options) {
  std::vector<std::uint16_t> ports = options.ports;
  if (options.port800 && std::find(ports.begin(), ports.end(), kSecondServerPort) == ports.end())
    ports.push_back(kSecondServerPort);
  return ports;
}

// Ports 5000 and 5001 with the expression "less 100" give "(tcp port 5000 or tcp port 5001) and
// (less 100)". Both pairs of parentheses are needed: "and" and "or" have equal precedence in the
// filter language, so an "or" on either side would otherwise regroup the whole. Without an
// expression the port part stands alone.
std::string CaptureFilter(const CommandLine& options) {
  std::string filter;
  for (const std::uint16_t port : WatchedPorts(options))
    filter += (filter.empty() ? "tcp port " : " or tcp port ") + std::to_string(port);
  if (options.filter_expression.empty()) return filter;
  return "(" + filter + ") and (" + options.filter_expression + ")";
}

std::optional<bool> ParseSwitch(const std::string& text) {
  std::string word = text;
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char can hold for bytes above 127.
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
  if (word == "on" || word == "yes" || word == "true" || word == "1") return true;
  if (word == "off" || word == "no" || word == "false" || word == "0") return false;
  return std::nullopt;
}

namespace {

// A usage error: one sentence on standard error, exit code 2.
std::nullopt_t Usage(int& exit_code, const std::string& sentence) {
  Tell(sentence + "; see --help");
  exit_code = 2;
  return std::nullopt;
}

// CLI11's own error texts, said plainly (the arguments in them shown escaped).
std::string PlainParseError(const CLI::ParseError& e) {
  // The parts are cut out of CLI11's English messages, so this depends on their wording: an
  // unexpected argument follows the first ": ", and an option missing its value stands before the
  // first colon. A text that does not have the expected marks is shown whole.
  const std::string what = e.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    const std::size_t colon = what.find(": ");
    return "unknown option " + Shown(colon == std::string::npos ? what : what.substr(colon + 2));
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    const std::string option = what.substr(0, what.find(':'));
    return Shown(option) + " needs a value";
  }
  if (dynamic_cast<const CLI::ConversionError*>(&e) != nullptr) {
    // "Could not convert: --port800 = maybe"
    const std::size_t colon = what.find(": ");
    const std::size_t equal = what.find(" = ");
    if (colon != std::string::npos && equal != std::string::npos && equal > colon)
      return Shown(what.substr(colon + 2, equal - colon - 2)) + ": \"" + Shown(what.substr(equal + 3)) +
             "\" is not on/off, yes/no, true/false or 1/0";
  }
  return Shown(what);
}

// Only used to choose a more helpful usage error, so a guess is enough: an existing regular file
// counts whatever its name, and a missing one counts by its ending, in lower case only.
bool IsCaptureFileName(const std::string& word) {
  struct stat info {};
  if (::stat(word.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return true;
  for (const char* ending : {".pcap", ".pcapng", ".cap"})
    if (word.ends_with(ending)) return true;
  return false;
}

bool TakesValue(OptionKind kind) { return kind == OptionKind::Value || kind == OptionKind::Repeated; }

// "--port=", "--stats=": an option of the table given with an empty value
// after its '=' (the parser would take it as no value, or as on).
const OptionSpec* EmptyLongValue(int argc, char** argv, std::string& given) {
  // Runs over the raw arguments because the parsed result no longer shows the empty value.
  // Arguments after "--" are not options and end the search; short options are not looked at.
  // `given` receives the spelling the user typed, without its "=", for the error message.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--") break;
    if (!arg.starts_with("--") || !arg.ends_with('=')) continue;
    const std::string_view name = arg.substr(0, arg.size() - 1);
    for (const OptionSpec& option : OptionTable()) {
      std::string_view names = option.names;
      for (std::size_t at = 0; at != std::string_view::npos;) {
        // Walks the comma-separated names: for "-p,--port" it compares "-p" at 0, then "--port" at
        // 3. The last name has no comma after it, which sets `at` to npos and ends the loop.
        const std::size_t comma = names.find(',', at);
        if (names.substr(at, comma == std::string_view::npos ? comma : comma - at) == name) {
          given = std::string(name);
          return &option;
        }
        at = comma == std::string_view::npos ? comma : comma + 1;
      }
    }
  }
  return nullptr;
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(int argc, char** argv, int& exit_code) {
  CommandLine options;
  CLI::App app{"", kProgramName};
  app.set_help_flag();
  std::string given;
  if (const OptionSpec* empty = EmptyLongValue(argc, argv, given)) {
    if (TakesValue(empty->kind)) return Usage(exit_code, Shown(given) + " needs a value, not an empty one");
    return Usage(exit_code, Shown(given) + " takes on or off (or nothing), not an empty value");
  }
  std::vector<std::pair<const OptionSpec*, CLI::Option*>> registered;
  for (const OptionSpec& option : OptionTable()) {
    const std::string names(option.names);
    CLI::Option* added = nullptr;
    if (TakesValue(option.kind)) {
      added = app.add_option(names)->expected(1)->allow_extra_args(false);
      added->multi_option_policy(option.kind == OptionKind::Repeated ? CLI::MultiOptionPolicy::TakeAll
                                                                     : CLI::MultiOptionPolicy::TakeLast);
    } else {
      added = app.add_flag(names);
    }
    registered.emplace_back(&option, added);
  }
  std::vector<std::string> expression;
  app.add_option("expression", expression);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return Usage(exit_code, PlainParseError(e));
  }

  // Every option given takes its value; the first that cannot be used is the
  // usage error, unless --help or --version asks for something else.
  std::string error;
  for (const auto& [option, parsed] : registered) {
    if (parsed->count() == 0) continue;
    std::string failure;
    switch (option->kind) {
      case OptionKind::Flag:
      case OptionKind::Switch: {
        bool on = true;
        for (const std::string& value : parsed->results()) {
          const std::optional<bool> word = ParseSwitch(value);
          if (!word) {
            failure = std::string(PrimaryName(*option)) + ": \"" + Shown(value) +
                      "\" is not on/off, yes/no, true/false or 1/0";
            break;
          }
          on = *word;
        }
        if (failure.empty()) option->set(options, on);
        break;
      }
      case OptionKind::Counted: option->take(options, std::to_string(parsed->count()), failure); break;
      case OptionKind::Value:
      case OptionKind::Repeated:
        for (const std::string& value : parsed->results()) {
          if (value.empty()) {
            failure = std::string(PrimaryName(*option)) + " needs a value, not an empty one";
          } else {
            option->take(options, value, failure);
          }
          if (!failure.empty()) break;
        }
        break;
    }
    if (error.empty()) error = failure;
  }
  if (options.help) {
    const std::string help = HelpText();
    std::fwrite(help.data(), 1, help.size(), stdout);
    exit_code = std::fflush(stdout) == 0 ? 0 : 1;
    return std::nullopt;
  }
  if (options.version) {
    std::printf("%s %s\n", kProgramName, kVersion);
    exit_code = std::fflush(stdout) == 0 ? 0 : 1;
    return std::nullopt;
  }
  if (!error.empty()) return Usage(exit_code, error);
  for (const std::string& word : expression)
    options.filter_expression += (options.filter_expression.empty() ? "" : " ") + word;

  if (options.registry_json) {
    exit_code = 0;
    return options;
  }
  const bool read = !options.read_file.empty();
  const bool live = !options.interface_name.empty();
  if (options.wireshark_dissector) {
    if (read || live || options.list_interfaces || !options.write_file.empty())
      return Usage(exit_code, "--wireshark-dissector writes the dissector alone and takes no -r, -i, -w or -D");
    exit_code = 0;
    return options;
  }
  if (!options.dump_file.empty())
    return Usage(exit_code,
                 "--dump-file names the file of the interactive program (its F and D modes) and goes only with "
                 "/NICNR and /Port800Sniff");
  if (read && live) return Usage(exit_code, "-r and -i cannot be used together");
  if (!options.compare_file.empty()) {
    if (!read) return Usage(exit_code, "--compare=FILE compares FILE with the capture of -r FILE");
    if (!options.write_file.empty() || options.list_interfaces || options.count > 0 || options.stats ||
        options.stats_interval_us > 0 || options.hex || options.frame_info || options.conversation)
      return Usage(exit_code,
                   "--compare takes no -w, -D, -c, --stats, --stats-interval, -x, --frame-info or --conversation");
    if (options.report_file == options.compare_file)
      return Usage(exit_code, "--report " + Shown(options.report_file) + " would overwrite the file --compare reads");
    if (options.compare_file == "-" && options.read_file == "-")
      return Usage(exit_code, "-r - and --compare=- cannot both read standard input");
  } else if (options.compare_all || options.compare_threshold != 2.0) {
    return Usage(exit_code, "--compare-all and --compare-threshold go with --compare=FILE");
  }
  const bool serve = !options.serve_file.empty();
  if (serve && (read || live || options.list_interfaces))
    return Usage(exit_code, "--serve answers clients from its recording and takes no -r, -i or -D");
  if (!serve && (!options.listen.empty() || options.stream || options.speed != 1.0))
    return Usage(exit_code, "--listen, --stream and --speed go with --serve FILE");
  if (serve && options.write_file == CaptureFileWriter::kStandardOutput)
    return Usage(exit_code, "-w - cannot go with --serve: the capture and the log would share standard output");
  if (serve && options.write_file == options.serve_file)
    return Usage(exit_code, "-w " + Shown(options.write_file) + " would overwrite the file --serve reads");
  if (options.port_auto && live)
    return Usage(exit_code, "--port=auto judges every connection of a capture file before it decodes: it goes with -r, "
                            "not -i (live, give the ports with --port)");
  if (options.list_interfaces && (read || live || !options.write_file.empty()))
    return Usage(exit_code, "-D lists the interfaces and takes no -r, -i or -w");
  if (!options.report_file.empty() && (!(read || live) || options.list_interfaces))
    return Usage(exit_code, "--report needs -r FILE or -i IFACE to take frames from");
  if (!read && !live && !options.list_interfaces && !serve) {
    if (!expression.empty() && IsCaptureFileName(expression.front()))
      return Usage(exit_code, "\"" + Shown(expression.front()) + "\" looks like a capture file: to decode it, give -r " +
                                  Shown(expression.front()));
    if (!options.write_file.empty()) return Usage(exit_code, "-w needs -r FILE or -i IFACE to take frames from");
    if (!expression.empty())
      return Usage(exit_code,
                   "a capture filter (\"" + Shown(options.filter_expression) + "\") needs -r FILE or -i IFACE");
    return Usage(exit_code, "nothing to do: give -r FILE, -i IFACE or -D");
  }
  if (options.buffer_given && !live) return Usage(exit_code, "-B sets the kernel buffer of -i IFACE");
  if (options.write_file.empty() && (options.print || options.pcapng))
    return Usage(exit_code, std::string(options.print ? "--print" : "--pcapng") + " goes with -w FILE");
  // -w - writes the capture to standard output: the decoding has no room there.
  if (options.write_file == CaptureFileWriter::kStandardOutput && options.print)
    return Usage(exit_code, "--print cannot go with -w -: the capture and the decoding would share standard output");
  // JSON lines are one object per line: lines of other forms do not mix in.
  if (options.format == OutputFormat::Json && (options.hex || options.unknown_hex || options.frame_info))
    return Usage(exit_code, "--format=json takes no -x, --unknown=hex or --frame-info");
  if (options.since && options.until && options.since->after_first_frame == options.until->after_first_frame &&
      options.until->microseconds <= options.since->microseconds)
    return Usage(exit_code, "--until must be later than --since");
  // (-r - and -w - are standard input and standard output: a filter in a pipe.)
  if (read && options.write_file == options.read_file && options.write_file != CaptureFileWriter::kStandardOutput)
    return Usage(exit_code, "-w " + Shown(options.write_file) + " would overwrite the file -r reads");
  if (read && options.report_file == options.read_file)
    return Usage(exit_code, "--report " + Shown(options.report_file) + " would overwrite the file -r reads");
  exit_code = 0;
  return options;
}

AnalyzerSettings SettingsFrom(const CommandLine& options) {
  AnalyzerSettings settings;
  // Assigns the whole base part at once, so a switch added to DisplaySwitches arrives without a
  // change here. Other settings need a line of their own, or they keep their defaults.
  static_cast<DisplaySwitches&>(settings) = options.display;
  settings.sniff_port800 = options.port800;
  settings.flow_idle_seconds = options.flow_idle_seconds;
  return settings;
}

bool FilterCompiles(const std::string& expression, int link_type, std::uint32_t netmask, std::string& error) {
  // A dead handle has no device or file behind it; it only gives the compiler a link type and a
  // snapshot length, so an expression can be tested before a capture is opened.
  pcap_t* dead = pcap_open_dead(link_type, kSnapshotLength);
  if (dead == nullptr) {
    error = "cannot prepare the filter compiler";
    return false;
  }
  bpf_program program{};
  const bool compiled = pcap_compile(dead, &program, expression.c_str(), 1, netmask) >= 0;
  if (compiled) {
    pcap_freecode(&program);
  } else {
    // The text belongs to the handle and has to be copied before pcap_close. Only a compiled
    // program is freed.
    error = pcap_geterr(dead);
  }
  pcap_close(dead);
  return compiled;
}

// True when no user was given or the change succeeded. On false the reason has already been told,
// and the caller must end without going on under the old user.
bool RunAsGivenUser(const CommandLine& options) {
  if (options.user.empty()) return true;
  std::string error;
  if (DropPrivileges(options.user, error)) return true;
  Tell("cannot run as user " + Shown(options.user) + ": " + Shown(error));
  return false;
}

std::unique_ptr<PcapSource> OpenCaptureFile(const CommandLine& options, const std::string& path, int& exit_code) {
  std::string error;
  auto source = PcapSource::OpenFile(path, error);
  if (!source) {
    // The library's text names the file itself: "FILE: No such file or directory".
    if (error.rfind(path + ": ", 0) == 0) error.erase(0, path.size() + 2);
    Tell("cannot open " + Shown(path) + ": " + Shown(error));
    exit_code = 1;
    return nullptr;
  }
  if (!LinkTypeSupported(source->link_type())) {
    Tell(Shown(path) + ": link-layer type " + Shown(source->link_type_text()) + " is not one this program can read");
    exit_code = 1;
    return nullptr;
  }
  if (!options.filter_expression.empty()) {
    // The ports are the intake's to check (it also sees VLAN-tagged frames);
    // the library applies the expression while reading.
    bool compile_failed = false;
    if (!source->SetFilter(options.filter_expression, PCAP_NETMASK_UNKNOWN, error, compile_failed)) {
      Tell("the capture filter \"" + Shown(options.filter_expression) + "\" cannot be used: " + Shown(error));
      exit_code = 2;
      return nullptr;
    }
  }
  return source;
}

namespace {

// --port=auto: the server ports of the file's connections that carry this
// protocol, found by a first reading of the file; empty when none does.
std::optional<std::vector<std::uint16_t>> FoundPorts(const CommandLine& options, int link_type) {
  std::string error;
  auto source = PcapSource::OpenFile(options.read_file, error);
  if (!source) return std::nullopt;
  if (!options.filter_expression.empty()) {
    bool compile_failed = false;
    if (!source->SetFilter(options.filter_expression, PCAP_NETMASK_UNKNOWN, error, compile_failed)) return std::nullopt;
  }
  PortSearch search(Registry::Get(), link_type);
  FrameHeader header;
  std::span<const std::uint8_t> frame;
  while (StopSignal() == 0 && source->ReadNext(header, frame) == PcapSource::Next::Frame) search.OnFrame(header, frame);
  return search.ServerPorts();
}

int DecodeFile(const CommandLine& given) {
  CommandLine options = given;
  int exit_code = 1;
  const std::unique_ptr<PcapSource> source = OpenCaptureFile(options, options.read_file, exit_code);
  if (!source) return exit_code;
  if (options.port_auto) {
    // The file is read twice: first every connection is judged, then the
    // ports where this protocol was found are decoded.
    if (source->input_may_stall()) {
      Tell("--port=auto reads the capture twice: it cannot read " + Shown(options.read_file) +
           ", a pipe; give the port with --port");
      return 2;
    }
    const auto found = FoundPorts(options, source->link_type());
    if (!found) {
      Tell("cannot read " + Shown(options.read_file) + " a second time");
      return 1;
    }
    if (found->empty()) {
      Tell("--port=auto: no connection of " + Shown(options.read_file) + " carries this protocol");
    } else {
      options.ports = *found;
    }
  }
  Decoding decoding(options, CaptureMode::FromDump, source->link_type());
  if (!decoding.OpenWriteFile(static_cast<std::uint32_t>(source->snapshot_length()))) return 1;
  // An output that writes each command's fate on its line: from a file that
  // can be read twice, a first pass that only frames and pairs finds them,
  // so that nothing is kept back however far an answer is from its command.
  std::unique_ptr<PcapSource> first;
  // Standard input is read once, even when it is a regular file.
  if (Decoding::WritesFates(options) && options.read_file != "-" && !source->input_may_stall()) {
    first = OpenCaptureFile(options, options.read_file, exit_code);
    if (!first) return exit_code;
  }
  if (!RunAsGivenUser(options)) return 1;
  if (first && Decoding::FindsFatesAlongside(options)) {
    // On a thread of its own, a step ahead of the writing.
    decoding.FindFatesAlongside(std::move(first));
  } else if (first) {
    // A stop during the first pass ends the run as one before the first frame.
    WatchStopSignals();
    DeferStops(true);
    decoding.UseFates(Decoding::FindFates(options, *first));
    first.reset();
  }
  FrameHeader header;
  std::span<const std::uint8_t> frame;
  PcapSource::Next next = PcapSource::Next::End;
  // A stop signal (SIGINT, SIGTERM, SIGHUP) ends the run between two frames:
  // it only marks the stop, and a read that waits for a pipe's writer ends
  // at it. What was decoded is written whole, the end of the capture and the
  // summary follow, and the program then ends by that signal.
  WatchStopSignals();
  DeferStops(true);
  // From a pipe or a FIFO the next read may wait for the writer: what was
  // decoded so far is written out first.
  const bool may_stall = source->input_may_stall();
  if (may_stall) EndReadsOnStop(source->input_fd());
  while (!decoding.finished() && StopSignal() == 0) {
    if (may_stall && !source->input_waiting()) {
      decoding.Pause();
      decoding.PushOutput();
    }
    next = source->ReadNext(header, frame);
    if (next != PcapSource::Next::Frame || StopSignal() != 0) break;
    decoding.OnFrame(header, frame, false);
  }
  const int stop = StopSignal();
  const int code = decoding.Finish();
  if (stop != 0) {
    // A read cut short by the signal is no damage of the file.
    if (code == 0 && !ErrorOutputFailed()) EndBySignal(stop);
    return code != 0 ? code : 1;
  }
  if (next == PcapSource::Next::Error) {
    Tell(Shown(options.read_file) + ": " + Shown(source->read_error_text()));
    return 1;
  }
  return code;
}

}  // namespace

int RunCommandLine(const CommandLine& options) {
  if (options.wireshark_dissector) {
    const std::string lua = WiresharkDissector(kVersion);
    if (std::fwrite(lua.data(), 1, lua.size(), stdout) == lua.size() && std::fflush(stdout) == 0) return 0;
    Tell("cannot write the dissector to standard output");
    return 1;
  }
  if (options.registry_json) {
    const std::string registry = RegistryJson(PacketDecoder());
    return std::fwrite(registry.data(), 1, registry.size(), stdout) == registry.size() && std::fflush(stdout) == 0
               ? 0
               : 1;
  }
  if (!options.compare_file.empty()) return CompareCommand(options);
  if (!options.serve_file.empty()) return ServeCommand(options);
  if (!options.read_file.empty()) return DecodeFile(options);
  if (options.list_interfaces) return ListInterfacesCommand();
  if (!options.write_file.empty()) return WriteLiveCommand(options);
  return DecodeLiveCommand(options);
}

}  // namespace kesto
