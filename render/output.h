#pragma once
// Where decoded text goes. The decoder and the intake never touch stdout or a
// file themselves: they write to an Output, which the shell connects to the
// terminal, the log file, or (in tests) a string.
#include <cstdint>
#include <string_view>

#include "render/console_colour.h"
#include "render/text_format.h"

namespace kesto {

class Output {
 public:
  virtual ~Output() = default;
  // Sets the console colour; it stays in force for the lines that follow, also
  // while the text itself goes to the log file.
  virtual void SetColour(ConsoleColour colour) = 0;
  // The output sink: header, field and network lines (console or log file).
  virtual void Text(std::string_view text) = 0;
  // Lines that always go to the console, whatever the sink is.
  virtual void Console(std::string_view text) = 0;

  // The buffer that holds the output sink's pending text, for a message to
  // be written into in place (no copy), or nullptr when text must be given
  // to Text(). Text appended there comes after everything given before;
  // SinkWritten() is called after each piece, before any other call.
  virtual TextBuffer* SinkBuffer() { return nullptr; }
  virtual void SinkWritten() {}
};

}  // namespace kesto
