#include "app/command_line.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>
#include <tuple>

#include <pcap/pcap.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "app/decoding.h"
#include "app/help_text.h"
#include "app/live_commands.h"
#include "app/message_filter.h"
#include "app/stream_output.h"
#include "app/version.h"
#include "capture/intake.h"
#include "capture/pcap_source.h"
#include "platform/console.h"
#include "platform/privileges.h"
#include "render/registry_dump.h"
#include "render/wireshark_dissector.h"

namespace kesto {

bool WantsCommandLine(int argc, char** argv) {
  // The interactive program takes "/NICNR N" and "/Port800Sniff"; anything
  // else (an option, or a file name given without -r) is the command line's.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("/NICNR")) {
      ++i;  // its number may carry a sign: "/NICNR -1"
      continue;
    }
    if (arg.starts_with("/Port800Sniff")) continue;
    return true;
  }
  return false;
}

bool UseColours(ColourChoice choice, int fd) {
  switch (choice) {
    case ColourChoice::Always: return true;
    case ColourChoice::Never: return false;
    case ColourChoice::Auto: {
      const char* no_colour = std::getenv("NO_COLOR");
      return IsTerminal(fd) && (no_colour == nullptr || no_colour[0] == '\0');
    }
  }
  return false;
}

std::vector<std::uint16_t> WatchedPorts(bool port800) {
  if (port800) return {kServerPort, kSecondServerPort};
  return {kServerPort};
}

std::vector<std::uint16_t> WatchedPorts(const CommandLine& options) {
  std::vector<std::uint16_t> ports = options.ports;
  if (options.port800 && std::find(ports.begin(), ports.end(), kSecondServerPort) == ports.end())
    ports.push_back(kSecondServerPort);
  return ports;
}

std::string CaptureFilter(const CommandLine& options) {
  std::string filter;
  for (const std::uint16_t port : WatchedPorts(options))
    filter += (filter.empty() ? "tcp port " : " or tcp port ") + std::to_string(port);
  if (options.filter_expression.empty()) return filter;
  return "(" + filter + ") and (" + options.filter_expression + ")";
}

std::optional<bool> ParseSwitch(const std::string& text) {
  std::string word = text;
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
  if (word == "on" || word == "yes" || word == "true" || word == "1") return true;
  if (word == "off" || word == "no" || word == "false" || word == "0") return false;
  return std::nullopt;
}

namespace {

// A usage error: one sentence on standard error, exit code 2.
std::nullopt_t Usage(int& exit_code, const std::string& sentence) {
  std::fprintf(stderr, "%s: %s; see --help\n", kProgramName, sentence.c_str());
  exit_code = 2;
  return std::nullopt;
}

// CLI11's own error texts, said plainly.
std::string PlainParseError(const CLI::ParseError& e) {
  const std::string what = e.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    const std::size_t colon = what.find(": ");
    return "unknown option " + (colon == std::string::npos ? what : what.substr(colon + 2));
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    const std::string option = what.substr(0, what.find(':'));
    return option + " needs a value";
  }
  if (dynamic_cast<const CLI::ConversionError*>(&e) != nullptr) {
    // "Could not convert: --port800 = maybe"
    const std::size_t colon = what.find(": ");
    const std::size_t equal = what.find(" = ");
    if (colon != std::string::npos && equal != std::string::npos && equal > colon)
      return what.substr(colon + 2, equal - colon - 2) + ": \"" + what.substr(equal + 3) +
             "\" is not on/off, yes/no, true/false or 1/0";
  }
  return what;
}

