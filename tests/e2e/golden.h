#pragma once
// End-to-end harness: builds a capture with the capture builder, runs the
// real kesto-analyzer on it and returns what it printed.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture_builder/capture_builder.h"

namespace kesto::e2e {

struct RunResult {
  std::string out;
  std::string err;
  int exit_code = -1;
};

// Runs the program with TZ=UTC, no colours unless asked, stdin from /dev/null.
RunResult RunAnalyzer(const std::vector<std::string>& args);
// In a child the caller forked and whose descriptors it set up: becomes the
// program with `args` and TZ=UTC (exit status 127 when it cannot be run).
[[noreturn]] void ExecAnalyzer(const std::vector<std::string>& args);
// Runs `command` (its first word found on PATH) the same way.
RunResult RunProgram(const std::vector<std::string>& command);

// The whole file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// The program `tool` is on PATH.
bool HaveTool(const char* tool);

// A path for a file of the running test, in a folder of its own under the
// temporary directory that is removed when the test ends.
std::string TempPath(const std::string& name);

// The checked-in expected output tests/golden/NAME.
std::string Golden(const std::string& name);
// With KESTO_UPDATE_GOLDEN=1 in the environment, (re)writes the golden file
// instead of comparing; otherwise returns its content.
std::string GoldenOrUpdate(const std::string& name, const std::string& actual);

// The messages the test captures are made of: a command (data type 0, to the
// server) or an answer (with its status) by command id, as a builder to add
// the fields to (Cmd, Ans) or as bytes with no fields (Command, Answer); an
// answer padded with zeros to `size` bytes; a status change (data type 8).
inline builder::MessageBuilder Cmd(std::int32_t id) { return builder::MessageBuilder::Command(id); }
inline builder::MessageBuilder Ans(std::int32_t id, std::int32_t status = 0) {
  return builder::MessageBuilder::Answer(id, status);
}
inline builder::Bytes Command(std::int32_t id) { return Cmd(id).Build(); }
inline builder::Bytes Answer(std::int32_t id, std::int32_t status = 0) { return Ans(id, status).Build(); }
inline builder::Bytes LongAnswer(std::int32_t id, std::size_t size) {
  builder::MessageBuilder m = Ans(id);
  return m.Zeros(size - m.size()).Build();
}
inline builder::Bytes StatusChange(std::int32_t event) { return builder::MessageBuilder::OfType(8).I32(event).Build(); }

// The client and the tracker server of the built test sessions.
inline const builder::Endpoint kClient{{192, 168, 1, 20}, 51000};
inline const builder::Endpoint kServer{{192, 168, 1, 5}, 700};

// Writes a capture of one connection between kClient and kServer: the
// handshake, then whatever `talk` sends. Returns its path.
std::string SessionCapture(const std::string& name, const std::function<void(builder::TcpSession&)>& talk);

// Decodes `capture` with `options` and expects exit code 0, nothing on
// standard error and standard output equal to tests/golden/GOLDEN.
// Then checks the JSON lines of the same capture against that text
// (ExpectJsonAgreesWithText).
void ExpectDecodesToGolden(const std::string& capture, const std::vector<std::string>& options,
                           const std::string& golden);

// Decodes `capture` with `options` and --format=json and has
// tests/json/check_json.py render the text from the JSON objects and the
// field registry: it must equal `text`, the text output of the same options.
void ExpectJsonAgreesWithText(const std::string& capture, const std::vector<std::string>& options,
                              const std::string& text);

// The text output of one run and the options it was made with.
struct TextRun {
  std::vector<std::string> options;
  std::string text;
};
// ExpectJsonAgreesWithText for several runs of one capture, checked by one
// check_json.py.
void ExpectJsonAgreesWithTexts(const std::string& capture, const std::vector<TextRun>& runs);

// The first `size` bytes of a message (zero-filled when longer), with its
// size field saying `size`: a message that ends before the fields its layout
// holds.
builder::Bytes Cut(builder::Bytes message, std::size_t size);
inline builder::Bytes Cut(const builder::MessageBuilder& message, std::size_t size) {
  return Cut(message.Build(), size);
}

using Options = std::vector<std::string>;

// Writes a capture for the case named `name` and returns its path.
using CaptureMaker = std::function<std::string(const std::string& name)>;

// A capture of one connection between kClient and kServer (SessionCapture).
CaptureMaker Session(std::function<void(builder::TcpSession&)> talk);
// A capture of whatever `write` puts into the file.
CaptureMaker Written(std::function<void(builder::PcapWriter&)> write);

// One golden case, one line of the test list: the test's name, the capture
// it decodes and the options its expected text was made with. The expected
// text is tests/golden/PREFIX + NAME + ".txt", PREFIX being the suite's
// (GoldenSuite); cases that must print the same text as another name it in
// `same_text_as` and share its file.
//
// With `runs` empty the golden file holds the output of one run with
// `options`. Otherwise it holds one run per entry of `runs`, each with
// `options` followed by that entry, headed by the line
// "=== kesto-analyzer ENTRY ===".
struct GoldenCase {
  std::string name;
  CaptureMaker capture;
  Options options;
  std::vector<Options> runs = {};
  std::string same_text_as = {};
  // The golden file's name, set by GoldenSuite.
  std::string golden = {};
};

// The cases of one suite with their golden files named: PREFIX followed by
// the case's name (or its `same_text_as`) and ".txt".
std::vector<GoldenCase> GoldenSuite(const std::string& prefix, std::span<const GoldenCase> cases);

// Decodes the case's capture and compares the output with its golden file
// (ExpectDecodesToGolden for each run).
void RunGoldenCase(const GoldenCase& c);

// gtest names a case by its name, in listings and failures, instead of
// dumping its bytes.
void PrintTo(const GoldenCase& c, std::ostream* os);
std::string GoldenCaseName(const ::testing::TestParamInfo<GoldenCase>& info);

// The one runner of every golden suite: each suite instantiates it with its
// case list,
//   INSTANTIATE_TEST_SUITE_P(Suite, GoldenCases, ::testing::ValuesIn(GoldenSuite("suite_", kCases)),
//                            GoldenCaseName);
class GoldenCases : public ::testing::TestWithParam<GoldenCase> {};

}  // namespace kesto::e2e
