#include "app/option_table.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "app/command_line.h"
#include "app/error_message.h"
#include "app/message_filter.h"
#include "capture/pcap_source.h"

namespace kesto {
namespace {

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The whole of `text` as a decimal number.
template <typename Number>
bool WholeNumber(const std::string& text, Number& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

bool TakeSwitch(const char* name, const std::string& value, bool& target, std::string& error) {
  const std::optional<bool> on = ParseSwitch(value);
  if (!on) {
    error = std::string(name) + ": \"" + Shown(value) + "\" is not on/off, yes/no, true/false or 1/0";
    return false;
  }
  target = *on;
  return true;
}

bool TakeDetail(CommandLine& o, const std::string& value, std::string& error) {
  const std::string word = Lowered(value);
  constexpr std::array<std::pair<std::string_view, int>, 6> kLevels{
      {{"low", 1}, {"high", 2}, {"max", 3}, {"1", 1}, {"2", 2}, {"3", 3}}};
  for (const auto& [text, level] : kLevels) {
    if (word == text) {
      o.display.detail_level = level;
      return true;
    }
  }
  error = "--detail: \"" + Shown(value) + "\" is not a detail level (low, high, max or 1, 2, 3)";
  return false;
}

bool TakeColour(CommandLine& o, const std::string& value, std::string& error) {
  const std::string word = Lowered(value);
  if (word == "auto") {
    o.colour = ColourChoice::Auto;
  } else if (word == "always") {
    o.colour = ColourChoice::Always;
  } else if (word == "never") {
    o.colour = ColourChoice::Never;
  } else {
    error = "--color: \"" + Shown(value) + "\" is not auto, always or never";
    return false;
  }
  return true;
}

bool TakeFormat(CommandLine& o, const std::string& value, std::string& error) {
  const std::string word = Lowered(value);
  if (word == "text") {
    o.format = OutputFormat::Text;
  } else if (word == "json") {
    o.format = OutputFormat::Json;
  } else {
    error = "--format: \"" + Shown(value) + "\" is not text or json";
    return false;
  }
  return true;
}

bool TakeUnknown(CommandLine& o, const std::string& value, std::string& error) {
  if (value == "hex" || value == "none") {
    o.unknown_hex = value == "hex";
    return true;
  }
  error = "--unknown: \"" + Shown(value) + "\" is not none or hex";
  return false;
}

bool TakePorts(CommandLine& o, const std::string& value, std::string& error) {
  o.ports.clear();
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = value.find(',', at);
    const std::string word = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    unsigned port = 0;
    if (!WholeNumber(word, port) || port < 1 || port > 65535) {
      error = "--port: \"" + Shown(word) + "\" is not a port number (1 to 65535)";
      return false;
    }
    if (std::find(o.ports.begin(), o.ports.end(), port) == o.ports.end())
      o.ports.push_back(static_cast<std::uint16_t>(port));
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

bool TakeCount(CommandLine& o, const std::string& value, std::string& error) {
  if (WholeNumber(value, o.count) && o.count > 0) return true;
  error = "-c: \"" + Shown(value) + "\" is not a count of messages (1 or more)";
  return false;
}

bool TakeBuffer(CommandLine& o, const std::string& value, std::string& error) {
  o.buffer_given = true;
  if (WholeNumber(value, o.buffer_kib) && o.buffer_kib >= 1 && o.buffer_kib <= kLargestBufferKiB) return true;
  error = "-B: \"" + Shown(value) + "\" is not a buffer size in KiB (1 to " + std::to_string(kLargestBufferKiB) + ")";
  return false;
}

bool TakeFlowIdle(CommandLine& o, const std::string& value, std::string& error) {
  if (WholeNumber(value, o.flow_idle_seconds) && o.flow_idle_seconds >= 1) return true;
  error = "--flow-idle: \"" + Shown(value) + "\" is not a number of seconds (1 or more)";
  return false;
}

bool TakeOnly(CommandLine& o, const std::string& value, std::string& error) {
  MessageFilter check;
  if (!check.Add(value, error)) return false;
  o.only.push_back(value);
  return true;
}

bool TakeTimeFormat(CommandLine& o, const std::string& value, std::string& error) {
  constexpr std::array kFormats{TimeFormat::Clock, TimeFormat::None, TimeFormat::Epoch,
                                TimeFormat::Delta, TimeFormat::Date, TimeFormat::SinceFirst};
  std::size_t times = 0;
  if (!WholeNumber(value, times) || times >= kFormats.size()) {
    error = "-t can be given at most five times (-ttttt)";
    return false;
  }
  o.time_format = kFormats[times];
  return true;
}

// The makers of the table's rows, by the kind of option.
using Set = void (*)(CommandLine&, bool);
using Take = bool (*)(CommandLine&, const std::string&, std::string&);
constexpr OptionSpec FlagOption(std::string_view names, OptionGroup group, std::string_view help, Set set) {
  return {names, OptionKind::Flag, {}, group, help, set, nullptr};
}
constexpr OptionSpec SwitchOption(std::string_view names, OptionGroup group, std::string_view help, Set set) {
  return {names, OptionKind::Switch, {}, group, help, set, nullptr};
}
constexpr OptionSpec CountedOption(std::string_view names, OptionGroup group, std::string_view help, Take take) {
  return {names, OptionKind::Counted, {}, group, help, nullptr, take};
}
constexpr OptionSpec ValueOption(std::string_view names, std::string_view value, OptionGroup group,
                                 std::string_view help, Take take) {
  return {names, OptionKind::Value, value, group, help, nullptr, take};
}
constexpr OptionSpec RepeatedOption(std::string_view names, std::string_view value, OptionGroup group,
                                    std::string_view help, Take take) {
  return {names, OptionKind::Repeated, value, group, help, nullptr, take};
}

using enum OptionGroup;

constexpr OptionSpec kOptions[] = {
    ValueOption("-r", "FILE", Capture, "read frames from the capture file FILE",
                [](CommandLine& o, const std::string& v, std::string&) { o.read_file = v; return true; }),
    ValueOption("-i", "IFACE", Capture, "capture live from IFACE (a name, or its -D number)",
                [](CommandLine& o, const std::string& v, std::string&) { o.interface_name = v; return true; }),
    ValueOption("-w", "FILE", Capture, "write the frames that pass the filters to FILE",
                [](CommandLine& o, const std::string& v, std::string&) { o.write_file = v; return true; }),
    FlagOption("-D", Capture, "list the interfaces, numbered, with their state",
               [](CommandLine& o, bool on) { o.list_interfaces = on; }),
    ValueOption("-B,--buffer-size", "KiB", Capture,
                "with -i: the kernel capture buffer, as tcpdump's\n"
                "-B; default 131072 (128 MiB)",
                TakeBuffer),
    ValueOption("-Z", "USER", Capture,
                "once the source and the -w file are open, run as\n"
                "USER (gives up root)",
                [](CommandLine& o, const std::string& v, std::string&) { o.user = v; return true; }),
    ValueOption("--port", "PORT[,PORT...]", Capture, "the server ports to watch (default 700)", TakePorts),
    SwitchOption("--port800", Capture, "watch port 800 as well", [](CommandLine& o, bool on) { o.port800 = on; }),
    ValueOption("-c", "COUNT", Capture, "stop after COUNT messages are shown", TakeCount),
    SwitchOption("--print", Capture, "with -w: decode and print as well",
                 [](CommandLine& o, bool on) { o.print = on; }),
    SwitchOption("--pcapng", Capture, "with -w: write pcapng instead of pcap",
                 [](CommandLine& o, bool on) { o.pcapng = on; }),
    ValueOption("--flow-idle", "SECONDS", Capture,
                "forget a TCP connection after SECONDS without a\n"
                "segment (capture time); default 600",
                TakeFlowIdle),

    ValueOption("--detail", "LEVEL", Display, "low, high or max (or 1, 2, 3); default low", TakeDetail),
    ValueOption("--measurements", "on|off", Display, "values of measurement results; default on",
                [](CommandLine& o, const std::string& v, std::string& e) {
                  return TakeSwitch("--measurements", v, o.display.show_measurements, e);
                }),
    ValueOption("--reflector-pos", "on|off", Display,
                "reflector and probe positions, and a blank line\n"
                "after each message; default on",
                [](CommandLine& o, const std::string& v, std::string& e) {
                  return TakeSwitch("--reflector-pos", v, o.display.show_reflector_pos, e);
                }),
    ValueOption("--network-info", "on|off", Display, "two network lines per frame; default on",
                [](CommandLine& o, const std::string& v, std::string& e) {
                  return TakeSwitch("--network-info", v, o.display.network_info, e);
                }),
    RepeatedOption("--only", "EXPR", Display, "show only the messages EXPR selects (below)", TakeOnly),
    SwitchOption("--frame-info", Display,
                 "a line before each message: its frames, stream,\n"
                 "both address:port pairs, time since the previous\n"
                 "message of its connection",
                 [](CommandLine& o, bool on) { o.frame_info = on; }),
    CountedOption("-t", Display,
                  "network lines without time; -tt seconds since 1970;\n"
                  "-ttt since the previous line; -tttt date and time;\n"
                  "-ttttt since the first frame",
                  TakeTimeFormat),
    FlagOption("-x", Display, "each message's bytes in hex after its decode", [](CommandLine& o, bool on) { o.hex = on; }),
    ValueOption("--unknown", "none|hex", Display,
                "hex: the bytes of messages with an unlisted data\n"
                "type or command id; default none",
                TakeUnknown),
    ValueOption("--color", "WHEN", Display,
                "auto, always or never; default auto (a terminal,\n"
                "and NO_COLOR unset)",
                TakeColour),
    SwitchOption("--stats", Display, "a summary on standard error at the end",
                 [](CommandLine& o, bool on) { o.stats = on; }),
    ValueOption("--report", "FILE", Display,
                "write an HTML report of the session to FILE: one\n"
                "page that opens offline (overview, timeline,\n"
                "latency, measurements, the --stats tables)",
                [](CommandLine& o, const std::string& v, std::string&) { o.report_file = v; return true; }),
    ValueOption("--format", "text|json", Display,
                "json: one JSON object per message and stream event,\n"
                "every field whatever the display options (see\n"
                "docs/json.md); default text",
                TakeFormat),

    FlagOption("--wireshark-dissector", Other,
               "write the Wireshark Lua dissector to standard output\n"
               "(fields kesto.name, kesto.GetUnits.LengthUnit, ...)",
               [](CommandLine& o, bool on) { o.wireshark_dissector = on; }),
    FlagOption("-h,--help", Other, "this text", [](CommandLine& o, bool on) { o.help = on; }),
    FlagOption("--version", Other, "the version", [](CommandLine& o, bool on) { o.version = on; }),
    // The field registry as JSON, for the documentation generator and the tests.
    FlagOption("--registry-json", Hidden, "", [](CommandLine& o, bool on) { o.registry_json = on; }),
};

// The names of an option as --help shows them, with its value: "-r FILE",
// "--detail=LEVEL", "-B, --buffer-size=KiB", "--stats[=on|off]".
std::string HelpLabel(const OptionSpec& option) {
  std::string label;
  std::string_view names = option.names;
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    const std::string_view name = names.substr(0, comma);
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    if (!label.empty()) label += ", ";
    label += name;
    // A value shows once, after the last name.
    if (!names.empty()) continue;
    const bool long_name = name.starts_with("--");
    if (option.kind == OptionKind::Switch) {
      label += "[=on|off]";
    } else if (!option.value.empty()) {
      label += long_name ? "=" : " ";
      label += option.value;
    }
  }
  return label;
}

}  // namespace

std::span<const OptionSpec> OptionTable() { return kOptions; }

std::string_view PrimaryName(const OptionSpec& option) { return option.names.substr(0, option.names.find(',')); }

std::string OptionHelp(OptionGroup group) {
  constexpr std::size_t kColumn = 26;  // where the descriptions begin
  std::string text;
  for (const OptionSpec& option : kOptions) {
    if (option.group != group) continue;
    std::string line = "  " + HelpLabel(option);
    if (line.size() + 2 > kColumn) {
      text += line + "\n";
      line.clear();
    }
    line.resize(kColumn, ' ');
    std::string_view help = option.help;
    for (;;) {
      const std::size_t end = help.find('\n');
      text += line;
      text += help.substr(0, end);
      text += '\n';
      if (end == std::string_view::npos) break;
      help.remove_prefix(end + 1);
      line.assign(kColumn, ' ');
    }
  }
  return text;
}

}  // namespace kesto
