// Files the program writes: never through a symbolic link, an existing
// regular file replaced, new files readable by all. The capture file goes
// through the same open as the log file (DumpFile::Open).
#include "platform/output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "app/capture_file_writer.h"
#include "capture/pcap_source.h"
#include "capture_builder/capture_builder.h"

namespace kesto {
namespace {

namespace fs = std::filesystem;

// Each test gets its own directory, named by process id and test name, so tests running side by
// side don't touch each other's files.
class OutputFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kesto-output-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // Opens `path` as the program opens its capture files: DumpFile::Open on a
  // source read from a capture file.
  std::unique_ptr<DumpFile> OpenDump(const std::string& path, std::string& error) {
    // The writer sits in a block of its own, so it is destroyed before OpenFile reads the file. No
    // packet is added, which is why a dump made from this source holds just a header.
    const std::string input = Path("input.pcap");
    { builder::PcapWriter writer(input); }
    // Kept in the fixture so that the source outlives the DumpFile opened on it. A second call
    // destroys the source of the first.
    source_ = PcapSource::OpenFile(input, error);
    if (!source_) return nullptr;
    return DumpFile::Open(*source_, path, error);
  }

  fs::path dir_;
  std::unique_ptr<PcapSource> source_;
};

TEST_F(OutputFile, SymbolicLinksAreRefusedAndTheirTargetsLeftAlone) {
  const std::string target = Path("target.txt");
  std::ofstream(target) << "precious\n";
  const std::string link = Path("link");
  fs::create_symlink(target, link);
  // A link to nothing needs its own case: an existence check follows links and reports it absent,
  // while a plain creating open would create the file it names.
  const std::string dangling = Path("dangling");
  fs::create_symlink(Path("would-be-created"), dangling);
  for (const std::string& path : {link, dangling}) {
    std::string error;
    EXPECT_EQ(CreateOutputFile(path, error), nullptr) << path;
    EXPECT_EQ(error, "Is a symbolic link, not followed");
    // Cleared before each attempt, so that the text of the previous refusal can't satisfy the next
    // check.
    error.clear();
    EXPECT_EQ(OpenDump(path, error), nullptr) << path;
    EXPECT_EQ(error, "Is a symbolic link, not followed");
    for (auto format : {CaptureFileWriter::Format::Pcap, CaptureFileWriter::Format::Pcapng}) {
      error.clear();
      EXPECT_EQ(CaptureFileWriter::Create(path, format, 1, 65535, error), nullptr) << path;  // -w
      EXPECT_EQ(error, "Is a symbolic link, not followed");
    }
  }
  EXPECT_EQ(Read(target), "precious\n");
  EXPECT_FALSE(fs::exists(Path("would-be-created")));
}

TEST_F(OutputFile, AnExistingFileIsReplacedAndANewOneReadableByAll) {
  const std::string path = Path("out.pcap");
  // Longer than the 24 bytes written later, so an open that didn't cut the old content would leave
  // 1000 bytes and fail the size check.
  std::ofstream(path) << std::string(1000, 'x');
  std::string error;
  {
    auto dump = OpenDump(path, error);
    ASSERT_NE(dump, nullptr) << error;
    ASSERT_TRUE(dump->Close(error)) << error;
  }
  EXPECT_EQ(Read(path).size(), 24u);  // the file header alone
  // The mask belongs to the whole process and decides the mode of new files: 0666 without 022 is
  // 0644. It is put back before the ASSERT below, which could leave the test early.
  const mode_t old_mask = umask(022);
  const std::string fresh = Path("fresh.log");
  std::FILE* file = CreateOutputFile(fresh, error);
  umask(old_mask);
  ASSERT_NE(file, nullptr) << error;
  std::fputs("text\n", file);
  std::fclose(file);
  struct stat info {};
  ASSERT_EQ(stat(fresh.c_str(), &info), 0);
  // st_mode also holds the file type, so only the permission bits are compared.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(Read(fresh), "text\n");
}

TEST_F(OutputFile, OtherFailuresGiveTheirReason) {
  std::string error;
  EXPECT_EQ(CreateOutputFile(dir_.string(), error), nullptr);
  EXPECT_EQ(error, "Is a directory");
  EXPECT_EQ(CreateOutputFile(Path("no/such/dir"), error), nullptr);
  EXPECT_EQ(error, "No such file or directory");
}

}  // namespace
}  // namespace kesto
