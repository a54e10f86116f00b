#pragma once
// Standard error: what the program says about its run and its summary. A
// write there that fails (a full disk behind 2>file, a closed descriptor) is
// remembered, so that the run ends in failure instead of seeming to succeed.
#include <string_view>

namespace kesto {

// Writes all of `text` to standard error (a write cut short by a signal is
// continued); false when it could not.
bool WriteError(std::string_view text);
// A write to standard error has failed during this run.
bool ErrorOutputFailed();

}  // namespace kesto
