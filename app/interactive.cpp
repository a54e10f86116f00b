#include "app/interactive.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "app/banner.h"
#include "app/capture_loop.h"
#include "app/command_line.h"
#include "app/display_switches_profile.h"
#include "app/error_message.h"
#include "app/live_commands.h"
#include "app/progress_dots.h"
#include "app/screen.h"
#include "app/stream_output.h"
#include "app/version.h"
#include "capture/intake.h"
#include "capture/pcap_source.h"
#include "render/text_sink.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/profile.h"
#include "platform/stop_signals.h"
#include "render/packet_decoder.h"

namespace kesto {
namespace {

constexpr int kFailed = 1;   // the interface list could not be obtained
constexpr int kRefused = -1; // every other start-up failure
constexpr int kEthernet = 1;

constexpr std::string_view kMenu = "\n[L]ife  \n[D]ump  \n[F]rom Dump \n[Q]uit\nPlease select : ";
constexpr char kEscape = '\x1b';
// An Esc followed this soon by more bytes is the start of a key's escape
// sequence (an arrow or function key), not the Esc key itself.
constexpr int kEscapeSequenceMs = 30;

bool StartsWith(const std::string& arg, std::string_view option) { return arg.rfind(option, 0) == 0; }

// Ends start-up with `message` in `colour` (or the current one).
int Fail(Screen& screen, int code, std::string_view message,
         std::optional<ConsoleColour> colour = ConsoleColour::LightRed, bool on_stderr = false) {
  if (colour) screen.Colour(*colour);
  if (on_stderr) {
    screen.PrintError(message);
  } else {
    screen.Print(message);
  }
  screen.Flush();
  return code;
}

// The number typed at the prompt, read as "%d" reads it: blank lines are
// passed over, no digits (or no input) give 0.
int ReadInterfaceNumber(Screen& screen, Keyboard& keys) {
  // The terminal goes back to its own mode before the prompt shows, so a
  // number typed the moment the prompt appears is echoed and editable.
  keys.Restore();
  screen.Flush();
  for (;;) {
    const std::optional<std::string> line = keys.ReadLine();
    if (!line) return 0;
    if (line->find_first_not_of(" \t\r\v\f") == std::string::npos) continue;
    return LeadingInteger(*line);
  }
}

// After an Esc: the rest of an escape sequence is waiting (and is read and
// dropped), or the Esc key was pressed alone.
bool EscapeSequenceFollows(Keyboard& keys) {
  if (keys.Wait(-1, kEscapeSequenceMs) != Keyboard::Wake::Key) return false;
  while (keys.Wait(-1, 0) == Keyboard::Wake::Key && keys.ReadKey()) {
  }
  return true;
}

struct Session {
  std::string dump_file_name = kDumpFileName;  // the file F reads and D writes
  AnalyzerSettings settings;
  std::unique_ptr<PcapSource> source;
  std::unique_ptr<DumpFile> dump;
};

// The mode menu, until L, D or F is typed; 0 when Q, X or Esc quits, and
// kFailed when standard input ends, since no choice can come.
std::optional<int> ChooseMode(Screen& screen, Keyboard& keys, AnalyzerSettings& settings) {
  for (;;) {
    screen.Clear();
    screen.Print(kBanner);
    screen.Print(kMenu);
    screen.Flush();
    const std::optional<char> key = keys.ReadKey();
    if (!key) return kFailed;
    const char choice = static_cast<char>(std::toupper(static_cast<unsigned char>(*key)));
    if (choice == 'L') {
      settings.mode = CaptureMode::Live;
    } else if (choice == 'D') {
      settings.mode = CaptureMode::Dump;
    } else if (choice == 'F') {
      settings.mode = CaptureMode::FromDump;
    } else if (choice == 'Q' || choice == 'X' || (choice == kEscape && !EscapeSequenceFollows(keys))) {
      // The shell's prompt starts on a line of its own.
      screen.Print("\n");
      screen.Flush();
      return 0;
    } else {
      continue;
    }
    return std::nullopt;
  }
}

// The interface to capture on: the one /NICNR names, or the one typed after
// the list of interfaces.
std::optional<int> ChooseInterface(const std::vector<std::string>& args, Screen& screen, Keyboard& keys,
                                   AnalyzerSettings& settings, Interface& chosen) {
  std::string error;
  const auto list = ListInterfaces(error);
  if (!list) return Fail(screen, kFailed, fmt::format("Error in pcap_findalldevs: {}\n", error));
  const std::optional<int> given = InterfaceNumberOption(args);
  int number = given.value_or(-1);
  if (number == 0) {
    screen.Print("\n\nAvailable Network Cards : \n");
    int i = 0;
    for (const Interface& entry : *list)
      screen.Print(fmt::format("{} : {}\n", ++i, entry.description.empty() ? entry.name : entry.description));
    if (list->empty()) return Fail(screen, kRefused, "\nNo interfaces found! Make sure WinPcap is installed.\n");
    screen.Print(fmt::format("Enter the interface number (1-{}):", list->size()));
    number = ReadInterfaceNumber(screen, keys);
    if (StopSignal() != 0) EndBySignal(StopSignal());
  }
  // A number that names no interface (typed, or given with /NICNR, or a
  // /NICNR without its number) ends start-up alike.
  if (number < 1 || static_cast<std::size_t>(number) > list->size())
    return Fail(screen, kRefused, "\nInterface number out of range.\n");
  settings.sniff_port800 = Port800Option(args);
  chosen = (*list)[static_cast<std::size_t>(number - 1)];
  return std::nullopt;
}

// Opens the dump file to read (From Dump, which starts suspended) or the
// chosen interface, and for Dump the dump file to write.
std::optional<int> OpenSource(Screen& screen, const Interface& chosen, Session& session) {
  AnalyzerSettings& settings = session.settings;
  std::string error;
  if (settings.mode == CaptureMode::FromDump) {
    const std::string& name = session.dump_file_name;
    session.source = PcapSource::OpenFile(name, error);
    if (!session.source) {
      const int code = Fail(screen, kRefused, "\nUnable to open the file\n", std::nullopt);
      // The library's text names the file itself: "FILE: No such file or directory".
      if (error.rfind(name + ": ", 0) == 0) error.erase(0, name.size() + 2);
      screen.PrintError(fmt::format("{}: cannot open {}: {}\n", kProgramName, Shown(name), Shown(error)));
      return code;
    }
    settings.suspended = true;
    return std::nullopt;
  }
  bool denied = false;
  session.source = PcapSource::OpenLive(chosen.name, error, LiveSetup{}, &denied);
  if (!session.source) {
    const int code = Fail(screen, kRefused, "\nUnable to open the adapter\n");
    screen.PrintError(fmt::format("{}: {}\n", kProgramName, Shown(error)));
    if (denied) screen.PrintError(CapturePermissionHint());
    return code;
  }
  if (settings.mode == CaptureMode::Dump) {
    // Created as -w creates its file: never through a symbolic link.
    session.dump = DumpFile::Open(*session.source, session.dump_file_name, error);
    if (!session.dump) {
      const int code = Fail(screen, kRefused, "\nError opening dump file\n", ConsoleColour::LightRed, true);
      screen.PrintError(fmt::format("{}: {}: {}\n", kProgramName, Shown(session.dump_file_name), Shown(error)));
      return code;
    }
  }
  return std::nullopt;
}

// A live capture: Ethernet only, filtered to the server's ports.
std::optional<int> FilterLiveCapture(Screen& screen, const Interface& chosen, Session& session) {
  const bool port800 = session.settings.sniff_port800;
  if (session.source->link_type() != kEthernet)
    return Fail(screen, kRefused, "\nThis program works only on Ethernet networks.\n");
  const std::uint32_t netmask = chosen.netmask.value_or(DefaultNetmask());
  const std::string filter = port800 ? fmt::format("tcp port {} or tcp port {}", kServerPort, kSecondServerPort)
                                     : fmt::format("tcp port {}", kServerPort);
  std::string error;
  bool compile_failed = false;
  if (!session.source->SetFilter(filter, netmask, error, compile_failed)) {
    if (compile_failed) return Fail(screen, kRefused, "\nUnable to compile the packet filter. Check the syntax.\n");
    return Fail(screen, kRefused, "\nError setting the filter.\n", std::nullopt);
  }
  if (port800) {
    screen.Colour(ConsoleColour::LightRed);
    screen.Print("\n!! CAUTION : Special Internal Orvane Version !!\n\n");
  }
  screen.Print("\nListening for Kesto Communication...\n\n");
  return std::nullopt;
}

// Steps up to the hand-over to a loop; returns an exit code when start-up
// ends the program.
std::optional<int> SetUp(const std::vector<std::string>& args, Screen& screen, Keyboard& keys, Session& session) {
  AnalyzerSettings& settings = session.settings;
  screen.Colour(ConsoleColour::LightGreen);
  if (const auto code = ChooseMode(screen, keys, settings)) return code;
  screen.Clear();
  const bool live = settings.mode != CaptureMode::FromDump;
  Interface chosen;
  if (live) {
    if (const auto code = ChooseInterface(args, screen, keys, settings, chosen)) return code;
  }
  if (const auto code = OpenSource(screen, chosen, session)) return code;
  screen.Clear();
  if (live) {
    if (const auto code = FilterLiveCapture(screen, chosen, session)) return code;
  }
  session.source->SetNonBlocking();
  return std::nullopt;
}

}  // namespace

std::optional<int> InterfaceNumberOption(const std::vector<std::string>& args) {
  std::optional<int> number = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!StartsWith(args[i], "/NICNR")) continue;
    if (i + 1 < args.size()) {
      number = LeadingInteger(args[i + 1]);
    } else {
      number = std::nullopt;
    }
  }
  return number;
}

