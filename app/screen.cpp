/*
 * Sends the clear sequence only to a terminal, and flushes pending output before an error.
 */
#include "app/screen.h"

#include "platform/console.h"
#include "platform/error_output.h"

namespace kesto {

void Screen::Clear() {
  if (terminal_) output_.Console(kClearScreen);
}

void Screen::PrintError(std::string_view text) {
  output_.Flush();
  WriteError(text);
}

}  // namespace kesto
