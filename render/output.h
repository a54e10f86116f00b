#pragma once
// Where decoded text goes. The decoder and the intake never touch stdout or a
// file themselves: they write to an Output, which the shell connects to the
// terminal, the log file, or (in tests) a string.
#include <cstdint>
#include <span>
#include <string_view>

#include "protocol/console_colour.h"
#include "protocol/text_format.h"

namespace kesto {

class Output;
class PacketDecoder;
struct DecodeContext;

// What of a message its renderer writes: its text, or the members of its
// JSON object that come from its bytes (after the line's place, before its
// pairing).
enum class RenderForm : std::uint8_t { Text, JsonMembers };

// Renders `message` into `output` now: what the message's bytes, its
// direction and the display switches make of it, nothing else.
void RenderMessage(const PacketDecoder& decoder, RenderForm form, const DecodeContext& context,
                   std::span<const std::uint8_t> message, Output& output);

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

  // A message to be rendered in its place among the text written so far.
  // Its rendering depends on nothing else (no state of the run), so an
  // output may have it rendered later, on another thread, and keep the
  // order; the bytes are only borrowed for the call. By default it is
  // rendered at once.
  virtual void Render(const PacketDecoder& decoder, RenderForm form, const DecodeContext& context,
                      std::span<const std::uint8_t> message) {
    RenderMessage(decoder, form, context, message, *this);
  }
  // True when Render renders later: a sink writes the text around a
  // message through Text() then, and not into a buffer of its own.
  virtual bool RendersLater() const { return false; }
};

}  // namespace kesto
