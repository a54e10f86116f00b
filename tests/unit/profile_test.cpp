/*
 * Checks that integer settings are written into and read from an INI file without disturbing its
 * other content, and where the default path of that file lies. The fixture gives each test a
 * directory of its own and a profile path inside it that doesn't exist at first; a test puts text
 * there or leaves it missing, then works through Profile. Writing is judged by the bytes of the
 * whole file as well as by reading the values back. The path test uses no files but changes the
 * process environment, which it restores at the end.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kesto {
namespace {

namespace fs = std::filesystem;

class ProfileFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kesto-profile-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Only cleared, not created: the first write has to make both this directory and "sub".
    fs::remove_all(dir_);
    path_ = (dir_ / "sub" / "kesto-analyzer.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& text) {
    fs::create_directories(fs::path(path_).parent_path());
    std::ofstream(path_, std::ios::binary) << text;
  }
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }
  fs::path dir_;
  std::string path_;
};

// The order matters: keys the section lacks are expected after its existing ones in this order.
const std::vector<std::pair<std::string, int>> kSwitches{
    {"NetworkInfo", 0}, {"ShowMeasurements", 1}, {"ShowReflectorPos", 0}, {"DetailLevel", 3}};

TEST_F(ProfileFile, WritingKeepsEverythingElseAndReadsBack) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // In the third case the section is found despite its lower-case name, "DetailLevel = 1" becomes
  // "DetailLevel=3" on its own line, and the two missing keys go in before the blank line ahead of
  // [After].
  const Case cases[] = {
      {"no file", "", "[Settings]\nNetworkInfo=0\nShowMeasurements=1\nShowReflectorPos=0\nDetailLevel=3\n"},
      {"other section only", "[Window]\nWidth=80\n",
       "[Window]\nWidth=80\n\n[Settings]\nNetworkInfo=0\nShowMeasurements=1\nShowReflectorPos=0\nDetailLevel=3\n"},
      {"values replaced in place, other keys and comments kept",
       "; mine\n[settings]\nDetailLevel = 1\nOwnKey=x\nNetworkInfo=1\n\n[After]\nA=1\n",
       "; mine\n[settings]\nDetailLevel=3\nOwnKey=x\nNetworkInfo=0\nShowMeasurements=1\nShowReflectorPos=0\n\n"
       "[After]\nA=1\n"},
      {"a repeated key keeps one value", "[Settings]\nDetailLevel=1\nDetailLevel=2\n",
       "[Settings]\nDetailLevel=3\nNetworkInfo=0\nShowMeasurements=1\nShowReflectorPos=0\n"},
      {"CR LF lines stay CR LF", "[Settings]\r\nDetailLevel=1\r\n",
       "[Settings]\r\nDetailLevel=3\r\nNetworkInfo=0\r\nShowMeasurements=1\r\nShowReflectorPos=0\r\n"},
      {"last line without line end", "[Other]\nK=v",
       "[Other]\nK=v\n\n[Settings]\nNetworkInfo=0\nShowMeasurements=1\nShowReflectorPos=0\nDetailLevel=3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    // An empty text means that no file exists, not that an empty one does.
    if (!c.before.empty()) Write(c.before);
    const Profile profile(path_);
    std::string error;
    ASSERT_TRUE(profile.WriteInts("Settings", kSwitches, error)) << error;
    EXPECT_EQ(Read(), c.after);
    // The default -5 is none of the written values, so a key that wasn't found can't pass as read.
    for (const auto& [key, value] : kSwitches) EXPECT_EQ(profile.ReadInt("Settings", key, -5), value) << key;
    // Nothing but the profile is left in its directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path_).parent_path()), fs::directory_iterator{}), 1);
  }
}

TEST_F(ProfileFile, ValuesAreReadAsDecimalNumbersAndDefaultWhenAbsent) {
  Write("[Settings]\nA=3abc\nB= -2\nC=010\nD=\nE=x\nF=99999999999\n[Other]\nG=5\n");
  const Profile profile(path_);
  // The default 7 is expected only where the key is absent from the section: G stands under
  // [Other]. D and E exist without digits and give 0. C is 10, not octal 8, and F stops at the
  // largest int.
  const std::pair<const char*, int> cases[] = {{"A", 3}, {"B", -2}, {"C", 10}, {"D", 0},
                                               {"E", 0}, {"F", 2147483647}, {"G", 7}, {"missing", 7}};
  for (const auto& [key, value] : cases) EXPECT_EQ(profile.ReadInt("Settings", key, 7), value) << key;
  EXPECT_EQ(Profile((dir_ / "none.ini").string()).ReadInt("Settings", "A", 7), 7);
}

TEST_F(ProfileFile, AFailedReplaceLeavesNoTemporaryFileBehind) {
  // A directory where the profile should be: the final rename fails.
  fs::create_directories(path_);
  const Profile profile(path_);
  std::string error;
  EXPECT_FALSE(profile.WriteInts("Settings", kSwitches, error));
  EXPECT_NE(error.find("kesto-analyzer.ini"), std::string::npos) << error;
  // The single entry is the directory standing at the profile's path, so any leftover temporary
  // file would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path_).parent_path()), fs::directory_iterator{}), 1);
  EXPECT_TRUE(fs::is_directory(path_));
}

TEST(ProfilePath, FollowsXdgConfigHome) {
  const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* saved_home = std::getenv("HOME");
  // Copied because later setenv and unsetenv calls may invalidate what getenv returned. The saved
  // pointers are used afterwards only to tell unset from empty.
  const std::string xdg = saved_xdg ? saved_xdg : "";
  const std::string home = saved_home ? saved_home : "";
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* expected;
  };
  // Only an absolute XDG_CONFIG_HOME counts; unset, empty and relative values fall back to .config
  // under HOME. A trailing slash isn't doubled.
  const Case cases[] = {{"/cfg", "/cfg/kesto-analyzer.ini"},
                        {"/cfg/", "/cfg/kesto-analyzer.ini"},
                        {nullptr, "/home/u/.config/kesto-analyzer.ini"},
                        {"", "/home/u/.config/kesto-analyzer.ini"},
                        {"relative", "/home/u/.config/kesto-analyzer.ini"}};
  ::setenv("HOME", "/home/u", 1);
  for (const Case& c : cases) {
    if (c.xdg == nullptr) {
      ::unsetenv("XDG_CONFIG_HOME");
    } else {
      ::setenv("XDG_CONFIG_HOME", c.xdg, 1);
    }
    EXPECT_EQ(Profile::DefaultPath("kesto-analyzer"), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
  // Reached even after a mismatch, since EXPECT_EQ lets the loop go on.
  if (saved_xdg) ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
  if (saved_home) ::setenv("HOME", home.c_str(), 1); else ::unsetenv("HOME");
}

}  // namespace
}  // namespace kesto
