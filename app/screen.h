#pragma once
// The console as the shell uses it: the program's StreamOutput, clearing the
// screen with the terminal's escape sequence (only on a terminal), and the
// few messages that belong on standard error.
#include <string_view>

#include "app/stream_output.h"

namespace kesto {

class Screen {
 public:
  Screen(StreamOutput& output, bool terminal) : output_(output), terminal_(terminal) {}

  StreamOutput& output() { return output_; }
  void Clear();
  void Colour(ConsoleColour colour) { output_.SetColour(colour); }
  void Print(std::string_view text) { output_.Console(text); }
  // Writes `text` on standard error after everything printed so far.
  void PrintError(std::string_view text);
  void Flush() { output_.Flush(); }

 private:
  StreamOutput& output_;
  bool terminal_;
};

}  // namespace kesto
