// Icon files that lie (directories, masks, PNG pages, counts, truncation),
// loaded page by page and put through every page operation: a result code,
// nothing alive, and a file that is either a sound icon file afterwards or
// exactly what it was.
#include <gtest/gtest.h>

#include "IconFixtures.h"
#include "support/SaveHost.h"

namespace {

// Builds a sound two-page icon file, derives damaged variants from it by patching or cutting
// bytes, and runs each variant through loading, information, deleting and saving. Loading and
// information use stub PNG callbacks, so no real PNG data is needed. Operations that change the
// file go through ExpectSoundOrUnchanged, which accepts a valid file on success and demands the
// original bytes on failure. The tests end each round by checking that nothing is left alive, so
// bitmaps and streams must be released first.
const std::vector<uint8_t> kPngStart = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// An 8 x 8 1-bit classic page, its mask cut to maskBytes.
FixturePage ClassicPage(size_t maskBytes = 32) {
  // The height is 16 for 8 rows of image and 8 of mask. A row of 8 one-bit pixels is 1 byte padded
  // to 4, so image and mask take 32 bytes each and the whole page 40 + 8 + 64 = 112.
  ByteWriter image;
  image.U32(40).I32(8).I32(16).U16(1).U16(1).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
  image.U32(0).U32(0xFFFFFF).Fill(32, 0x5A).Fill(maskBytes, 0);
  FixturePage classic;
  classic.Width = 8;
  classic.Height = 8;
  classic.Data = image.Bytes;
  return classic;
}

// Page 1 classic, page 2 a PNG page.
std::vector<uint8_t> GoodIcon() {
  FixturePage png;
  png.Data = kPngStart;
  for (int i = 0; i < 60; ++i) png.Data.push_back(static_cast<uint8_t>(i));
  return MakeIconFile({ClassicPage(), png});
}

// Writes four bytes, low byte first, into its own copy. On a 16-bit field it also overwrites the
// two bytes that follow, and at + 4 must not pass the end.
std::vector<uint8_t> With(std::vector<uint8_t> bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t length) {
  bytes.resize(length);
  return bytes;
}

struct BadFile {
  const char* Name;
  std::vector<uint8_t> Bytes;
  // Inserting must succeed exactly when this is true, except for the empty file, which is handled
  // apart. Deleting must succeed when it is true and the file has two pages.
  bool PagesSound;  // page operations that touch every entry may succeed
};

std::vector<BadFile> BadFiles() {
  const std::vector<uint8_t> good = GoodIcon();
  // Offsets of the two directory entries: 6 bytes of file head, then 16 bytes each, so page 1
  // starts at 38. Within an entry the size is at 8 and the data offset at 12.
  const size_t e1 = 6, e2 = 22;
  std::vector<uint8_t> manyPages = good;
  // A directory of 65535 entries would need 6 + 65535 * 16 = 1048566 bytes.
  manyPages[4] = 0xFF, manyPages[5] = 0xFF;
  // Gives page 2 the size and offset of page 1, so both entries name the same bytes.
  std::vector<uint8_t> overlapping = With(With(good, e2 + 8, ReadU32(good, e1 + 8)), e2 + 12, 38);
  std::vector<uint8_t> badDepth = With(good, 38 + 14, 7);  // bit count 7 (16-bit field)
  badDepth[38 + 16] = 0;
  std::vector<uint8_t> hugeHeight = With(good, 38 + 8, 0x80000000u);
  // The cuts fall in different structures: 2 bytes end inside the file head, 13 inside the first
  // entry, and 53 inside the header of page 1, which starts at 38. For count 0 the four-byte patch
  // spills into the first entry, which the cut to 6 then removes.
  return {
      {"sound", good, true},
      {"offset past the end", With(good, e1 + 12, 0xFFFFFFF0u), false},
      {"size past the end", With(good, e1 + 8, 0x7FFFFFFFu), false},
      {"data inside the directory", With(good, e2 + 12, 10), false},
      {"65535 pages in a small file", manyPages, false},
      {"overlapping entries", overlapping, true},
      {"size smaller than the header", With(good, e1 + 8, 10), true},
      {"impossible bit count", badDepth, true},
      {"height INT32_MIN", hugeHeight, true},
      {"mask missing", MakeIconFile({ClassicPage(0)}), true},
      {"mask cut short", MakeIconFile({ClassicPage(10)}), true},
      {"PNG page claims 4 GiB", With(good, e2 + 8, 0xFFFFFFFFu), false},
      {"PNG page cut short", Cut(good, good.size() - 20), false},
      {"count 0", Cut(With(good, 4, 0), 6), true},
      {"0 bytes", {}, true},
      {"2 bytes", Cut(good, 2), false},
      {"13 bytes", Cut(good, 13), false},
      {"53 bytes", Cut(good, 53), false},
  };
}

// The volatile reads stay in the build although their values are unused. The result is 1 once the
// 16 x 16 bitmap exists and -99 otherwise.
int32_t FLT_CALL DecodeAnyPng(const uint8_t* png, ImageDescriptor* image, int32_t, uint32_t, int32_t,
                              uint32_t size, int32_t, FileInfoRecord*) {
  // Touch both ends, so ASan sees a size that lies.
  volatile uint8_t first = png[0], last = png[size - 1];
  (void)first;
  (void)last;
  return CoreCreateBitmap(image, IMAGE_DESCRIPTOR_SIZE, 1, 16, 16, 32, 0, nullptr, VIEW_TOP_LEFT,
                          0, 0) == 1
             ? 1
             : -99;
}

int32_t FLT_CALL DescribeAnyPng(const uint8_t*, FileInfoRecord* info, int32_t, uint32_t, int32_t, int32_t) {
  info->Width = 16;
  info->Height = 16;
  info->BitsPerPixel = 32;
  return 1;
}

TEST(IconBadInputs, LoadingEveryPage) {
  for (const BadFile& bad : BadFiles()) {
    for (int32_t page : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << bad.Name << ", page " << page);
      int32_t result;
      {
        // The inner scope destroys the setup before the check that nothing is alive.
        LoadSetup setup;
        PrepareLoad(setup, bad.Bytes, page);
        if (setup.Image.BitsPerPixel == 0) {  // undescribed: a target of the host's choosing
          setup.Image.Width = setup.Image.Height = 16;
          setup.Image.BitsPerPixel = 32;
          // 16 pixels of 4 bytes each.
          setup.Collector.RowBytes = 64;
        }
        setup.Request.PngLoadCallback = DecodeAnyPng;
        ImgResetCounts();
        result = fltLoad(&setup.Request);
        // The checks below match on the text of Name, so renaming a case in BadFiles silently
        // drops its check.
        const std::string name = bad.Name;
        if (name == "PNG page claims 4 GiB" && page == 2) {
          EXPECT_EQ(result, FLT_ERR_READ);
          EXPECT_EQ(ImgCallCount(IMG_OP_ALLOC), 0);  // nothing sized by the claim
        }
        if (name == "PNG page cut short" && page == 2) {
          EXPECT_EQ(result, FLT_ERR_READ);
        }
        // Holds for page 2 as well, although these files have only one page.
        if (name == "mask missing" || name == "mask cut short") {
          EXPECT_EQ(result, FLT_ERR_READ);
        }
        if (name == "sound") {
          EXPECT_EQ(result, FLT_SUCCESS);
        }
        if (setup.Image.HostStorage != nullptr) CoreFreeBitmap(&setup.Image);
      }
      EXPECT_TRUE(NothingAlive());
    }
  }
}