bool IsCaptureFileName(const std::string& word) {
  struct stat info {};
  if (::stat(word.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return true;
  for (const char* ending : {".pcap", ".pcapng", ".cap"})
    if (word.ends_with(ending)) return true;
  return false;
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(int argc, char** argv, int& exit_code) {
  CommandLine options;
  CLI::App app{"", kProgramName};
  app.set_help_flag();
  bool help = false;
  bool version = false;
  std::string detail = "low";
  std::string measurements = "on";
  std::string reflector_pos = "on";
  std::string network_info = "on";
  std::string colour = "auto";
  std::string ports;
  std::string count;
  std::string buffer;
  std::string flow_idle;
  std::string unknown = "none";
  std::string format = "text";
  int t_flags = 0;
  std::vector<std::string> expression;
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  app.add_option("-r", options.read_file);
  app.add_option("-i", options.interface_name);
  app.add_option("-w", options.write_file);
  app.add_flag("-D", options.list_interfaces);
  app.add_option("-B,--buffer-size", buffer);
  app.add_option("-Z", options.user);
  app.add_option("--detail", detail);
  app.add_option("--measurements", measurements);
  app.add_option("--reflector-pos", reflector_pos);
  app.add_option("--network-info", network_info);
  app.add_flag("--port800", options.port800);
  app.add_option("--port", ports);
  app.add_option("-c", count);
  app.add_option("--flow-idle", flow_idle);
  app.add_option("--only", options.only)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
  app.add_flag("--frame-info", options.frame_info);
  app.add_option("--format", format);
  // The field registry as JSON, for the documentation generator and the tests.
  app.add_flag("--registry-json", options.registry_json);
  app.add_flag("--wireshark-dissector", options.wireshark_dissector);
  app.add_flag("-t", t_flags);
  app.add_flag("-x", options.hex);
  app.add_option("--unknown", unknown);
  app.add_flag("--print", options.print);
  app.add_flag("--pcapng", options.pcapng);
  app.add_flag("--stats", options.stats);
  app.add_option("--color", colour);
  app.add_option("expression", expression);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return Usage(exit_code, PlainParseError(e));
  }
  if (help) {
    std::fwrite(kHelpText.data(), 1, kHelpText.size(), stdout);
    exit_code = std::fflush(stdout) == 0 ? 0 : 1;
    return std::nullopt;
  }
  if (version) {
    std::printf("%s %s\n", kProgramName, kVersion);
    exit_code = std::fflush(stdout) == 0 ? 0 : 1;
    return std::nullopt;
  }

  std::string lowered = detail;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::map<std::string, int> levels{{"low", 1}, {"high", 2}, {"max", 3}, {"1", 1}, {"2", 2}, {"3", 3}};
  if (!levels.contains(lowered))
    return Usage(exit_code, "--detail: \"" + detail + "\" is not a detail level (low, high, max or 1, 2, 3)");
  options.detail_level = levels.at(lowered);
  for (auto [name, text, target] :
       {std::tuple{"--measurements", &measurements, &options.show_measurements},
        std::tuple{"--reflector-pos", &reflector_pos, &options.show_reflector_pos},
        std::tuple{"--network-info", &network_info, &options.network_info}}) {
    const std::optional<bool> on = ParseSwitch(*text);
    if (!on)
      return Usage(exit_code, std::string(name) + ": \"" + *text + "\" is not on/off, yes/no, true/false or 1/0");
    *target = *on ? 1 : 0;
  }
  lowered = colour;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lowered == "auto") {
    options.colour = ColourChoice::Auto;
  } else if (lowered == "always") {
    options.colour = ColourChoice::Always;
  } else if (lowered == "never") {
    options.colour = ColourChoice::Never;
  } else {
    return Usage(exit_code, "--color: \"" + colour + "\" is not auto, always or never");
  }
  lowered = format;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lowered == "text") {
    options.format = OutputFormat::Text;
  } else if (lowered == "json") {
    options.format = OutputFormat::Json;
  } else {
    return Usage(exit_code, "--format: \"" + format + "\" is not text or json");
  }
  if (unknown == "hex") {
    options.unknown_hex = true;
  } else if (unknown != "none") {
    return Usage(exit_code, "--unknown: \"" + unknown + "\" is not none or hex");
  }
  if (!ports.empty()) {
    options.ports.clear();
    std::size_t at = 0;
    for (;;) {
      const std::size_t comma = ports.find(',', at);
      const std::string word = ports.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      unsigned value = 0;
      const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
      if (word.empty() || ec != std::errc() || end != word.data() + word.size() || value < 1 || value > 65535)
        return Usage(exit_code, "--port: \"" + word + "\" is not a port number (1 to 65535)");
      if (std::find(options.ports.begin(), options.ports.end(), value) == options.ports.end())
        options.ports.push_back(static_cast<std::uint16_t>(value));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  if (!count.empty()) {
    const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), options.count);
    if (ec != std::errc() || end != count.data() + count.size() || options.count == 0)
      return Usage(exit_code, "-c: \"" + count + "\" is not a count of messages (1 or more)");
  }
  if (!buffer.empty()) {
    const auto [end, ec] = std::from_chars(buffer.data(), buffer.data() + buffer.size(), options.buffer_kib);
    if (ec != std::errc() || end != buffer.data() + buffer.size() || options.buffer_kib < 1 ||
        options.buffer_kib > kLargestBufferKiB)
      return Usage(exit_code, "-B: \"" + buffer + "\" is not a buffer size in KiB (1 to " +
                                  std::to_string(kLargestBufferKiB) + ")");
  }
  if (!flow_idle.empty()) {
    const auto [end, ec] = std::from_chars(flow_idle.data(), flow_idle.data() + flow_idle.size(), options.flow_idle_seconds);
    if (ec != std::errc() || end != flow_idle.data() + flow_idle.size() || options.flow_idle_seconds < 1)
      return Usage(exit_code, "--flow-idle: \"" + flow_idle + "\" is not a number of seconds (1 or more)");
  }
  if (t_flags > 5) return Usage(exit_code, "-t can be given at most five times (-ttttt)");
  options.time_format = std::array{TimeFormat::Clock, TimeFormat::None,  TimeFormat::Epoch,
                                   TimeFormat::Delta, TimeFormat::Date, TimeFormat::SinceFirst}[t_flags];
  {
    MessageFilter check;
    std::string error;
    for (const std::string& only : options.only)
      if (!check.Add(only, error)) return Usage(exit_code, error);
  }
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
  if (read && live) return Usage(exit_code, "-r and -i cannot be used together");
  if (options.list_interfaces && (read || live || !options.write_file.empty()))
    return Usage(exit_code, "-D lists the interfaces and takes no -r, -i or -w");
  if (!read && !live && !options.list_interfaces) {
    if (!expression.empty() && IsCaptureFileName(expression.front()))
      return Usage(exit_code, "\"" + expression.front() + "\" looks like a capture file: to decode it, give -r " +
                                  expression.front());
    if (!options.write_file.empty()) return Usage(exit_code, "-w needs -r FILE or -i IFACE to take frames from");
    if (!expression.empty())
      return Usage(exit_code, "a capture filter (\"" + options.filter_expression + "\") needs -r FILE or -i IFACE");
    return Usage(exit_code, "nothing to do: give -r FILE, -i IFACE or -D");
  }
  if (!buffer.empty() && !live) return Usage(exit_code, "-B sets the kernel buffer of -i IFACE");
  if (options.write_file.empty() && (options.print || options.pcapng))
    return Usage(exit_code, std::string(options.print ? "--print" : "--pcapng") + " goes with -w FILE");
  // JSON lines are one object per line: lines of other forms do not mix in.
  if (options.format == OutputFormat::Json && (options.hex || options.unknown_hex || options.frame_info))
    return Usage(exit_code, "--format=json takes no -x, --unknown=hex or --frame-info");
  if (read && options.write_file == options.read_file)
    return Usage(exit_code, "-w " + options.write_file + " would overwrite the file -r reads");
  exit_code = 0;
  return options;
}

