// Saves that keep alpha (SAVE_KEEP_ALPHA): a 32-bit BMP with a BITMAPV5HEADER
// and an alpha mask; 32-bit classic icon and cursor images, new files and
// pages, whose AND mask comes from the alpha; and what a host that does not
// ask still gets.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/Bytes.h"
#include "support/SaveHost.h"
#include "support/TestHost.h"
#include "common/Layouts.h"

namespace {

// Counts calls to CountingMask. The tests that install it expect the count to end at 0, since with
// SAVE_KEEP_ALPHA the AND mask has to come from the alpha bytes.
int32_t gMakeMaskCalls = 0;
int32_t FLT_CALL CountingMask(ImageDescriptor*, ImageDescriptor*, int32_t) {
  ++gMakeMaskCalls;
  return -1;  // would fail the save, were it called
}

// The callbacks and the injected fault are process-wide state, so the fixture resets the callbacks
// both before and after each test. TearDown runs after the test body has returned and its local
// hosts are destroyed, which is why it can demand that nothing is alive.
class AlphaSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ImgRestoreDefaultCallbacks();
    gMakeMaskCalls = 0;
  }
  void TearDown() override {
    // The fault is cleared first, so that a test that ended early cannot leave it armed for the
    // next one.
    ImgClearFault();
    ImgRestoreDefaultCallbacks();
    EXPECT_TRUE(NothingAlive());
  }
};

// Rows of width 32-bit pixels, top row first: colours from the pattern, and
// alpha running through 0 (fully transparent), partial values and 255.
PixelRows AlphaPicture(int32_t width, int32_t height) {
  PixelRows rows;
  for (int32_t y = 0; y < height; ++y) {
    std::vector<uint8_t> row = PatternRow(width, 32, 40 + y);
    for (int32_t x = 0; x < width; ++x) {
      static const uint8_t kAlpha[] = {0, 255, 1, 128, 254, 0, 77};
      // Alpha is the fourth byte of a pixel. The start of the sequence moves by one per row: row 0
      // begins 0, 255, 1, 128 and row 1 begins 255, 1, 128, 254, so a file with its rows in the
      // wrong order does not match. The values 1 and 254 lie next to the extremes, which shows
      // that only an exact 0 sets a mask bit.
      row[4 * x + 3] = kAlpha[(x + y) % 7];
    }
    rows.push_back(row);
  }
  return rows;
}

// The AND mask the file should hold: bottom row first, set where alpha is 0.
std::vector<uint8_t> MaskFromAlpha(const PixelRows& topFirst, int32_t width) {
  const uint32_t rowBytes = StoredRowBytes(width, 1);
  std::vector<uint8_t> mask;
  // Testing k before decrementing it lets the unsigned index reach row 0 and stop there; an empty
  // picture gives an empty mask.
  for (size_t k = topFirst.size(); k-- > 0;) {
    // Starting from zeros keeps the bits past the last pixel and the padding bytes clear.
    std::vector<uint8_t> row(rowBytes, 0);
    // The leftmost pixel takes the highest bit. In row 0 of a 13-pixel picture alpha is 0 at x =
    // 0, 5, 7 and 12, which gives the bytes 0x85 and 0x08.
    for (int32_t x = 0; x < width; ++x)
      if (topFirst[k][4 * x + 3] == 0) row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
    mask.insert(mask.end(), row.begin(), row.end());
  }
  return mask;
}

// Joins the rows in the order a bottom-up file stores them. No padding is added, because rows of
// 4-byte pixels already end on a 4-byte boundary.
std::vector<uint8_t> BottomFirstPixels(const PixelRows& topFirst) {
  std::vector<uint8_t> out;
  for (size_t k = topFirst.size(); k-- > 0;) out.insert(out.end(), topFirst[k].begin(), topFirst[k].end());
  return out;
}

