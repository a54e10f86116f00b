#pragma once
// Where decoded text goes. The decoder and the intake never touch stdout or a
// file themselves: they write to an Output, which the shell connects to the
// terminal, the log file, or (in tests) a string.
#include <cstdint>
#include <span>
#include <string_view>

#include "render/console_colour.h"
#include "render/text_format.h"

namespace kesto {

class Output;
class PacketDecoder;
struct DecodeContext;
struct JsonLinePlace;

// Renders the text of `message` into `output` now: what the message's
// bytes, its direction and the display switches make of it, nothing else.
void RenderMessage(const PacketDecoder& decoder, const DecodeContext& context, std::span<const std::uint8_t> message,
                   Output& output);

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

  // A message to be rendered in its place among the text written so far,
  // as text, or as its JSON line from its place and its session state's
  // text (those of JsonSink). The rendering depends on nothing else (no
  // state of the run), so an output may have it done later, on another
  // thread, and keep the order; what is given is only borrowed for the
  // call. The same `state_serial` comes with the same state text, so that
  // it may be kept once for many lines. By default it is rendered at once.
  virtual void Render(const PacketDecoder& decoder, const DecodeContext& context,
                      std::span<const std::uint8_t> message) {
    RenderMessage(decoder, context, message, *this);
  }
  virtual void RenderJsonLine(const PacketDecoder& decoder, const JsonLinePlace& place, std::string_view state,
                              std::uint64_t state_serial, std::span<const std::uint8_t> message);
  // True when the Render calls render later: a sink hands its messages
  // over whole then, rather than render them into a buffer of its own.
  virtual bool RendersLater() const { return false; }
};

}  // namespace kesto
