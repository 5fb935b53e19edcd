// The kit's page edits on disk: compact results, threads that edit one icon
// at once, stale copies of a killed writer, causes named, and a planted link
// that redirects no write.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kit/bmpkit.h"
#include "support/Files.h"

namespace {

std::string Folder(const std::string& name) {
  std::string path = ::testing::TempDir() + "kit_edit_" + std::to_string(getpid()) + "_" + name;
  mkdir(path.c_str(), 0755);
  return path + "/";
}

std::vector<std::string> Hidden(const std::string& folder) {
  std::vector<std::string> names;
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return names;
  while (dirent* entry = readdir(listing))
    if (entry->d_name[0] == '.' && entry->d_name[1] != '\0' && std::string(entry->d_name) != "..")
      names.push_back(entry->d_name);
  closedir(listing);
  return names;
}

// An opaque w x h picture of one colour.
struct Picture {
  std::vector<uint8_t> Rgba;
  BmpkitImage Image{};
  Picture(int32_t w, int32_t h, uint8_t shade = 90) {
    Rgba.assign(static_cast<size_t>(w) * h * 4, shade);
    for (size_t i = 3; i < Rgba.size(); i += 4) Rgba[i] = 255;
    Image.width = w;
    Image.height = h;
    Image.pixels = Rgba.data();
  }
};

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24));
}

// The header, the directory and each page's bytes: what a compact file holds.
uint64_t SumOfParts(const std::vector<uint8_t>& file) {
  if (file.size() < 6) return 0;
  const size_t count = static_cast<size_t>(file[4] | (file[5] << 8));
  uint64_t total = 6 + 16 * count;
  for (size_t i = 0; i < count; ++i) total += U32(file, 6 + 16 * i + 8);
  return total;
}

std::set<std::pair<int32_t, int32_t>> PageSizes(const std::string& path) {
  std::set<std::pair<int32_t, int32_t>> sizes;
  BmpkitInfo info;
  if (bmpkit_info_file(path.c_str(), 1, &info) != FLT_SUCCESS) return sizes;
  for (int32_t page = 1; page <= info.pages; ++page) {
    BmpkitImage image{};
    if (bmpkit_load_file(path.c_str(), page, &image) == FLT_SUCCESS) sizes.insert({image.width, image.height});
    bmpkit_image_free(&image);
  }
  return sizes;
}

int32_t Pages(const std::string& path) {
  BmpkitInfo info;
  return bmpkit_info_file(path.c_str(), 1, &info) == FLT_SUCCESS ? info.pages : -1;
}

