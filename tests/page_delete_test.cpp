// fltDeletePage: the entry goes, the data stays, every offset drops by 16;
// refused requests leave the file as it was.
#include <gtest/gtest.h>

#include "IconFixtures.h"

namespace {

int32_t DeletePage(imgcore::File& file, int32_t page) {
  DeletePageRequest request{ImgHandle(&file), page};
  return fltDeletePage(&request);
}

// Three pages whose data lies at 54, 500 and 900, as the file is often laid
// out with gaps between the images.
std::vector<uint8_t> ThreePagesWithGaps() {
  ByteWriter w;
  w.U16(0).U16(1).U16(3);
  const uint32_t offsets[3] = {54, 500, 900};
  for (int i = 0; i < 3; ++i) w.U8(16).U8(16).U8(0).U8(0).U16(1).U16(32).U32(400).U32(offsets[i]);
  while (w.Size() < 1300) w.U8(static_cast<uint32_t>(w.Size() * 13));
  return w.Bytes;
}

TEST(PageDelete, MiddlePageGoesAndOffsetsDropBy16) {
  const std::vector<uint8_t> before = ThreePagesWithGaps();
  imgcore::File file = MemoryFile(before);
  ASSERT_EQ(DeletePage(file, 2), FLT_SUCCESS);
  EXPECT_TRUE(NothingAlive());
  ASSERT_TRUE(ValidIconFile(file.Bytes(), 2));
  ASSERT_EQ(file.Bytes().size(), before.size() - 16);
  auto entries = ParseEntries(file.Bytes());
  EXPECT_EQ(entries[0].Offset, 38u);
  EXPECT_EQ(entries[1].Offset, 884u);
  // The old page 2 image stays, 16 bytes lower, and so does everything else.
  EXPECT_TRUE(std::equal(before.begin() + 54, before.end(), file.Bytes().begin() + 38));
}

TEST(PageDelete, DownToOnePageKeepsEveryImage) {
  std::vector<FixturePage> pages = {PatternPage(40, 1), PatternPage(70, 2), PatternPage(33, 3),
                                    PatternPage(1500, 4)};
  const std::vector<uint8_t> before = MakeIconFile(pages, 2);
  imgcore::File file = MemoryFile(before);
  // Last page, then first, then the last again.
  ASSERT_EQ(DeletePage(file, 4), FLT_SUCCESS);
  ASSERT_EQ(DeletePage(file, 1), FLT_SUCCESS);
  ASSERT_EQ(DeletePage(file, 2), FLT_SUCCESS);
  ASSERT_TRUE(ValidIconFile(file.Bytes(), 1, 2));
  auto entries = ParseEntries(file.Bytes());
  EXPECT_EQ(PageData(file.Bytes(), entries[0]), pages[1].Data);
  EXPECT_EQ(entries[0].Width, pages[1].Width);
  // Every image ever deleted is still in the file, which lost 48 bytes of directory.
  EXPECT_EQ(file.Bytes().size(), before.size() - 48);
  EXPECT_EQ(DeletePage(file, 1), FLT_ERR_LAST_PAGE);
  EXPECT_TRUE(NothingAlive());
}

// The rewritten directory may still wait in the core's buffer when the
// deletion is done; if it cannot be put on the file, the deletion fails and
// the file is put back.
TEST(PageDelete, FailedFinalCommitRestoresTheFile) {
  const std::vector<uint8_t> before = ThreePagesWithGaps();
  for (int32_t page : {1, 2, 3}) {
    SCOPED_TRACE(page);
    DiskFile disk("page_delete_commit.ico", before);
    ImgResetCounts();
    ASSERT_EQ(DeletePage(disk.File, page), FLT_SUCCESS);
    const int64_t seeks = ImgCallCount(IMG_OP_SEEK);  // the commit is the last
    disk.Put(before);
    ImgSetFault(IMG_OP_SEEK, seeks, -1);
    EXPECT_EQ(DeletePage(disk.File, page), FLT_ERR_WRITE);
    EXPECT_TRUE(ImgFaultFired());
    ImgClearFault();
    EXPECT_EQ(disk.Content(), before);
    EXPECT_TRUE(NothingAlive());
  }
}

TEST(PageDelete, RefusalsLeaveTheFileUnchanged) {
  std::vector<uint8_t> bitmap = ByteWriter().Text("BM").U32(70).U32(0).U32(54).Fill(56, 7).Bytes;
  std::vector<uint8_t> wrongType = MakeIconFile({PatternPage(20, 1), PatternPage(20, 2)}, 3);
  std::vector<uint8_t> reservedSet = MakeIconFile({PatternPage(20, 1), PatternPage(20, 2)});
  reservedSet[1] = 1;
  std::vector<uint8_t> one = MakeIconFile({PatternPage(20, 1)});
  std::vector<uint8_t> three = MakeIconFile({PatternPage(20, 1), PatternPage(20, 2), PatternPage(20, 3)});
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    int32_t Page;
    int32_t Want;
  } cases[] = {
      {"bitmap", bitmap, 1, FLT_ERR_FORMAT},
      {"type 3", wrongType, 1, FLT_ERR_FORMAT},
      {"reserved 256", reservedSet, 1, FLT_ERR_FORMAT},
      {"empty", {}, 1, FLT_ERR_READ},
      {"5 bytes", {0, 0, 1, 0, 2}, 1, FLT_ERR_READ},
      {"last page", one, 1, FLT_ERR_LAST_PAGE},
      {"page 2 of 1", one, 2, FLT_ERR_PAGE_RANGE},
      {"page 0", three, 0, FLT_ERR_PAGE_RANGE},
      {"page -1", three, -1, FLT_ERR_PAGE_RANGE},
      {"page 4 of 3", three, 4, FLT_ERR_PAGE_RANGE},
      {"page INT32_MIN", three, INT32_MIN, FLT_ERR_PAGE_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    imgcore::File file = MemoryFile(c.Bytes);
    EXPECT_EQ(DeletePage(file, c.Page), c.Want);
    EXPECT_EQ(file.Bytes(), c.Bytes);
    EXPECT_TRUE(NothingAlive());
  }
  imgcore::File absent = AbsentMemoryFile();
  EXPECT_EQ(DeletePage(absent, 1), FLT_ERR_CREATE);
}

}  // namespace