TEST(IconBadInputs, InformationOnEveryPage) {
  for (const BadFile& bad : BadFiles()) {
    SCOPED_TRACE(bad.Name);
    imgcore::File file = MemoryFile(bad.Bytes);
    // Both pages are asked for on the same stream, so the second request starts wherever the first
    // left it.
    CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_READ, 256);
    ASSERT_NE(stream, -1);
    for (int32_t page : {1, 2}) {
      FileInfoRecord info{};
      LoadOptions options{};
      options.PageNumber = page;
      InfoRequest request{stream, &info, &options, DescribeAnyPng};
      // The result is ignored on purpose of this loop: any code will do, as long as nothing stays
      // alive.
      fltInfo(&request);
    }
    CoreCloseStream(stream);
    EXPECT_TRUE(NothingAlive());
  }
}

void ExpectSoundOrUnchanged(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                            int32_t result, size_t wantCount) {
  if (result == FLT_SUCCESS) {
    EXPECT_TRUE(ValidIconFile(after, wantCount));
  } else {
    EXPECT_TRUE(after == before) << "result " << result;
  }
  EXPECT_TRUE(NothingAlive());
}

TEST(IconBadInputs, EveryPageOperation) {
  for (const BadFile& bad : BadFiles()) {
    // The count is the 16-bit field at offset 4, so a file shorter than 6 bytes has none.
    const uint32_t count = bad.Bytes.size() >= 6 ? ReadU16(bad.Bytes, 4) : 0;
    for (int32_t page : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << bad.Name << ", page " << page);
      imgcore::File file = MemoryFile(bad.Bytes);
      DeletePageRequest request{ImgHandle(&file), page};
      const int32_t result = fltDeletePage(&request);
      // The wanted count matters only on success. For count 0 it wraps to 4294967295, which none
      // of these files could hold.
      ExpectSoundOrUnchanged(bad.Bytes, file.Bytes(), result, count - 1);
      if (bad.PagesSound && count == 2) {
        EXPECT_EQ(result, FLT_SUCCESS);
      }
    }
    for (int32_t format : {FMT_ICO, FMT_ICO_PNG}) {
      for (uint32_t options : {SAVE_INSERT_PAGE, SAVE_REPLACE_PAGE}) {
        for (int32_t page : {1, -1}) {
          SCOPED_TRACE(::testing::Message() << bad.Name << ", format " << format << ", options "
                                            << options << ", page " << page);
          // The fake encoder is shared between saves, so each one starts from a fresh state.
          FakePng() = FakePngEncoder{};
          SaveHost host;
          host.DescribeSource(8, 8, 4);
          host.File = MemoryFile(bad.Bytes);
          host.Prepare(format, 4);
          host.Options.Flags = options;
          host.Options.PageNumber = page;
          host.Request.PngSaveCallback = FakePngSave;
          const int32_t result = fltSave(&host.Request);
          const bool insert = options == SAVE_INSERT_PAGE;
          // Replacing a page succeeds here too, with one page as the result, so the counts used
          // below would not fit.
          if (bad.Bytes.empty()) {  // no file to change: a new one
            EXPECT_EQ(result, FLT_SUCCESS);
            EXPECT_TRUE(ValidIconFile(host.Output(), 1));
            continue;
          }
          ExpectSoundOrUnchanged(bad.Bytes, host.Output(), result, insert ? count + 1 : count);
          if (insert) {
            // Only inserting has its result fixed for each file; replacing just has to leave a
            // sound or unchanged file.
            EXPECT_EQ(result == FLT_SUCCESS, bad.PagesSound) << result;
          }
        }
      }
    }
  }
}

}  // namespace