bool Port800Option(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (StartsWith(args[i], "/Port800Sniff")) return true;
  return false;
}

int RunInteractive(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  int usage_code = 0;
  const std::optional<InteractiveOptions> options = ParseInteractiveOptions(argc, argv, usage_code);
  if (!options) return usage_code;
  if (!IsTerminal(0)) {
    Tell("the interactive program reads its keys from a terminal, and standard input is none; "
         "to decode a capture file give -r FILE (--help lists the options)");
    return 1;
  }
  WatchStopSignals();
  LoopEnd end;
  {
    Keyboard keys;
    StreamOutput output(1, UseColours(ColourChoice::Auto, 1));
    Screen screen(output, IsTerminal(1));
    Session session;
    if (!options->dump_file.empty()) session.dump_file_name = options->dump_file;
    if (const std::optional<int> code = SetUp(args, screen, keys, session)) return *code;

    AnalyzerSettings& settings = session.settings;
    if (settings.mode == CaptureMode::Dump) {
      end = RunDumpLoop(*session.source, *session.dump, Shown(session.dump_file_name), screen, keys);
    } else {
      const Profile profile(Profile::DefaultPath(kProgramName));
      ReadDisplaySwitches(profile, settings);
      ShowSettingsPanel(screen, settings, *session.source);
      const PacketDecoder decoder;
      const std::vector<std::uint16_t> ports =
          settings.mode == CaptureMode::FromDump ? std::vector<std::uint16_t>{} : WatchedPorts(settings.sniff_port800);
      TextSink text(decoder, settings, output);
      ProgressDots text_and_dots(text, output, settings);
      // A capture file is read unfiltered; a segment to port 700 or 800 still
      // carries a command.
      Intake intake(text_and_dots, settings, session.source->link_type(), ports, decoder.registry().framing(),
                    {kServerPort, kSecondServerPort});
      end = RunCaptureLoop(*session.source, intake, settings, screen, keys, profile, text_and_dots.line());
    }
  }
  if (end.stop_signal != 0) EndBySignal(end.stop_signal);
  return end.exit_code;
}

}  // namespace kesto
