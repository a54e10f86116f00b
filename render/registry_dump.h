#pragma once
// The field registry as one JSON document: every message side with its rows
// (label, format, gate) and their fields (key, offset, type, vocabulary), and
// every vocabulary the fields name with its values, fallback and bits. The
// JSON format's documentation is generated from it, and the tests that check
// the JSON lines against the text render the text from it.
#include <string>

#include "render/packet_decoder.h"

namespace kesto {

std::string RegistryJson(const PacketDecoder& decoder);

}  // namespace kesto