TEST(KitEdits, AnEditedIconHoldsItsPartsOnly) {
  const std::string folder = Folder("compact");
  const std::string icon = folder + "a.ico";
  Picture small(16, 16), big(128, 128), png(64, 64, 30), smaller(8, 8);
  ASSERT_EQ(bmpkit_add_page(icon.c_str(), &small.Image, -1, 0, 32), FLT_SUCCESS);
  ASSERT_EQ(bmpkit_add_page(icon.c_str(), &big.Image, -1, 0, 32), FLT_SUCCESS);
  ASSERT_EQ(bmpkit_add_page(icon.c_str(), &png.Image, 1, 1, 0), FLT_SUCCESS);
  struct Step {
    const char* Name;
    int32_t (*Edit)(const char* path, Picture* picture);
  };
  const Step steps[] = {
      {"delete the largest page", [](const char* p, Picture*) { return bmpkit_delete_page(p, 3); }},
      {"replace a page with a smaller one",
       [](const char* p, Picture* s) { return bmpkit_replace_page(p, 1, &s->Image, 0, 8); }},
      {"insert at the front", [](const char* p, Picture* s) { return bmpkit_add_page(p, &s->Image, 1, 0, 4); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.Name);
    ASSERT_EQ(step.Edit(icon.c_str(), &smaller), FLT_SUCCESS) << bmpkit_last_error();
    const std::vector<uint8_t> file = ReadFile(icon);
    EXPECT_EQ(file.size(), SumOfParts(file));
  }
  EXPECT_EQ(PageSizes(icon), (std::set<std::pair<int32_t, int32_t>>{{8, 8}, {16, 16}}));
  EXPECT_TRUE(Hidden(folder).empty());

  // bmpkit_compact_icon on a file with bytes after its pages: gone, pages kept.
  std::vector<uint8_t> padded = ReadFile(icon);
  const std::vector<uint8_t> compact = padded;
  padded.insert(padded.end(), 5000, 0xAB);
  WriteFile(icon, padded);
  ASSERT_EQ(bmpkit_compact_icon(icon.c_str()), FLT_SUCCESS) << bmpkit_last_error();
  EXPECT_EQ(ReadFile(icon), compact);
}

TEST(KitEdits, FailuresNameTheirCause) {
  const std::string folder = Folder("causes");
  EXPECT_EQ(bmpkit_delete_page((folder + "missing.ico").c_str(), 1), FLT_ERR_OPEN);
  EXPECT_NE(std::string(bmpkit_last_error()).find("No such file"), std::string::npos) << bmpkit_last_error();
  EXPECT_EQ(bmpkit_compact_icon((folder + "missing.ico").c_str()), FLT_ERR_OPEN);

  // A read-only folder, as a user the folder does not let write (root may
  // write anywhere): the copy beside the file is what cannot be made.
  const std::string locked = Folder("readonly");
  Picture picture(4, 4);
  ASSERT_EQ(bmpkit_add_page((locked + "a.ico").c_str(), &picture.Image, -1, 0, 0), FLT_SUCCESS);
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    if (getuid() == 0 && (chown((locked + "a.ico").c_str(), 65534, 65534) != 0 || setgid(65534) != 0 ||
                          setuid(65534) != 0))
      _exit(3);
    chmod(locked.c_str(), 0555);  // as its owner, when not root
    std::string said = bmpkit_add_page((locked + "a.ico").c_str(), &picture.Image, -1, 0, 0) == FLT_SUCCESS
                           ? "success"
                           : bmpkit_last_error();
    if (write(channel[1], said.data(), said.size()) < 0) _exit(4);
    _exit(0);
  }
  close(channel[1]);
  char text[512] = {};
  const ssize_t got = read(channel[0], text, sizeof text - 1);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  chmod(locked.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_GT(got, 0);
  EXPECT_NE(std::string(text).find("cannot create the new copy beside it, in its folder: Permission denied"),
            std::string::npos)
      << text;
}

// The name mark of a file's temporaries (as the kit names them).
std::string Mark(const std::string& name) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
  char mark[16];
  snprintf(mark, sizeof mark, "%08x-", hash);
  return mark;
}