AnalyzerSettings SettingsFrom(const CommandLine& options) {
  AnalyzerSettings settings;
  settings.detail_level = options.detail_level;
  settings.show_measurements = options.show_measurements;
  settings.show_reflector_pos = options.show_reflector_pos;
  settings.network_info = options.network_info;
  settings.sniff_port800 = options.port800;
  settings.flow_idle_seconds = options.flow_idle_seconds;
  return settings;
}

bool RunAsGivenUser(const CommandLine& options) {
  if (options.user.empty()) return true;
  std::string error;
  if (DropPrivileges(options.user, error)) return true;
  std::fprintf(stderr, "%s: cannot run as user %s: %s\n", kProgramName, options.user.c_str(), error.c_str());
  return false;
}

namespace {

int DecodeFile(const CommandLine& options) {
  std::string error;
  auto source = PcapSource::OpenFile(options.read_file, error);
  if (!source) {
    // The library's text names the file itself: "FILE: No such file or directory".
    if (error.rfind(options.read_file + ": ", 0) == 0) error.erase(0, options.read_file.size() + 2);
    std::fprintf(stderr, "%s: cannot open %s: %s\n", kProgramName, options.read_file.c_str(), error.c_str());
    return 1;
  }
  if (!LinkTypeSupported(source->link_type())) {
    std::fprintf(stderr, "%s: %s: link-layer type %s is not one this program can read\n", kProgramName,
                 options.read_file.c_str(), source->link_type_text().c_str());
    return 1;
  }
  if (!options.filter_expression.empty()) {
    // The ports are the intake's to check (it also sees VLAN-tagged frames);
    // the library applies the expression while reading.
    bool compile_failed = false;
    if (!source->SetFilter(options.filter_expression, PCAP_NETMASK_UNKNOWN, error, compile_failed)) {
      std::fprintf(stderr, "%s: the capture filter \"%s\" cannot be used: %s\n",
                   kProgramName, options.filter_expression.c_str(), error.c_str());
      return 2;
    }
  }
  Decoding decoding(options, CaptureMode::FromDump, source->link_type());
  if (!decoding.OpenWriteFile(static_cast<std::uint32_t>(source->snapshot_length()))) return 1;
  if (!RunAsGivenUser(options)) return 1;
  FrameHeader header;
  std::span<const std::uint8_t> frame;
  PcapSource::Next next = PcapSource::Next::End;
  // From a pipe or a FIFO the next read may wait for the writer: what was
  // decoded so far is written out first.
  const bool may_stall = source->input_may_stall();
  while (!decoding.finished()) {
    if (may_stall && !source->input_waiting()) decoding.FlushOutput();
    next = source->ReadNext(header, frame);
    if (next != PcapSource::Next::Frame) break;
    decoding.OnFrame(header, frame, false);
  }
  const int code = decoding.Finish();
  if (next == PcapSource::Next::Error) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgramName, options.read_file.c_str(), source->read_error_text().c_str());
    return 1;
  }
  return code;
}

}  // namespace

int RunCommandLine(const CommandLine& options) {
  if (options.wireshark_dissector) {
    const std::string lua = WiresharkDissector(kVersion);
    if (std::fwrite(lua.data(), 1, lua.size(), stdout) == lua.size() && std::fflush(stdout) == 0) return 0;
    std::fprintf(stderr, "%s: cannot write the dissector to standard output\n", kProgramName);
    return 1;
  }
  if (options.registry_json) {
    const std::string registry = RegistryJson(PacketDecoder());
    return std::fwrite(registry.data(), 1, registry.size(), stdout) == registry.size() && std::fflush(stdout) == 0
               ? 0
               : 1;
  }
  if (!options.read_file.empty()) return DecodeFile(options);
  if (options.list_interfaces) return ListInterfacesCommand();
  if (!options.write_file.empty()) return WriteLiveCommand(options);
  return DecodeLiveCommand(options);
}

}  // namespace kesto
