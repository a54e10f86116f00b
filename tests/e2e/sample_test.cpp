// The bundled captures: the sample decodes to its checked-in text, and the
// generators still write exactly the checked-in captures.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

// Runs the built programs as child processes and compares what they produce, byte for byte, with
// files under the source directory. The analyzer tests share one capture, and the generator test
// rebuilds each bundled capture in a temporary path before comparing.
const std::string kSample = std::string(KESTO_SOURCE_DIR) + "/examples/sample-session.pcap";
const std::string kExpected = std::string(KESTO_SOURCE_DIR) + "/examples/sample-session.txt";

// Binary mode keeps every byte as stored. A file that cannot be opened yields an empty string, not
// an error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SampleSession, DecodesToItsExpectedText) {
  const RunResult r = RunAnalyzer({"-r", kSample});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // With the variable set to exactly "1", the expected text is rewritten first. The temporary
  // stream closes at the end of this statement, so the comparison below reads the finished file.
  if (const char* update = std::getenv("KESTO_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1")
    std::ofstream(kExpected, std::ios::binary) << r.out;
  EXPECT_EQ(r.out, Slurp(kExpected));
}

// The JSON lines of the sample hold every value its text shows, at each detail level.
TEST(SampleSession, JsonLinesAgreeWithTheTextAtEveryDetailLevel) {
  std::vector<TextRun> runs;
  for (const char* detail : {"--detail=low", "--detail=high", "--detail=max"}) {
    const RunResult r = RunAnalyzer({"-r", kSample, detail});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Each text stays paired with the flag that produced it.
    runs.push_back({{detail}, r.out});
  }
  ExpectJsonAgreesWithTexts(kSample, runs);
}

TEST(SampleSession, GeneratorsWriteTheBundledCaptures) {
  struct Case {
    const char* generator;
    std::string bundled;
  };
  const Case cases[] = {
      {KESTO_MAKE_SAMPLE, kSample},
      {KESTO_MAKE_EXAMPLE, std::string(KESTO_SOURCE_DIR) + "/examples/three-clients.pcap"},
      {KESTO_MAKE_TWO_TRACKERS, std::string(KESTO_SOURCE_DIR) + "/examples/two-trackers.pcap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bundled);
    const std::string path = TempPath("bundled.pcap");
    const std::string command = std::string(c.generator) + " " + path;
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string bundled = Slurp(c.bundled);
    // Two unreadable files would both read as empty and compare equal, so emptiness is checked
    // separately.
    EXPECT_FALSE(bundled.empty());
    // Comparing inside EXPECT_TRUE keeps binary contents out of the failure message.
    EXPECT_TRUE(Slurp(path) == bundled) << "the checked-in capture is not what " << c.generator
                                        << " writes now: make sample";
  }
}

}  // namespace
}  // namespace kesto::e2e
