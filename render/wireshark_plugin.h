#pragma once
// The Wireshark dissector for the tracker protocol as the C source of a
// Wireshark plugin, written from the same message tables as the Lua
// dissector: the same fields and abbreviations, tree, expert infos,
// reassembly over TCP, pairing and preferences, at the speed of Wireshark's
// own dissectors. Compiled against the installed Wireshark's headers.
#include <string>
#include <string_view>

namespace kesto {

// The whole C source of the plugin; `version` names the program that wrote it.
std::string WiresharkPluginSource(std::string_view version);

}  // namespace kesto