TEST_F(AlphaSaveTest, BmpGetsAV5HeaderWithAnAlphaMask) {
  const int32_t width = 5, height = 3;
  const PixelRows picture = AlphaPicture(width, height);
  // The same picture held top row first or bottom row first must give the same bytes, as the file
  // is bottom-up either way.
  for (int32_t view : {VIEW_TOP_LEFT, VIEW_BOTTOM_LEFT}) {
    SCOPED_TRACE(view);
    SaveHost host;
    ASSERT_TRUE(host.MakePicture(width, height, 32, view, picture));
    host.Prepare(FMT_BMP, 32);
    host.Options.Flags = SAVE_KEEP_ALPHA;
    // 96 pixels per inch are 3779.5 per metre, expected below as 3780. The vertical resolution is
    // not set here and is expected as 0.
    host.Source.XResolution = 96;
    ASSERT_EQ(fltSave(&host.Request), FLT_SUCCESS);
    const std::vector<uint8_t> file = host.Output();

    const uint32_t image = 4 * width * height;
    ByteWriter head;
    // 138 is the 14-byte file header plus the 124-byte info header, and so the offset of the
    // pixels. With 60 bytes of pixels the whole file takes 198.
    head.U8('B').U8('M').U32(138 + image).U16(0).U16(0).U32(138);
    head.U32(124).I32(width).I32(height).U16(1).U16(32).U32(BI_BITFIELDS).U32(image)
        .U32(3780).U32(0).U32(0).U32(0);
    // Read as a little-endian number, a pixel has blue in its lowest byte and alpha in its
    // highest, so 0xFF000000 selects the byte at 4x + 3.
    head.U32(0x00FF0000).U32(0x0000FF00).U32(0x000000FF).U32(0xFF000000).U32(LCS_SRGB);
    for (int i = 0; i < 9 + 3; ++i) head.U32(0);  // endpoints and gamma
    head.U32(LCS_GM_IMAGES).U32(0).U32(0).U32(0);
    // Checks the expected header itself: 14 + 40 + 20 + 48 + 16 bytes. A field left out here would
    // otherwise look like an error in the saver.
    ASSERT_EQ(head.Size(), 138u);
    ASSERT_EQ(file.size(), 138u + image);
    EXPECT_EQ(Slice(file, 0, 138), head.Bytes);
    EXPECT_EQ(Slice(file, 138, image), BottomFirstPixels(picture));
  }
}

