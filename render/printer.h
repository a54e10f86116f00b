#pragma once
// The text of one message on its way to the output, with its colour and
// console-only lines in order.
#include <string_view>

#include "render/output.h"
#include "render/text_format.h"

namespace kesto {

// Text written while a message is decoded, with the console colour and the
// console-only lines kept in the order they were issued. Where the output
// offers its sink buffer the text is written straight into it; otherwise
// into a buffer of its own, handed over as one piece.
class Printer {
 public:
  explicit Printer(Output& output) : output_(output), sink_(output.SinkBuffer()) {}
  ~Printer() { Flush(); }
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  TextBuffer& text() { return sink_ != nullptr ? *sink_ : text_; }
  void SetColour(ConsoleColour colour) {
    Flush();
    output_.SetColour(colour);
  }
  void Console(std::string_view line) {
    Flush();
    output_.Console(line);
  }
  void Flush() {
    if (sink_ != nullptr) {
      output_.SinkWritten();
      return;
    }
    if (text_.size() > 0) {
      output_.Text(std::string_view(text_.data(), text_.size()));
      text_.clear();
    }
  }

 private:
  Output& output_;
  TextBuffer* const sink_;
  TextBuffer text_;
};

}  // namespace kesto
