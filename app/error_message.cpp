/*
 * Escapes text for display and writes one-line messages to standard error; Tell escapes nothing
 * itself, so callers pass quoted names through Shown first.
 */
#include "app/error_message.h"

#include "app/version.h"
#include "platform/error_output.h"
#include "render/text_format.h"

namespace kesto {

std::string Shown(std::string_view text) {
  TextBuffer out;
  AppendEscapedUtf8(out, text);
  return std::string(out.data(), out.size());
}

void Tell(std::string_view sentence) {
  std::string line = kProgramName;
  line += ": ";
  line += sentence;
  line += '\n';
  WriteError(line);
}

}  // namespace kesto