TEST_F(AlphaSaveTest, WhatAHostThatDoesNotAskGets) {
  const PixelRows picture = AlphaPicture(4, 2);
  struct Case {
    const char* Name;
    int32_t Format, Depth;
    uint32_t Flags;
    int32_t Want;
    uint32_t HeaderSize;  // of the info header, 0 when nothing is written
  } cases[] = {
      {"32-bit BMP without the flag: the 40-byte header", FMT_BMP, 32, 0, FLT_SUCCESS, 40},
      {"24-bit BMP with the flag: nothing to keep", FMT_BMP, 24, SAVE_KEEP_ALPHA, FLT_SUCCESS, 40},
      {"32-bit icon without the flag: refused", FMT_ICO, 32, 0, FLT_ERR_BITS_PER_PIXEL, 0},
      {"32-bit cursor without the flag: refused", FMT_CUR, 32, 0, FLT_ERR_BITS_PER_PIXEL, 0},
      {"OS/2 2.x at 32 bits stays refused", FMT_OS2_2, 32, SAVE_KEEP_ALPHA, FLT_ERR_BITS_PER_PIXEL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SaveHost host;
    const int32_t depth = c.Depth;
    PixelRows rows = picture;
    // The 24-bit case needs rows of 3-byte pixels, so the shared 32-bit picture is replaced in the
    // local copy only.
    if (depth == 24)
      for (auto& row : rows) row = PatternRow(4, 24, 9);
    ASSERT_TRUE(host.MakePicture(4, 2, depth, VIEW_TOP_LEFT, rows));
    host.Prepare(c.Format, depth);
    host.Options.Flags = c.Flags;
    ASSERT_EQ(fltSave(&host.Request), c.Want);
    // A refused save has no header to look at, so the result code is the whole check.
    if (c.HeaderSize == 0) continue;
    const std::vector<uint8_t> file = host.Output();
    // 54 bytes are the file header and a 40-byte info header, enough for both reads below.
    ASSERT_GE(file.size(), 54u);
    EXPECT_EQ(GetU32(file.data() + 14), c.HeaderSize);
    // Offset 30 is the compression field, 16 bytes into the info header. BI_RGB there means that
    // no channel masks are stored.
    EXPECT_EQ(GetU32(file.data() + 30), BI_RGB);
  }
}

TEST_F(AlphaSaveTest, IconAndCursorImagesKeepAlphaAndMaskFromIt) {
  // Any call would both fail the save and raise the counter checked at the end.
  ImgSetMakeMaskCallback(CountingMask);
  // 255 wide: a mask row of 32 bytes with bits past the last pixel.
  struct Case { int32_t Format, Width, Height; } cases[] = {{FMT_ICO, 13, 6}, {FMT_CUR, 16, 16}, {FMT_ICO, 255, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Format << " " << c.Width);
    const PixelRows picture = AlphaPicture(c.Width, c.Height);
    SaveHost host;
    ASSERT_TRUE(host.MakePicture(c.Width, c.Height, 32, VIEW_BOTTOM_LEFT, picture));
    host.Prepare(c.Format, 32);
    host.Options.Flags = SAVE_KEEP_ALPHA;
    ASSERT_EQ(fltSave(&host.Request), FLT_SUCCESS);
    const std::vector<uint8_t> file = host.Output();

    // For the 255 x 2 icon the pixels take 2040 bytes and the mask 2 x 32 = 64. The directory
    // entry then states 40 + 2040 + 64 = 2144 bytes, and the file has 2166 with its 22 bytes of
    // directory.
    const uint32_t image = 4 * c.Width * c.Height;
    const std::vector<uint8_t> mask = MaskFromAlpha(picture, c.Width);
    ByteWriter head;
    head.U16(0).U16(c.Format == FMT_ICO ? 1 : 2).U16(1);
    // An icon's entry names planes and depth, where readers look for alpha;
    // a cursor's holds the hotspot there.
    const bool cursor = c.Format == FMT_CUR;
    // Width and height are single bytes in the entry, so 255 is the largest size they can state
    // directly. The image data starts at 22, after the 6-byte directory header and one 16-byte
    // entry.
    head.U8(static_cast<uint8_t>(c.Width)).U8(static_cast<uint8_t>(c.Height)).U8(0).U8(0)
        .U16(cursor ? 0 : 1).U16(cursor ? 0 : 32)
        .U32(40 + image + static_cast<uint32_t>(mask.size())).U32(22);
    // The info header states twice the height, because it counts the colour rows and the mask rows
    // together.
    head.U32(40).I32(c.Width).I32(2 * c.Height).U16(1).U16(32).U32(BI_RGB)
        .U32(image + static_cast<uint32_t>(mask.size())).U32(0).U32(0).U32(0).U32(0);
    ASSERT_EQ(file.size(), head.Size() + image + mask.size());
    EXPECT_EQ(Slice(file, 0, head.Size()), head.Bytes);
    EXPECT_EQ(Slice(file, head.Size(), image), BottomFirstPixels(picture));
    EXPECT_EQ(Slice(file, head.Size() + image, mask.size()), mask);
  }
  EXPECT_EQ(gMakeMaskCalls, 0);
}

TEST_F(AlphaSaveTest, PagesKeepAlphaInAnExistingIcon) {
  ImgSetMakeMaskCallback(CountingMask);
  const int32_t width = 9, height = 4;
  const PixelRows first = AlphaPicture(width, height);
  SaveHost one;
  ASSERT_TRUE(one.MakePicture(width, height, 32, VIEW_TOP_LEFT, first));
  one.Prepare(FMT_ICO, 32);
  one.Options.Flags = SAVE_KEEP_ALPHA;
  ASSERT_EQ(fltSave(&one.Request), FLT_SUCCESS);

  for (uint32_t operation : {SAVE_INSERT_PAGE, SAVE_REPLACE_PAGE}) {
    SCOPED_TRACE(operation);
    PixelRows second = AlphaPicture(width, height);
    // Reversing bytes rather than pixels mirrors the row and also swaps the channels: the alpha
    // byte now holds what was the first colour byte of the mirrored pixel. The new page thus
    // differs from the old one in both its pixels and its mask.
    for (auto& row : second) std::reverse(row.begin(), row.end());
    SaveHost page;
    // Each pass has to start from the one-page file, or the page counts below, 2 after an
    // insertion and 1 after a replacement, would not hold.
    page.File = one.File;
    ASSERT_TRUE(page.MakePicture(width, height, 32, VIEW_TOP_LEFT, second));
    page.Prepare(FMT_ICO, 32);
    page.Options.Flags = operation | SAVE_KEEP_ALPHA;
    page.Options.PageNumber = 1;
    ASSERT_EQ(fltSave(&page.Request), FLT_SUCCESS);
    const std::vector<uint8_t> file = page.Output();
    const uint16_t pages = GetU16(file.data() + 4);
    ASSERT_EQ(pages, operation == SAVE_INSERT_PAGE ? 2 : 1);
    // Page 1 is the new one: its image data is info header, rows, mask.
    const uint32_t offset = GetU32(file.data() + 6 + 12);
    const uint32_t image = 4 * width * height;
    const std::vector<uint8_t> mask = MaskFromAlpha(second, width);
    // The first directory entry begins at 6, with the data size 8 bytes into it and the data
    // offset at 12.
    EXPECT_EQ(GetU32(file.data() + 6 + 8), 40 + image + mask.size());
    EXPECT_EQ(GetU16(file.data() + 6 + 4), 1);   // planes
    EXPECT_EQ(GetU16(file.data() + 6 + 6), 32);  // depth
    EXPECT_EQ(GetU16(file.data() + offset + 14), 32);
    EXPECT_EQ(Slice(file, offset + 40, image), BottomFirstPixels(second));
    EXPECT_EQ(Slice(file, offset + 40 + image, mask.size()), mask);
  }
  // Without the flag a 32-bit page is refused and the file kept.
  SaveHost refused;
  refused.File = one.File;
  ASSERT_TRUE(refused.MakePicture(width, height, 32, VIEW_TOP_LEFT, first));
  refused.Prepare(FMT_ICO, 32);
  refused.Options.Flags = SAVE_INSERT_PAGE;
  EXPECT_EQ(fltSave(&refused.Request), FLT_ERR_BITS_PER_PIXEL);
  // The refusal must come before anything is written, so the file still equals the original byte
  // for byte.
  EXPECT_EQ(refused.Output(), one.Output());
  EXPECT_EQ(gMakeMaskCalls, 0);
}

TEST_F(AlphaSaveTest, ARowBufferTooShortForTheAlphaIsRefused) {
  SaveHost host;
  ASSERT_TRUE(host.MakePicture(8, 2, 32, VIEW_TOP_LEFT, AlphaPicture(8, 2)));
  // Eight 32-bit pixels need 32 bytes, but the converted image now claims rows of 8.
  host.OnConvert = [](SaveHost& h) { h.Converted.BytesPerLine = 8; };
  host.Prepare(FMT_ICO, 32);
  host.Options.Flags = SAVE_KEEP_ALPHA;
  EXPECT_EQ(fltSave(&host.Request), FLT_ERR_INVALID_PARAMETER);
  // The refusal comes after the conversion, so the release callback still has to run, exactly
  // once.
  EXPECT_EQ(host.ReleaseCalls, 1);
}

TEST_F(AlphaSaveTest, FailuresReleaseEverything) {
  for (int32_t format : {FMT_BMP, FMT_ICO}) {
    RunFaultLoop(
        [format]() -> int32_t {
          SaveHost host;
          // The injected fault may strike while the picture is being built. Returning an error
          // lets the check below treat that run like a failed save.
          if (!host.MakePicture(7, 3, 32, VIEW_TOP_LEFT, AlphaPicture(7, 3))) return FLT_ERR_NO_MEMORY;
          host.Prepare(format, 32);
          host.Options.Flags = SAVE_KEEP_ALPHA;
          return fltSave(&host.Request);
        },
        [](int32_t result, int64_t, bool faulted) {
          if (!faulted) {
            EXPECT_EQ(result, FLT_SUCCESS);
          } else {
            // The error code depends on which step failed, so any code but success is accepted.
            EXPECT_NE(result, FLT_SUCCESS);
          }
        });
  }
}

// Loaded back through the module: the rows as delivered, in file order,
// alpha and all.
TEST_F(AlphaSaveTest, LoadsBackThroughTheModule) {
  const int32_t width = 6, height = 3;
  const PixelRows picture = AlphaPicture(width, height);
  for (int32_t format : {FMT_BMP, FMT_ICO, FMT_CUR}) {
    SCOPED_TRACE(format);
    SaveHost host;
    ASSERT_TRUE(host.MakePicture(width, height, 32, VIEW_TOP_LEFT, picture));
    host.Prepare(format, 32);
    host.Options.Flags = SAVE_KEEP_ALPHA;
    ASSERT_EQ(fltSave(&host.Request), FLT_SUCCESS);
    // The source goes before the load, which works from the saved bytes alone.
    host.FreeSource();
    LoadSetup setup;
    PrepareLoad(setup, host.Output());
    ASSERT_EQ(fltLoad(&setup.Request), FLT_SUCCESS);
    EXPECT_EQ(setup.Info.BitsPerPixel, 32);
    ASSERT_EQ(setup.Collector.Rows.size(), static_cast<size_t>(height));
    for (int32_t k = 0; k < height; ++k) {
      std::vector<uint8_t> got = setup.Collector.Rows[k].Bytes;
      // Cuts the delivered row to its pixels before the comparison.
      got.resize(4 * width);
      // File row 0 is the bottom row, so with a height of 3 it is compared with picture[2].
      EXPECT_EQ(got, picture[height - 1 - k]) << "file row " << k;
    }
    // The load leaves its bitmap to the caller, and TearDown would count it as alive.
    CoreFreeBitmap(&setup.Image);
  }
}

}  // namespace
