// When bmptool's output waits for the disk: a file that is the only copy of
// what it replaces (an edit, an output over its own input, or every output
// when asked) is synced with its folder before it takes the name; any other
// output is not, so a conversion does not pay for the disk's pace. The
// test binary's own fsync counts the calls OutputFile makes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

#include "tool/OutputFile.h"

namespace {
std::atomic<int> gSyncs{0};
}

extern "C" int fsync(int fd) {
  ++gSyncs;
  return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

std::string Folder() {
  static const std::string folder = [] {
    std::string path = ::testing::TempDir() + "output_file_test." + std::to_string(getpid());
    mkdir(path.c_str(), 0755);
    return path + "/";
  }();
  return folder;
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

enum class Ask { kNothing, kOnReplace, kAlways };

struct SyncCase {
  const char* Name;
  bool Replaces;  // a file is at the path before
  Ask Asked;
  int Syncs;      // the file and its folder, or none
};

class SyncRule : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SyncRule, SyncsOnlyWhatItMustAndAlwaysPutsTheFileInPlace) {
  const SyncCase& c = GetParam();
  const std::string path = Folder() + c.Name + ".out";
  unlink(path.c_str());
  if (c.Replaces) Write(path, "old");
  OutputFile file;
  std::string error;
  ASSERT_TRUE(file.Begin(path, &error)) << error;
  if (c.Asked == Ask::kOnReplace) file.SyncOnReplace();
  if (c.Asked == Ask::kAlways) file.SyncAlways();
  Write(file.WritePath(), "new");
  gSyncs = 0;
  ASSERT_TRUE(file.Commit(&error)) << error;
  EXPECT_EQ(gSyncs.load(), c.Syncs);
  EXPECT_EQ(Read(path), "new");
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncRule,
                         ::testing::Values(SyncCase{"new_unasked", false, Ask::kNothing, 0},
                                           SyncCase{"replace_unasked", true, Ask::kNothing, 0},
                                           SyncCase{"new_on_replace", false, Ask::kOnReplace, 0},
                                           SyncCase{"replace_on_replace", true, Ask::kOnReplace, 2},
                                           SyncCase{"new_always", false, Ask::kAlways, 2},
                                           SyncCase{"replace_always", true, Ask::kAlways, 2}),
                         [](const ::testing::TestParamInfo<SyncCase>& info) { return info.param.Name; });

TEST(ReplacesOneOf, KnowsTheFileByAnyName) {
  const std::string path = Folder() + "input.bmp";
  const std::string hard = Folder() + "hard.bmp", soft = Folder() + "soft.bmp",
                    other = Folder() + "other.bmp";
  unlink(hard.c_str());
  unlink(soft.c_str());
  Write(path, "picture");
  Write(other, "picture");
  ASSERT_EQ(link(path.c_str(), hard.c_str()), 0);
  ASSERT_EQ(symlink(path.c_str(), soft.c_str()), 0);
  OutputFile file;
  std::string error;
  ASSERT_TRUE(file.Begin(path, &error)) << error;
  EXPECT_TRUE(file.ReplacesOneOf({other, path}));
  EXPECT_TRUE(file.ReplacesOneOf({hard}));
  EXPECT_TRUE(file.ReplacesOneOf({soft}));
  EXPECT_FALSE(file.ReplacesOneOf({other, Folder() + "missing.bmp"}));
  OutputFile fresh;
  ASSERT_TRUE(fresh.Begin(Folder() + "fresh.bmp", &error)) << error;
  EXPECT_FALSE(fresh.ReplacesOneOf({path}));
}

// A new file's mode is 0666 less the process's mask, read without setting it:
// the mask is the host's, which other threads may be creating files under.
TEST(NewFileMode, FollowsTheUmaskAndLeavesIt) {
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    const std::string path = Folder() + "masked.bmp";
    unlink(path.c_str());
    const mode_t before = umask(mask);
    OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Begin(path, &error)) << error;
    ASSERT_TRUE(file.Write(reinterpret_cast<const uint8_t*>("BM"), 2, &error)) << error;
    ASSERT_TRUE(file.Commit(&error)) << error;
    EXPECT_EQ(umask(before), mask);
    struct stat made;
    ASSERT_EQ(stat(path.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(Read(path), "BM");
  }
}

}  // namespace
