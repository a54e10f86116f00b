#include "app/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "app/live_commands.h"
#include "app/stream_output.h"
#include "app/version.h"
#include "capture/intake.h"
#include "capture/pcap_source.h"
#include "platform/console.h"

namespace kesto {

bool WantsCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("/NICNR")) {
      ++i;  // its number may carry a sign: "/NICNR -1"
      continue;
    }
    if (argv[i][0] == '-') return true;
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

std::optional<CommandLine> ParseCommandLine(int argc, char** argv, int& exit_code) {
  CommandLine options;
  CLI::App app{"Decodes the TCP conversation between a laser-tracker server (port 700) and its clients.",
               kProgramName};
  app.set_version_flag("--version", std::string(kProgramName) + " " + kVersion);
  const std::map<std::string, int> detail{{"low", 1}, {"high", 2}, {"max", 3}, {"1", 1}, {"2", 2}, {"3", 3}};
  const std::map<std::string, int> on_off{{"on", 1}, {"off", 0}};
  const std::map<std::string, ColourChoice> colour{
      {"auto", ColourChoice::Auto}, {"always", ColourChoice::Always}, {"never", ColourChoice::Never}};

  auto* read = app.add_option("-r", options.read_file, "decode the capture file FILE (pcap or pcapng)")
                   ->type_name("FILE");
  auto* live = app.add_option("-i", options.interface_name, "capture live from interface IFACE until SIGINT/SIGTERM")
                   ->type_name("IFACE");
  app.add_option("-w", options.write_file, "with -i: write the frames to FILE instead of decoding them")
      ->type_name("FILE")
      ->needs(live);
  auto* list = app.add_flag("-D", options.list_interfaces, "list the interfaces, numbered as in the menu");
  read->excludes(live)->excludes(list);
  live->excludes(list);
  app.add_option("--detail", options.detail_level, "detail level: low|high|max (or 1|2|3); default low")
      ->transform(CLI::CheckedTransformer(detail, CLI::ignore_case))
      ->type_name("LEVEL");
  app.add_option("--measurements", options.show_measurements, "show measurement values: on|off; default on")
      ->transform(CLI::CheckedTransformer(on_off, CLI::ignore_case))
      ->type_name("on|off");
  app.add_option("--reflector-pos", options.show_reflector_pos,
                 "show reflector and probe positions, and a blank line after each message: on|off; default on")
      ->transform(CLI::CheckedTransformer(on_off, CLI::ignore_case))
      ->type_name("on|off");
  app.add_option("--network-info", options.network_info, "print two network lines per frame: on|off; default on")
      ->transform(CLI::CheckedTransformer(on_off, CLI::ignore_case))
      ->type_name("on|off");
  app.add_flag("--port800", options.port800, "also decode TCP port 800");
  app.add_option("--flow-idle", options.flow_idle_seconds,
                 "forget a TCP connection after SECONDS without a segment (capture time); default 600")
      ->check(CLI::Range(1, 86400 * 365))
      ->type_name("SECONDS");
  app.add_option("--color", options.colour, "colours: auto|always|never; default auto (a terminal and NO_COLOR unset)")
      ->transform(CLI::CheckedTransformer(colour, CLI::ignore_case))
      ->type_name("WHEN");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    exit_code = app.exit(e) == 0 ? 0 : 2;
    return std::nullopt;
  }
  if (options.read_file.empty() && options.interface_name.empty() && !options.list_interfaces) {
    std::fprintf(stderr, "%s: nothing to do: give -r FILE, -i IFACE or -D (--help lists the options)\n",
                 kProgramName);
    exit_code = 2;
    return std::nullopt;
  }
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

namespace {

int DecodeFile(const CommandLine& options) {
  std::string error;
  auto source = PcapSource::OpenFile(options.read_file, error);
  if (!source) {
    std::fprintf(stderr, "%s: cannot open %s: %s\n", kProgramName, options.read_file.c_str(), error.c_str());
    return 1;
  }
  if (!LinkTypeSupported(source->link_type())) {
    std::fprintf(stderr, "%s: %s: link-layer type %d carries no IPv4 frames this program can read\n", kProgramName,
                 options.read_file.c_str(), source->link_type());
    return 1;
  }
  AnalyzerSettings settings = SettingsFrom(options);
  settings.mode = CaptureMode::FromDump;
  StreamOutput output(1, UseColours(options.colour, 1));
  const PacketDecoder decoder;
  Intake intake(decoder, settings, output, source->link_type(), WatchedPorts(options.port800));
  FrameHeader header;
  std::span<const std::uint8_t> frame;
  PcapSource::Next next;
  while ((next = source->ReadNext(header, frame)) == PcapSource::Next::Frame) intake.OnFrame(header, frame);
  intake.Finish();
  output.Flush();
  if (next == PcapSource::Next::Error) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgramName, options.read_file.c_str(), source->error_text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int RunCommandLine(const CommandLine& options) {
  if (!options.read_file.empty()) return DecodeFile(options);
  if (options.list_interfaces) return ListInterfacesCommand();
  if (!options.write_file.empty()) return WriteLiveCommand(options);
  return DecodeLiveCommand(options);
}

}  // namespace kesto
