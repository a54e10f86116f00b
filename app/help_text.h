/*
 * Assembles the --help text from two fixed blocks and the option lists that OptionHelp returns for
 * each group. The blocks are written by hand, so a change to a mode, an --only term or an exit
 * code has to be made here as well. Both are raw string literals: line breaks and quotes appear as
 * typed, and a closing parenthesis directly followed by a double quote would end the literal
 * early. The constants and the function are inline, so several source files can include them
 * without clashing definitions.
 */
#pragma once
// The text of --help: the modes, the options by group (from the option
// table), the exit codes and an example of each. The manual page
// kesto-analyzer.1 lists the same options.
#include <string>
#include <string_view>

#include "app/option_table.h"

namespace kesto {

// Before the options.
inline constexpr std::string_view kHelpUsage = R"(Usage:
  kesto-analyzer -r FILE [options] [EXPRESSION]
      decode a capture file (pcap or pcapng)
  kesto-analyzer -i IFACE [options] [EXPRESSION]
      decode an interface live until Ctrl-C or SIGTERM
  kesto-analyzer -i IFACE -w FILE [options] [EXPRESSION]
      write an interface's frames to FILE (and decode them with --print)
  kesto-analyzer -r A --compare=B [options] [EXPRESSION]
      what differs between two captures of a session (exit 0 the same,
      1 different, 2 trouble)
  kesto-analyzer -D
      list the interfaces with their numbers and state
  kesto-analyzer --serve=FILE [--listen=[ADDR]:PORT] [options] [EXPRESSION]
      answer live clients as the server of the recording FILE did
  kesto-analyzer --wireshark-dissector
      write a Wireshark dissector (Lua) for the protocol to standard output
  kesto-analyzer [/NICNR N] [/Port800Sniff] [--dump-file=PATH]
      the interactive program (menu, keys, settings panel)

Kesto Analyzer prints every message between a laser-tracker server (TCP port
700) and its clients, field by field. EXPRESSION is a capture filter in
tcpdump's syntax, combined with the server ports.

)";

// After the options.
inline constexpr std::string_view kHelpNotes = R"(Switches take on/off, yes/no, true/false or 1/0.

--only terms: a message name pattern (Get*), name=PATTERN, tag=C|A|PC|PA|R|PR|S,
to-server, from-server, status=PATTERN, status!=PATTERN (a message's own status
or any of its records', in any case), type=N (data type), id=N (command id),
latency>MS and latency<MS (answers by the milliseconds since their command),
unanswered (commands that never got their answer), overdue (answers later than
--answer-timeout, and their commands). A name without wildcards must name a
message. Terms joined by commas: any of them; several --only: each.

Exit codes: 0 done; 1 a file or interface cannot be opened, read or written
(standard error names it and the cause), or standard error cannot be written;
2 a usage error. With --compare: 0 nothing differs, 1 something does, 2 trouble.
SIGINT or SIGTERM ends -r after the summary of what was read, by that signal
(the shell shows 130 or 143); -i exits 0 at them.

Examples:
  kesto-analyzer -r trace.pcap --detail=high
  kesto-analyzer -r trace.pcap 'host 10.0.0.5'
  kesto-analyzer -r trace.pcap --port=7000,7001 --network-info=off
  kesto-analyzer -r trace.pcap --only='Get*,tag=S' --only=from-server
  kesto-analyzer -r trace.pcap --only='status!=AllOK' --frame-info -tttt
  kesto-analyzer -r trace.pcap -x --unknown=hex -c 20
  kesto-analyzer -r trace.pcap --stats > /dev/null
  kesto-analyzer -r trace.pcap --report=session.html > /dev/null
  kesto-analyzer -r trace.pcap --since=+10m --until=+20m --stats-interval=60
  kesto-analyzer -r trace.pcap --format=json | jq 'select(.name=="GetUnits")'
  kesto-analyzer -r big.pcap -w client5.pcapng --pcapng 'host 10.0.0.5'
  kesto-analyzer -r lab.pcap --compare=customer.pcap --compare-threshold=3
  kesto-analyzer -i 2 -w session.pcap --print
  sudo kesto-analyzer -i eth0 --port800 --stats
  kesto-analyzer -D
  kesto-analyzer --serve=session.pcap --listen=127.0.0.1:7000 --stream=1
  sudo kesto-analyzer /NICNR 2
  kesto-analyzer --dump-file=session.pcap
)";

// Builds a new string on each call, in the order usage, option groups, notes.
inline std::string HelpText() {
  // A string_view cannot be appended to, so the usage block is copied into a string that takes the
  // rest.
  std::string text(kHelpUsage);
  // kHelpUsage already ends with an empty line, so this heading needs no newline before it, unlike
  // the three that follow.
  text += "Capture:\n" + OptionHelp(OptionGroup::Capture);
  text += "\nDisplay:\n" + OptionHelp(OptionGroup::Display);
  text += "\nServe:\n" + OptionHelp(OptionGroup::Serve);
  // The groups are named one by one: a new OptionGroup value stays out of --help until it gets a
  // line here.
  text += "\nOther:\n" + OptionHelp(OptionGroup::Other);
  // kHelpNotes begins with its first sentence and no line break of its own, so this newline sets
  // it off from the last option group.
  text += '\n';
  text += kHelpNotes;
  return text;
}

}  // namespace kesto
