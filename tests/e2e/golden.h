#pragma once
// End-to-end harness: builds a capture with the capture builder, runs the
// real kesto-analyzer on it and returns what it printed.
#include <functional>
#include <string>
#include <vector>

#include "capture_builder/capture_builder.h"

namespace kesto::e2e {

struct RunResult {
  std::string out;
  std::string err;
  int exit_code = -1;
};

// Runs the program with TZ=UTC, no colours unless asked, stdin from /dev/null.
RunResult RunAnalyzer(const std::vector<std::string>& args);
// Runs `command` (its first word found on PATH) the same way.
RunResult RunProgram(const std::vector<std::string>& command);

// A fresh path for a capture file in the test's temporary directory.
std::string TempPath(const std::string& name);

// The checked-in expected output tests/golden/NAME.
std::string Golden(const std::string& name);
// With KESTO_UPDATE_GOLDEN=1 in the environment, (re)writes the golden file
// instead of comparing; otherwise returns its content.
std::string GoldenOrUpdate(const std::string& name, const std::string& actual);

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

}  // namespace kesto::e2e
