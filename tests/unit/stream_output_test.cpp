// The program's output: text buffered in blocks and written in order, texts
// larger than a block written without a copy, and the log file's CR LF line
// ends, whatever the sizes of the pieces; messages decoded straight into the
// console block read as those handed over piece by piece.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/stream_output.h"
#include "capture_builder/capture_builder.h"
#include "render/packet_decoder.h"
#include "file_text.h"

namespace kesto {
namespace {

using testing::ReadAll;

std::string Lines(std::size_t count, char mark) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += std::string(1 + i % 70, mark) + "\n";
  return text;
}

TEST(StreamOutput, PiecesOfEverySizeReachTheConsoleInOrder) {
  std::FILE* console = std::tmpfile();
  ASSERT_NE(console, nullptr);
  std::string expected;
  {
    StreamOutput output(fileno(console), false);
    // Small pieces, one larger than the whole block, then small again, and
    // the console lines between them.
    for (const std::string& piece : {Lines(3, 'a'), Lines(20000, 'b'), Lines(5, 'c'), std::string(600000, 'd'),
                                     Lines(40000, 'e')}) {
      output.Text(piece);
      output.Console("!\n");
      expected += piece + "!\n";
    }
  }  // the destructor flushes
  EXPECT_EQ(ReadAll(console), expected);
  std::fclose(console);
}

TEST(StreamOutput, LogLineEndsBecomeCrLfAcrossBlocks) {
  std::FILE* console = std::tmpfile();
  std::FILE* log = std::tmpfile();
  ASSERT_NE(console, nullptr);
  ASSERT_NE(log, nullptr);
  std::string logged;
  {
    StreamOutput output(fileno(console), false);
    output.SetLog(log);
    for (const std::string& piece : {Lines(10, 'a'), std::string("no line end"), Lines(30000, 'b'),
                                     std::string(300000, 'c') + "\n\n", Lines(2, 'd')}) {
      output.Text(piece);
      logged += piece;
    }
    output.Console("console line\n");
    output.SetLog(nullptr);
    output.Text("back on the console\n");
  }
  std::string expected;
  for (char c : logged) {
    if (c == '\n') expected += '\r';
    expected += c;
  }
  EXPECT_EQ(ReadAll(log), expected);
  EXPECT_EQ(ReadAll(console), "console line\nback on the console\n");
  std::fclose(log);
  std::fclose(console);
}

// An Output that offers no sink buffer: the decoder hands it each message's
// text as one piece, which it passes on to a StreamOutput.
class PieceByPiece : public Output {
 public:
  explicit PieceByPiece(StreamOutput& to) : to_(to) {}
  void SetColour(ConsoleColour colour) override { to_.SetColour(colour); }
  void Text(std::string_view text) override { to_.Text(text); }
  void Console(std::string_view text) override { to_.Console(text); }

 private:
  StreamOutput& to_;
};

TEST(StreamOutput, MessagesWrittenInPlaceReadAsMessagesHandedOver) {
  using builder::MessageBuilder;
  // Results of every size up to a hundred records, commands and answers
  // (colour changes), an unlisted data type (a console line) and a
  // truncated result: several blocks' worth, so that blocks fill up in the
  // middle of a message and between its colour changes.
  std::vector<builder::Bytes> messages;
  for (int n = 0; n <= 100; ++n) {
    MessageBuilder result = MessageBuilder::Result(3, 0).I32(n).I32(1).I32(0).F64(20.5).F64(1013.25).F64(40.0);
    for (int k = 0; k < n; ++k) result.I32(0).I32(k).I32(k + 1).F64(2500.0 - k * 1e-3).F64(-k * 0.63).F64(150.0 + k);
    messages.push_back(result.Build());
    messages.push_back(MessageBuilder::Command(7).Build());
    messages.push_back(MessageBuilder::Answer(7, 0).Build());
    if (n % 10 == 0) messages.push_back(MessageBuilder::OfType(12).Zeros(4).Build());
    if (n % 7 == 0) messages.push_back(MessageBuilder::Result(3, 0).I32(n + 5).Zeros(40).Build());
  }
  const PacketDecoder decoder;
  for (bool colours : {false, true}) {
    for (int detail : {1, 2}) {
      DecodeContext in_place_context;
      in_place_context.detail_level = detail;
      std::FILE* in_place = std::tmpfile();
      std::FILE* handed_over = std::tmpfile();
      ASSERT_NE(in_place, nullptr);
      ASSERT_NE(handed_over, nullptr);
      {
        StreamOutput direct(fileno(in_place), colours);
        StreamOutput target(fileno(handed_over), colours);
        PieceByPiece pieces(target);
        ASSERT_NE(direct.SinkBuffer(), nullptr);
        for (int round = 0; round < 4; ++round) {
          for (const builder::Bytes& message : messages) {
            for (bool to_server : {false, true}) {
              DecodeContext context = in_place_context;
              context.to_server = to_server;
              decoder.DecodeMessage(message, context, direct);
              decoder.DecodeMessage(message, context, pieces);
            }
          }
        }
      }
      const std::string text = ReadAll(in_place);
      EXPECT_GT(text.size(), 4u << 20);
      EXPECT_TRUE(text == ReadAll(handed_over)) << "colours " << colours << " detail " << detail;
      std::fclose(in_place);
      std::fclose(handed_over);
    }
  }
}

TEST(StreamOutput, WhileLoggingTheSinkBufferIsWithdrawn) {
  std::FILE* console = std::tmpfile();
  std::FILE* log = std::tmpfile();
  ASSERT_NE(console, nullptr);
  ASSERT_NE(log, nullptr);
  {
    StreamOutput output(fileno(console), false);
    EXPECT_NE(output.SinkBuffer(), nullptr);
    output.SetLog(log);
    // The log's line ends are CR LF: text must pass through Text().
    EXPECT_EQ(output.SinkBuffer(), nullptr);
    output.SetLog(nullptr);
    EXPECT_NE(output.SinkBuffer(), nullptr);
  }
  std::fclose(log);
  std::fclose(console);
}

}  // namespace
}  // namespace kesto