TEST(KitEdits, CopiesOfAStoppedEditAreRemovedAndReported) {
  const std::string folder = Folder("stale");
  const std::string icon = folder + "a.ico";
  Picture picture(4, 4);
  ASSERT_EQ(bmpkit_add_page(icon.c_str(), &picture.Image, -1, 0, 0), FLT_SUCCESS);
  // A killed writer's copy (nobody holds its lock), another file's, and one
  // whose writer lives (this process holds its lock).
  const std::string stale = ".bmpkit-" + Mark("a.ico") + "Zz9Zz9";
  const std::string otherFiles = ".bmpkit-" + Mark("b.ico") + "Zz9Zz9";
  const std::string live = ".bmptool-" + Mark("a.ico") + "LiveLv";
  WriteFile(folder + stale, std::vector<uint8_t>(1000, 1));
  WriteFile(folder + otherFiles, std::vector<uint8_t>(10, 1));
  const int holder = open((folder + live).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  static std::string notices;
  notices.clear();
  bmpkit_set_notice_handler([](const char* text, void*) { notices += text; }, nullptr);
  ASSERT_EQ(bmpkit_add_page(icon.c_str(), &picture.Image, -1, 0, 0), FLT_SUCCESS);
  bmpkit_set_notice_handler(nullptr, nullptr);
  std::set<std::string> left;
  for (const std::string& name : Hidden(folder)) left.insert(name);
  EXPECT_EQ(left, (std::set<std::string>{otherFiles, live}));
  EXPECT_NE(notices.find("removed 1 temporary copy of"), std::string::npos) << notices;
  EXPECT_NE(notices.find(stale), std::string::npos) << notices;
  close(holder);
  EXPECT_EQ(Pages(icon), 2);
}

// Threads of one process take turns as processes do: every page added is kept.
TEST(KitConcurrency, ThreadsAddingToOneIconKeepEveryPage) {
  const std::string folder = Folder("threads");
  const std::string icon = folder + "a.ico";
  Picture first(2, 2);
  ASSERT_EQ(bmpkit_add_page(icon.c_str(), &first.Image, -1, 0, 0), FLT_SUCCESS);
  constexpr int kThreads = 8, kAdds = 5;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int a = 0; a < kAdds; ++a) {
        const int32_t side = 3 + t * kAdds + a;  // each page its own size
        Picture picture(side, side);
        if (bmpkit_add_page(icon.c_str(), &picture.Image, -1, 0, 0) != FLT_SUCCESS) ++failures;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  const auto sizes = PageSizes(icon);
  EXPECT_EQ(Pages(icon), 1 + kThreads * kAdds);
  EXPECT_EQ(sizes.size(), static_cast<size_t>(1 + kThreads * kAdds));
  const std::vector<uint8_t> file = ReadFile(icon);
  EXPECT_EQ(file.size(), SumOfParts(file));
  EXPECT_TRUE(Hidden(folder).empty());
}

// A user who may write the folder swaps each temporary for a link to a file
// only root may write, while root edits an icon there: no write reaches it.
TEST(KitEdits, APlantedLinkRedirectsNoWrite) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to attack as another user";
  const std::string folder = Folder("planted");
  const std::string secret = Folder("planted_secret") + "secret";
  const std::vector<uint8_t> kept(64, 0x5A);
  WriteFile(secret, kept);
  chmod(secret.c_str(), 0600);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  const std::string icon = folder + "a.ico";
  Picture first(4, 4);
  ASSERT_EQ(bmpkit_add_page(icon.c_str(), &first.Image, -1, 0, 0), FLT_SUCCESS);

  const pid_t attacker = fork();
  if (attacker == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    for (;;) {
      DIR* listing = opendir(folder.c_str());
      if (listing == nullptr) _exit(4);
      while (dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.rfind(".bmpkit-", 0) != 0 && name.rfind(".bmptool-", 0) != 0) continue;
        const std::string path = folder + name;
        // Away with the writer's file, and a link in its place.
        if (rename(path.c_str(), (folder + "moved").c_str()) == 0) symlink(secret.c_str(), path.c_str());
      }
      closedir(listing);
    }
  }
  int succeeded = 0;
  for (int i = 0; i < 60; ++i) {
    Picture picture(5 + i % 20, 5 + i % 20);
    // An edit whose copy was taken away fails (found replaced, or gone at
    // the rename); either way nothing is written through the link.
    if (bmpkit_add_page(icon.c_str(), &picture.Image, -1, 0, 0) == FLT_SUCCESS) ++succeeded;
  }
  kill(attacker, SIGKILL);
  waitpid(attacker, nullptr, 0);
  EXPECT_EQ(ReadFile(secret), kept);
  struct stat status;
  ASSERT_EQ(stat(secret.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_uid, 0u);
  // The icon is still an icon wherever the attacker did not put a link of its own.
  struct stat named;
  if (lstat(icon.c_str(), &named) == 0 && S_ISREG(named.st_mode)) {
    EXPECT_GE(Pages(icon), 1);
  }
  printf("%d of 60 edits got through the attack\n", succeeded);
}

}  // namespace
