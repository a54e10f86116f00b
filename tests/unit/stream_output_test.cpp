// The program's output: text buffered in blocks and written in order, texts
// larger than a block written without a copy, and the log file's CR LF line
// ends, whatever the sizes of the pieces.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/stream_output.h"

namespace kesto {
namespace {

std::string ReadAll(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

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

}  // namespace
}  // namespace kesto
