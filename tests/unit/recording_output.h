#pragma once
// An Output that keeps what the decoder wrote: the sink's text, the console's
// text, and one transcript of both with colour changes shown as "{N}".
#include <string>

#include "render/output.h"

namespace kesto::testing {

class RecordingOutput : public Output {
 public:
  void SetColour(ConsoleColour c) override { transcript += "{" + std::to_string(static_cast<int>(c)) + "}"; }
  void Text(std::string_view t) override {
    text.append(t);
    transcript.append(t);
  }
  void Console(std::string_view t) override {
    console.append(t);
    transcript.append(t);
  }
  std::string text;
  std::string console;
  std::string transcript;
};

}  // namespace kesto::testing
