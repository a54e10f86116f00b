// kesto-analyzer --wireshark-dissector: what Wireshark needs of the Lua file
// before it loads it. (tests/wireshark runs the dissector in a real tshark.)
#include <map>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

// Checks landmarks in the text rather than the whole file, so the generated Lua can change around
// them. An empty standard error is part of the check.
TEST(WiresharkDissector, WritesTheLuaFileToStandardOutput) {
  const RunResult r = RunAnalyzer({"--wireshark-dissector"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("-- Kesto laser-tracker protocol: a Wireshark dissector")) << r.out.substr(0, 200);
  // The version is spelled out here, so this literal has to change together with the version the
  // program writes.
  EXPECT_NE(r.out.find("kesto-analyzer 2.1.15 --wireshark-dissector"), std::string::npos);
  EXPECT_NE(r.out.find("DissectorTable.get(\"tcp.port\")"), std::string::npos);
  EXPECT_NE(r.out.find("dissect_tcp_pdus("), std::string::npos);
  EXPECT_EQ(RunAnalyzer({"--wireshark-dissector"}).out, r.out) << "the same tables give the same file";
}

// Wireshark refuses a field name declared twice or with characters outside
// letters, digits, '-', '_' and '.', and a Lua file that does not load
// registers nothing at all.
TEST(WiresharkDissector, DeclaresEveryFieldOnceWithAValidName) {
  const std::string lua = RunAnalyzer({"--wireshark-dissector"}).out;
  // Group 1 is the Lua variable, either hf[12] or hf.size in shape, group 2 the ProtoField type
  // and group 3 the quoted field name. The re delimiter is needed because the pattern itself
  // contains )", which would end a plain raw string.
  const std::regex declaration(R"re((hf(?:\[\d+\]|\.\w+)) = ProtoField\.(\w+)\("([^"]*)")re");
  std::map<std::string, std::string> abbreviations;
  std::set<std::string> tables;
  // The iterator points into lua and declaration, so both must be named objects that outlive the
  // loop.
  for (auto it = std::sregex_iterator(lua.begin(), lua.end(), declaration); it != std::sregex_iterator(); ++it) {
    const std::string table = (*it)[1];
    const std::string abbrev = (*it)[3];
    EXPECT_TRUE(tables.insert(table).second) << table << " assigned twice";
    // emplace keeps the first entry and returns false for a repeated name, so the failure shows
    // the later variable.
    EXPECT_TRUE(abbreviations.emplace(abbrev, table).second) << abbrev << " declared twice";
    // regex_match must cover the whole name: kesto.size passes, while kesto alone or kesto..size
    // fails.
    EXPECT_TRUE(std::regex_match(abbrev, std::regex(R"(kesto(\.[A-Za-z0-9_-]+)+)"))) << abbrev;
  }
  for (const char* name : {"kesto.size", "kesto.type", "kesto.command", "kesto.name", "kesto.status",
                           "kesto.GetUnits.LengthUnit", "kesto.SetUnits.LengthUnit",
                           "kesto.MultiMeasurement.Results", "kesto.MultiMeasurement.Results.Val1",
                           "kesto.RawContinuousProbeResult.Results.Markers.PosX",
                           "kesto.GetMeasurementStatusInfo.MeasurementStatusInfo.Initialized"})
    EXPECT_TRUE(abbreviations.contains(name)) << name;
  // The loop passes if the pattern matches nothing; this floor also catches a large loss of fields
  // outside the list above.
  EXPECT_GT(abbreviations.size(), 900u);
}

TEST(WiresharkDissector, IsAnOptionOfItsOwn) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--wireshark-dissector", "-r", "x.pcap"}, {"--wireshark-dissector", "-i", "eth0"},
           {"--wireshark-dissector", "-D"}}) {
    // Empty output shows that no part of the Lua file was written before the refusal.
    const RunResult r = RunAnalyzer(args);
    EXPECT_EQ(r.exit_code, 2) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
  }
  EXPECT_NE(RunAnalyzer({"--help"}).out.find("--wireshark-dissector"), std::string::npos);
}

}  // namespace
}  // namespace kesto::e2e
