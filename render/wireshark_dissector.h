#pragma once
// A Wireshark dissector for the tracker protocol, written in Wireshark's Lua
// API from the same message tables the decoder prints from: the message head
// (size, data type, command id, name, status) with its value tables, and the
// framing over TCP ports 700 and 800.
#include <string>

namespace kesto {

// The whole Lua dissector as one text; `version` names the program that wrote it.
std::string WiresharkDissector(std::string_view version);

}  // namespace kesto
