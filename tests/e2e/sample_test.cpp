// The bundled sample capture: it decodes to its checked-in text, and the
// generator still writes exactly that capture.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

const std::string kSample = std::string(KESTO_SOURCE_DIR) + "/examples/sample-session.pcap";
const std::string kExpected = std::string(KESTO_SOURCE_DIR) + "/examples/sample-session.txt";

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SampleSession, DecodesToItsExpectedText) {
  const RunResult r = RunAnalyzer({"-r", kSample});
  EXPECT_EQ(r.exit_code, 0) << r.err;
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
    runs.push_back({{detail}, r.out});
  }
  ExpectJsonAgreesWithTexts(kSample, runs);
}

TEST(SampleSession, GeneratorWritesTheBundledCapture) {
  const std::string path = TempPath("sample.pcap");
  const std::string command = std::string(KESTO_MAKE_SAMPLE) + " " + path;
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(Slurp(path), Slurp(kSample));
}

}  // namespace
}  // namespace kesto::e2e
