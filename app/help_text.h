#pragma once
// The text of --help: the modes, the options by group, the exit codes and
// an example of each. The manual page kesto-analyzer.1 lists the same options.
#include <string_view>

namespace kesto {

inline constexpr std::string_view kHelpText = R"(Usage:
  kesto-analyzer -r FILE [options] [EXPRESSION]
      decode a capture file (pcap or pcapng)
  kesto-analyzer -i IFACE [options] [EXPRESSION]
      decode an interface live until Ctrl-C or SIGTERM
  kesto-analyzer -i IFACE -w FILE [options] [EXPRESSION]
      write an interface's frames to FILE (and decode them with --print)
  kesto-analyzer -D
      list the interfaces with their numbers and state
  kesto-analyzer --wireshark-dissector
      write a Wireshark dissector (Lua) for the protocol to standard output
  kesto-analyzer [/NICNR N] [/Port800Sniff]
      the interactive program (menu, keys, settings panel)

Kesto Analyzer prints every message between a laser-tracker server (TCP port
700) and its clients, field by field. EXPRESSION is a capture filter in
tcpdump's syntax, combined with the server ports.

Capture:
  -r FILE                 read frames from the capture file FILE
  -i IFACE                capture live from IFACE (a name, or its -D number)
  -w FILE                 write the frames that pass the filters to FILE
  -D                      list the interfaces, numbered, with their state
  -B, --buffer-size=KiB   with -i: the kernel capture buffer, as tcpdump's
                          -B; default 131072 (128 MiB)
  -Z USER                 once the source and the -w file are open, run as
                          USER (gives up root)
  --port=PORT[,PORT...]   the server ports to watch (default 700)
  --port800[=on|off]      watch port 800 as well
  -c COUNT                stop after COUNT messages are shown
  --print[=on|off]        with -w: decode and print as well
  --pcapng[=on|off]       with -w: write pcapng instead of pcap
  --flow-idle=SECONDS     forget a TCP connection after SECONDS without a
                          segment (capture time); default 600

Display:
  --detail=LEVEL          low, high or max (or 1, 2, 3); default low
  --measurements=on|off   values of measurement results; default on
  --reflector-pos=on|off  reflector and probe positions, and a blank line
                          after each message; default on
  --network-info=on|off   two network lines per frame; default on
  --only=EXPR             show only the messages EXPR selects (below)
  --frame-info[=on|off]   a line before each message: its frames, stream,
                          both address:port pairs, time since the previous
                          message of its connection
  -t                      network lines without time; -tt seconds since 1970;
                          -ttt since the previous line; -tttt date and time;
                          -ttttt since the first frame
  -x                      each message's bytes in hex after its decode
  --unknown=none|hex      hex: the bytes of messages with an unlisted data
                          type or command id; default none
  --color=WHEN            auto, always or never; default auto (a terminal,
                          and NO_COLOR unset)
  --stats[=on|off]        a summary on standard error at the end
  --format=text|json      json: one JSON object per message and stream event,
                          every field whatever the display options (see
                          docs/json.md); default text

Other:
  --wireshark-dissector   write the Wireshark Lua dissector to standard output
                          (fields kesto.name, kesto.GetUnits.LengthUnit, ...)
  -h, --help              this text
  --version               the version

Switches take on/off, yes/no, true/false or 1/0.

--only terms: a message name pattern (Get*), name=PATTERN, tag=C|A|PC|PA|R|PR|S,
to-server, from-server, status=PATTERN, status!=PATTERN, type=N (data type),
id=N (command id). Terms joined by commas: any of them; several --only: each.

Exit codes: 0 done; 1 a file or interface cannot be opened, read or written
(standard error names it and the cause); 2 a usage error.

Examples:
  kesto-analyzer -r trace.pcap --detail=high
  kesto-analyzer -r trace.pcap 'host 10.0.0.5'
  kesto-analyzer -r trace.pcap --port=7000,7001 --network-info=off
  kesto-analyzer -r trace.pcap --only='Get*,tag=S' --only=from-server
  kesto-analyzer -r trace.pcap --only='status!=AllOK' --frame-info -tttt
  kesto-analyzer -r trace.pcap -x --unknown=hex -c 20
  kesto-analyzer -r trace.pcap --stats > /dev/null
  kesto-analyzer -r trace.pcap --format=json | jq 'select(.name=="GetUnits")'
  kesto-analyzer -r big.pcap -w client5.pcapng --pcapng 'host 10.0.0.5'
  kesto-analyzer -i 2 -w session.pcap --print
  sudo kesto-analyzer -i eth0 --port800 --stats
  kesto-analyzer -D
  sudo kesto-analyzer /NICNR 2
)";

}  // namespace kesto
