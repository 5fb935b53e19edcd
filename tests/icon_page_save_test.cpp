// The multi-page icon save through fltSave: which page an image becomes,
// the bytes of an inserted and a replaced page, the fallback to a new file,
// and requests refused or failed with the file left as it was.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#endif

#include "IconFixtures.h"
#include "support/SaveHost.h"

namespace {

int32_t SavePage(SaveHost& host, const std::vector<uint8_t>& bytes, int32_t format, int32_t depth,
                 uint32_t requestFlags, uint32_t optionFlags, int32_t page) {
  host.File = MemoryFile(bytes);
  host.Prepare(format, depth);
  host.Request.Flags = requestFlags;
  host.Options.Flags = optionFlags;
  host.Options.PageNumber = page;
  host.Request.PngSaveCallback = FakePngSave;
  return fltSave(&host.Request);
}

std::vector<FixturePage> ThreePages() { return {PatternPage(30, 1), PatternPage(50, 2), PatternPage(70, 3)}; }

constexpr uint32_t INS = SAVE_INSERT_PAGE, REP = SAVE_REPLACE_PAGE;

// Every combination the save driver passes on, on a 3-page file. Page 0 in
// the want columns: a new one-image file; a result below 1: refused.
struct ChoiceCase {
  uint32_t RequestFlags, OptionFlags;
  int32_t P;
  uint32_t WantCount, WantPage;
  int32_t WantResult;
};
const ChoiceCase kChoices[] = {
    {0, INS, 1, 4, 1, 1},          {0, INS, 2, 4, 2, 1},          {0, INS, 3, 4, 3, 1},
    {0, INS, 0, 4, 1, 1},          {0, INS, -1, 4, 4, 1},         {0, INS, 9, 4, 4, 1},
    {0, INS | REP, 2, 4, 2, 1},    {0, REP, 1, 3, 1, 1},          {0, REP, 2, 3, 2, 1},
    {0, REP, 0, 3, 1, 1},          {0, REP, -1, 3, 3, 1},         {0, REP, 9, 3, 3, 1},
    {0, 0, 2, 4, 4, 1},            {0, 0, 9, 4, 4, 1},            {SAVE_INSERT, 0, 2, 4, 2, 1},
    {SAVE_INSERT, REP, 2, 4, 2, 1}, {SAVE_INSERT, REP, 0, 4, 1, 1}, {SAVE_INSERT, INS, -1, 4, 4, 1},
    {SAVE_INSERT, REP, 9, 4, 4, 1}, {0, 0, 1, 1, 0, 1},            {0, 0, -1, 1, 0, 1},
    {SAVE_INSERT, 0, 0, 1, 0, 1},  {0, REP, -2, 3, 0, FLT_ERR_PAGE_RANGE},
    {0, INS, -7, 3, 0, FLT_ERR_PAGE_RANGE},
};

TEST(IconPageChoice, EveryCombinationOfFlagsAndPageNumber) {
  const std::vector<FixturePage> pages = ThreePages();
  const std::vector<uint8_t> before = MakeIconFile(pages);
  for (const ChoiceCase& c : kChoices) {
    SCOPED_TRACE(::testing::Message() << "flags " << c.RequestFlags << ", options " << c.OptionFlags
                                      << ", page " << c.P);
    SaveHost host;
    host.DescribeSource(8, 8, 4);
    const int32_t result = SavePage(host, before, FMT_ICO, 4, c.RequestFlags, c.OptionFlags, c.P);
    EXPECT_TRUE(NothingAlive());
    ASSERT_EQ(result, c.WantResult);
    const std::vector<uint8_t>& after = host.Output();
    if (c.WantResult != FLT_SUCCESS) {
      EXPECT_EQ(after, before);
      EXPECT_EQ(host.ConvertCalls, 0);
      continue;
    }
    ASSERT_TRUE(ValidIconFile(after, c.WantCount));
    auto entries = ParseEntries(after);
    if (c.WantPage == 0) {  // a new file: its one image right behind its entry
      EXPECT_EQ(entries[0].Offset, 22u);
      continue;
    }
    const bool inserted = c.WantCount == 4;
    EXPECT_EQ(entries[c.WantPage - 1].Offset, before.size() + (inserted ? 16 : 0));
    EXPECT_EQ(entries[c.WantPage - 1].Size, 40u + 64 + 32 + 32);
    // Every other entry still names its old image.
    for (uint32_t i = 0, old = 0; i < c.WantCount; ++i) {
      if (i == c.WantPage - 1) {
        if (!inserted) ++old;
        continue;
      }
      EXPECT_EQ(PageData(after, entries[i]), pages[old].Data) << "page " << i + 1;
      EXPECT_EQ(entries[i].Width, pages[old].Width);
      ++old;
    }
    EXPECT_EQ(host.ReleaseCalls, 1);
  }
}

// Two pages at 38 and 300 in a 600-byte file; a 32 x 32 image saved at 4
// bits from a 24-bit source goes in as page 1.
TEST(IconPageSave, InsertAsFirstPageOfATwoPageFile) {
  ByteWriter w;
  w.U16(0).U16(1).U16(2);
  w.U8(16).U8(16).U8(0).U8(0).U16(1).U16(8).U32(262).U32(38);
  w.U8(32).U8(32).U8(0).U8(0).U16(1).U16(8).U32(300).U32(300);
  while (w.Size() < 600) w.U8(static_cast<uint32_t>(w.Size() * 5 + 1));
  const std::vector<uint8_t> before = w.Bytes;

  SaveHost host;
  host.DescribeSource(32, 32, 24);
  host.OnConvert = [](SaveHost& h) {
    h.Converted.BitsPerPixel = 4;
    h.Converted.BytesPerLine = 16;
    h.RowBuffer.assign(16, 0xCD);
  };
  ASSERT_EQ(SavePage(host, before, FMT_ICO, 4, 0, INS, 1), FLT_SUCCESS);
  EXPECT_TRUE(NothingAlive());
  const std::vector<uint8_t>& after = host.Output();
  ASSERT_TRUE(ValidIconFile(after, 3, 1));
  ASSERT_EQ(after.size(), 616u + 744u);
  auto e = ParseEntries(after);
  EXPECT_EQ(e[0].Offset, 616u);
  EXPECT_EQ(e[1].Offset, 54u);
  EXPECT_EQ(e[2].Offset, 316u);
  EXPECT_EQ(e[0].Size, 744u);
  EXPECT_EQ(e[0].Width, 32);
  EXPECT_EQ(e[0].Height, 32);
  EXPECT_EQ(e[0].Colors, 16);
  EXPECT_EQ(e[0].Planes, 0);
  EXPECT_EQ(e[0].BitCount, 0);
  // The old images moved 16 bytes with the directory.
  EXPECT_TRUE(std::equal(before.begin() + 38, before.end(), after.begin() + 54));
  // Info header: twice the height, 4 bits, image size in 4-bit rows plus the mask.
  EXPECT_EQ(ReadU32(after, 616), 40u);
  EXPECT_EQ(ReadU32(after, 616 + 4), 32u);
  EXPECT_EQ(ReadU32(after, 616 + 8), 64u);
  EXPECT_EQ(ReadU16(after, 616 + 12), 1);
  EXPECT_EQ(ReadU16(after, 616 + 14), 4);
  EXPECT_EQ(ReadU32(after, 616 + 20), 512u + 128u);
  // A top-left source: its bottom row (31) first, the mask all opaque.
  const size_t rows = 616 + 40 + 64;
  EXPECT_EQ(after[rows], 31);
  EXPECT_EQ(after[rows + 16 * 31], 0);
  EXPECT_TRUE(std::all_of(after.begin() + rows + 512, after.end(), [](uint8_t b) { return b == 0; }));
}

TEST(IconPageSave, ReplaceKeepsTheCountAndTheOldData) {
  const std::vector<uint8_t> before = MakeIconFile(ThreePages());
  SaveHost host;
  host.DescribeSource(8, 8, 1, VIEW_BOTTOM_LEFT);
  ASSERT_EQ(SavePage(host, before, FMT_ICO, 1, 0, REP, 2), FLT_SUCCESS);
  const std::vector<uint8_t>& after = host.Output();
  ASSERT_TRUE(ValidIconFile(after, 3));
  // Only entry 2 changed; the old page 2 data is where it was.
  for (size_t i = 0; i < before.size(); ++i) {
    if (i >= 22 && i < 38) continue;
    ASSERT_EQ(after[i], before[i]) << "byte " << i;
  }
  auto e = ParseEntries(after);
  EXPECT_EQ(e[1].Offset, before.size());
  EXPECT_EQ(e[1].Size, 40u + 8 + 32 + 32);
  EXPECT_EQ(e[1].Colors, 2);
  EXPECT_EQ(after.size(), before.size() + e[1].Size);
  // Bottom-left source: row 0 first.
  EXPECT_EQ(host.RowsAsked.front(), 0);
}

TEST(IconPageSave, CursorAndPngPagesKeepTheFileType) {
  const std::vector<uint8_t> cursor = MakeIconFile(ThreePages(), 2);
  {
    SaveHost host;
    host.DescribeSource(16, 16, 8);
    ASSERT_EQ(SavePage(host, cursor, FMT_CUR, 8, 0, INS, 2), FLT_SUCCESS);
    ASSERT_TRUE(ValidIconFile(host.Output(), 4, 2));
    auto e = ParseEntries(host.Output());
    EXPECT_EQ(e[1].Planes, 0);  // hotspot (0, 0)
    EXPECT_EQ(e[1].BitCount, 0);
    EXPECT_EQ(e[1].Colors, 0);
    EXPECT_EQ(e[1].Size, 40u + 1024 + 256 + 64);
  }
  {
    SaveHost host;
    host.DescribeSource(256, 256, 32);
    FakePng() = FakePngEncoder{};
    FakePng().Size = 333;
    ASSERT_EQ(SavePage(host, MakeIconFile(ThreePages()), FMT_ICO_PNG, 32, 0, INS, -1), FLT_SUCCESS);
    EXPECT_TRUE(NothingAlive());
    const std::vector<uint8_t>& after = host.Output();
    ASSERT_TRUE(ValidIconFile(after, 4, 1));
    auto e = ParseEntries(after);
    EXPECT_EQ(e[3].Width, 0);  // 256
    EXPECT_EQ(e[3].Height, 0);
    EXPECT_EQ(e[3].Colors, 0);
    EXPECT_EQ(e[3].BitCount, 32);
    EXPECT_EQ(PageData(after, e[3]), FakePng().Bytes());
    EXPECT_EQ(host.ConvertCalls, 0);
  }
}

// The query refuses a PNG image in a cursor file, so a PNG page is refused
// there before anything is encoded or written; classic pages go in.
TEST(IconPageSave, ACursorFileTakesNoPngPage) {
  const std::vector<uint8_t> cursor = MakeIconFile(ThreePages(), 2);
  struct Case {
    const char* Name;
    int32_t Format, Depth;
    uint32_t OptionFlags;
    int32_t Page;
    int32_t Want;
  } cases[] = {
      {"insert png", FMT_ICO_PNG, 32, INS, 1, FLT_ERR_FORMAT},
      {"append png", FMT_ICO_PNG, 32, 0, 5, FLT_ERR_FORMAT},
      {"replace png", FMT_ICO_PNG, 24, REP, 2, FLT_ERR_FORMAT},
      {"insert classic cursor", FMT_CUR, 8, INS, 1, FLT_SUCCESS},
      {"replace classic icon", FMT_ICO, 4, REP, 2, FLT_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakePng() = FakePngEncoder{};
    {
      SaveHost host;
      host.DescribeSource(16, 16, c.Depth);
      EXPECT_EQ(SavePage(host, cursor, c.Format, c.Depth, 0, c.OptionFlags, c.Page), c.Want);
      EXPECT_EQ(FakePng().Calls, 0);
      if (c.Want != FLT_SUCCESS) {
        EXPECT_TRUE(host.Output() == cursor);
        EXPECT_EQ(host.ConvertCalls, 0);
      }
      if (c.Want == FLT_SUCCESS) {
        // The page written is one the query takes.
        LoadSetup load;
        PrepareLoad(load, host.Output(), c.Page);
        EXPECT_EQ(load.Info.Format, FMT_CUR);
        EXPECT_EQ(load.Info.Width, 16);
        EXPECT_EQ(load.Info.BitsPerPixel, c.Depth);
      }
    }
    EXPECT_TRUE(NothingAlive());
  }
}

TEST(IconPageSave, NoFileToChangeWritesANewOne) {
  for (int32_t format : {FMT_ICO, FMT_ICO_PNG}) {
    SCOPED_TRACE(format);
    FakePng() = FakePngEncoder{};
    SaveHost plain;
    plain.DescribeSource(16, 16, 4);
    plain.Prepare(format, 4);
    plain.Request.PngSaveCallback = FakePngSave;
    ASSERT_EQ(fltSave(&plain.Request), FLT_SUCCESS);
    for (bool exists : {true, false}) {
      SaveHost host;
      host.DescribeSource(16, 16, 4);
      host.File = exists ? MemoryFile({}) : AbsentMemoryFile();
      host.Prepare(format, 4);
      host.Options.Flags = INS;
      host.Request.PngSaveCallback = FakePngSave;
      ASSERT_EQ(fltSave(&host.Request), FLT_SUCCESS);
      EXPECT_EQ(host.Output(), plain.Output());
      EXPECT_TRUE(ValidIconFile(host.Output(), 1));
    }
  }
}

// An open for update that fails on a file that is there (no right to
// write it, a passing failure) is reported, and the file keeps its pages;
// only a file that is not there becomes a new one.
TEST(IconPageSave, AFileThatCannotBeOpenedForUpdateIsKept) {
  const std::vector<uint8_t> icon = MakeIconFile(ThreePages());
  struct Case {
    const char* Name;
    bool Exists;
    std::vector<uint8_t> Bytes;
    int32_t Want;
  } cases[] = {
      {"three pages", true, icon, FLT_ERR_CREATE},
      {"empty", true, {}, FLT_ERR_CREATE},
      {"absent", false, {}, FLT_SUCCESS},
  };
  for (const Case& c : cases) {
    for (bool onDisk : {false, true}) {
      for (int32_t format : {FMT_ICO, FMT_ICO_PNG}) {
        SCOPED_TRACE(::testing::Message() << c.Name << (onDisk ? ", disk" : ", memory")
                                          << ", format " << format);
        FakePng() = FakePngEncoder{};
        DiskFile disk("icon_page_open.ico", c.Bytes);
        if (!c.Exists) remove(disk.File.Path().c_str());
        {
          SaveHost host;
          host.DescribeSource(8, 8, 4);
          host.File = c.Exists ? MemoryFile(c.Bytes) : AbsentMemoryFile();
          host.Prepare(format, 4);
          if (onDisk) host.Request.FileHandle = ImgHandle(&disk.File);
          host.Options.Flags = INS;
          host.Request.PngSaveCallback = FakePngSave;
          ImgSetFault(IMG_OP_OPEN, 1, -1);
          EXPECT_EQ(fltSave(&host.Request), c.Want);
          EXPECT_TRUE(ImgFaultFired());
          ImgClearFault();
          const std::vector<uint8_t> after = onDisk ? disk.Content() : host.Output();
          if (c.Want == FLT_SUCCESS) {
            EXPECT_TRUE(ValidIconFile(after, 1));
          } else {
            EXPECT_TRUE(after == c.Bytes);
            EXPECT_EQ(host.ConvertCalls, 0);
            EXPECT_EQ(FakePng().Calls, 0);
          }
        }
        EXPECT_TRUE(NothingAlive());
      }
    }
  }
}

// Refused before anything is asked of the host or written.
TEST(IconPageSave, UnsoundFilesAreRefusedUnchanged) {
  std::vector<uint8_t> bitmap = ByteWriter().Text("BM").U32(70).U32(0).U32(54).Fill(56, 7).Bytes;
  std::vector<uint8_t> claimsMore = MakeIconFile(ThreePages());
  claimsMore[4] = 200;
  std::vector<uint8_t> dataPastEnd = MakeIconFile(ThreePages());
  dataPastEnd[6 + 16 + 8] = 0xFF;  // page 2: 255 + ... bytes
  std::vector<uint8_t> dataInDirectory = MakeIconFile(ThreePages());
  dataInDirectory[6 + 12] = 10;  // page 1 data at 10
  std::vector<uint8_t> full = ByteWriter().U16(0).U16(1).U16(65535).Bytes;
  full.resize(6 + 16 * 65535, 0);
  for (size_t i = 0; i < 65535; ++i) full[6 + 16 * i + 12] = 0, full[6 + 16 * i + 14] = 0x10;  // offset 0x100000
  full.resize(0x100000 + 4, 0);
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    uint32_t OptionFlags;
    int32_t Page;
    int32_t Want;
  } cases[] = {
      {"bitmap", bitmap, INS, 1, FLT_ERR_FORMAT},
      {"cut header", {0, 0, 1}, INS, 1, FLT_ERR_READ},
      {"more entries than the file holds", claimsMore, INS, 1, FLT_ERR_READ},
      {"data past the end", dataPastEnd, INS, 1, FLT_ERR_FORMAT},
      {"data inside the directory", dataInDirectory, REP, 2, FLT_ERR_FORMAT},
      {"65535 pages", full, INS, -1, FLT_ERR_PAGE_RANGE},
      {"replace in an empty directory", ByteWriter().U16(0).U16(1).U16(0).Bytes, REP, 1,
       FLT_ERR_PAGE_RANGE},
      {"replace page 0 in an empty directory", ByteWriter().U16(0).U16(1).U16(0).Fill(20, 1).Bytes,
       REP, 0, FLT_ERR_PAGE_RANGE},
  };
  for (const Case& c : cases) {
    for (int32_t format : {FMT_ICO, FMT_ICO_PNG}) {
      SCOPED_TRACE(::testing::Message() << c.Name << ", format " << format);
      FakePng() = FakePngEncoder{};
      SaveHost host;
      host.DescribeSource(8, 8, 4);
      EXPECT_EQ(SavePage(host, c.Bytes, format, 4, 0, c.OptionFlags, c.Page), c.Want);
      EXPECT_TRUE(host.Output() == c.Bytes);
      EXPECT_EQ(host.ConvertCalls, 0);
      EXPECT_EQ(FakePng().Calls, 0);
      EXPECT_TRUE(NothingAlive());
    }
  }
  // Replacing the one unsound page is how such a file is mended.
  SaveHost host;
  host.DescribeSource(8, 8, 4);
  ASSERT_EQ(SavePage(host, dataInDirectory, FMT_ICO, 4, 0, REP, 1), FLT_SUCCESS);
  EXPECT_TRUE(ValidIconFile(host.Output(), 3));
}

// A host callback that fails after the directory was opened up: the file
// is put back as it was, and the host's conversion released once.
TEST(IconPageSave, HostFailuresLeaveTheFileAsItWas) {
  const std::vector<uint8_t> before = MakeIconFile(ThreePages());
  for (uint32_t flags : {INS, REP}) {
    SCOPED_TRACE(flags);
    // A host's own -14 is its failure, not "no file here": the pages stay.
    for (int32_t code : {0, static_cast<int32_t>(FLT_ERR_CREATE)}) {
      for (int32_t failRow : {1, 8}) {
        SaveHost host;
        host.DescribeSource(8, 8, 4);
        host.FailRowsCall = failRow;
        host.RowsResult = code;
        EXPECT_EQ(SavePage(host, before, FMT_ICO, 4, 0, flags, 2), code);
        EXPECT_TRUE(host.Output() == before);
        EXPECT_EQ(host.ConvertCalls, 1);
        EXPECT_EQ(host.ReleaseCalls, 1);
        EXPECT_TRUE(NothingAlive());
      }
    }
    for (int32_t code : {-3, static_cast<int32_t>(FLT_ERR_CREATE)}) {
      SaveHost host;
      host.DescribeSource(8, 8, 4);
      host.ConvertResult = code;
      EXPECT_EQ(SavePage(host, before, FMT_ICO, 4, 0, flags, 2), code);
      EXPECT_TRUE(host.Output() == before);
      EXPECT_EQ(host.ConvertCalls, 1);
      EXPECT_EQ(host.ReleaseCalls, 1);
    }

    for (int variant = 0; variant < 5; ++variant) {
      FakePng() = FakePngEncoder{};
      if (variant == 0) FakePng().Result = -42;
      if (variant == 4) FakePng().Result = FLT_ERR_CREATE;
      if (variant == 1) FakePng().NullHandle = true;
      if (variant == 2) FakePng().Size = 0;
      if (variant == 3) FakePng().BlockSize = 10;  // claims 100 bytes in a 10-byte block
      SaveHost png;
      png.DescribeSource(8, 8, 32);
      EXPECT_EQ(SavePage(png, before, FMT_ICO_PNG, 32, 0, flags, 2),
                variant == 0 ? -42 : variant == 4 ? FLT_ERR_CREATE : FLT_ERR_NO_MEMORY);
      EXPECT_TRUE(png.Output() == before);
      EXPECT_EQ(FakePng().Calls, 1);
      EXPECT_TRUE(NothingAlive()) << "variant " << variant;
    }
  }
}

// The directory goes last and may still wait in the core's buffer when the
// page seems done; if it cannot be put on the file, the page fails and the
// file is put back.
TEST(IconPageSave, FailedFinalCommitRestoresTheFile) {
  const std::vector<uint8_t> before = MakeIconFile(ThreePages());
  struct Case {
    const char* Name;
    int32_t Format, Depth;
    uint32_t OptionFlags;
    int32_t Page;
  } cases[] = {
      {"insert classic", FMT_ICO, 4, INS, 1}, {"append classic", FMT_ICO, 8, 0, 5},
      {"replace classic", FMT_ICO, 1, REP, 2}, {"insert png", FMT_ICO_PNG, 32, INS, 2},
      {"replace png", FMT_ICO_PNG, 24, REP, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakePng() = FakePngEncoder{};
    FakePng().Size = 700;
    DiskFile disk("icon_page_commit.ico", before);
    {
      SaveHost host;
      host.DescribeSource(20, 12, c.Depth);
      auto run = [&] {
        host.Prepare(c.Format, c.Depth);
        host.Request.FileHandle = ImgHandle(&disk.File);
        host.Options.Flags = c.OptionFlags;
        host.Options.PageNumber = c.Page;
        host.Request.PngSaveCallback = FakePngSave;
        return fltSave(&host.Request);
      };
      ImgResetCounts();
      ASSERT_EQ(run(), FLT_SUCCESS);
      ASSERT_NE(disk.Content(), before);
      const int64_t seeks = ImgCallCount(IMG_OP_SEEK);  // the commit is the last
      disk.Put(before);
      ImgSetFault(IMG_OP_SEEK, seeks, -1);
      EXPECT_EQ(run(), FLT_ERR_WRITE);
      EXPECT_TRUE(ImgFaultFired());
      ImgClearFault();
      EXPECT_EQ(disk.Content(), before);
      EXPECT_EQ(host.ReleaseCalls, host.ConvertCalls);
    }
    EXPECT_TRUE(NothingAlive());
  }
}


// A disk that fills up during an edit: every write past some length fails,
// as on a full disk (the process's file size limit stands in for one). The
// page save reports the failed write, not a seek or a read that met it, and
// the file is as it was; with room enough the page goes in.
TEST(IconPageSave, AFullDiskIsAWriteFailureAndTheFileIsKept) {
#if defined(_WIN32)
  GTEST_SKIP() << "no file size limit to stand in for a full disk";
#else
  const std::vector<uint8_t> before =
      MakeIconFile({PatternPage(1500, 1), PatternPage(900, 2), PatternPage(700, 3)});
  struct Case {
    const char* Name;
    int32_t Format, Depth;
    uint32_t OptionFlags;
    int32_t Page;
    uint64_t Grows;  // bytes the file grows by
  } cases[] = {
      {"insert classic", FMT_ICO, 4, INS, 1, 16 + 40 + 64 + 12 * 12 + 4 * 12},
      {"append classic", FMT_ICO, 8, 0, 5, 16 + 40 + 1024 + 20 * 12 + 4 * 12},
      {"replace classic", FMT_ICO, 1, REP, 2, 40 + 8 + 4 * 12 + 4 * 12},
      {"insert png", FMT_ICO_PNG, 32, INS, 2, 16 + 700},
      {"replace png", FMT_ICO_PNG, 24, REP, 3, 700},
  };
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);  // a write past the limit fails instead
  struct rlimit limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlim_t unlimited = limit.rlim_cur;
  for (const Case& c : cases) {
    for (uint64_t room = 0; room <= c.Grows; room += room < 40 ? 1 : 13) {
      SCOPED_TRACE(::testing::Message() << c.Name << ", room " << room);
      FakePng() = FakePngEncoder{};
      FakePng().Size = 700;
      DiskFile disk("icon_page_full.ico", before);
      int32_t result;
      {
        SaveHost host;
        host.DescribeSource(20, 12, c.Depth);
        host.Prepare(c.Format, c.Depth);
        host.Request.FileHandle = ImgHandle(&disk.File);
        host.Options.Flags = c.OptionFlags;
        host.Options.PageNumber = c.Page;
        host.Request.PngSaveCallback = FakePngSave;
        limit.rlim_cur = before.size() + room;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        result = fltSave(&host.Request);
        limit.rlim_cur = unlimited;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        EXPECT_EQ(host.ReleaseCalls, host.ConvertCalls);
      }
      EXPECT_TRUE(NothingAlive());
      const std::vector<uint8_t> after = disk.Content();
      if (room >= c.Grows) {
        EXPECT_EQ(result, FLT_SUCCESS);
        EXPECT_EQ(after.size(), before.size() + c.Grows);
        EXPECT_TRUE(ValidIconFile(after, c.OptionFlags == REP ? 3 : 4));
      } else {
        EXPECT_EQ(result, FLT_ERR_WRITE);
        EXPECT_TRUE(after == before) << "length " << after.size() << " of " << before.size();
      }
    }
  }
  sigaction(SIGXFSZ, &old, nullptr);
#endif
}

}  // namespace
