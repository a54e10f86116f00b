#pragma once
// Messages on standard error: "kesto-analyzer: " and one sentence. File
// names, arguments and library texts quoted in them are shown escaped, as the
// texts received from the network are, so that no escape sequence and no byte
// that is not UTF-8 reaches the user's terminal.
#include <string>
#include <string_view>

namespace kesto {

// `text` as a message shows it: control characters as "\xHH", characters
// that reorder or hide text as "\u{XXXX}", bytes that are not UTF-8 as "\xHH".
std::string Shown(std::string_view text);

// Writes "kesto-analyzer: SENTENCE\n" on standard error.
void Tell(std::string_view sentence);

}  // namespace kesto
