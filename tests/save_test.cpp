// fltSave: validation, the RLE fallback, the host conversion protocol, row
// order, RLE size patches, icon directory, entry and mask bytes, and round
// trips through fltLoad at every format and depth.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/Bytes.h"
#include "support/SaveHost.h"
#include "support/TestHost.h"
#include "common/Layouts.h"
#include "common/Save.h"

namespace {

// An offset too near the end gives a marker value instead of reading out of bounds, so a file that
// is too short shows up as a failed comparison.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at) {
  return at + 4 <= bytes.size() ? GetU32(bytes.data() + at) : 0xDEADBEEF;
}

// The mask a test's MakeMaskCallback makes: storage row r holds MaskRowByte(r).
uint8_t (*gMaskRowByte)(int32_t row) = nullptr;
// Counts the calls of both mask callbacks below; SetUp puts it back to 0.
int32_t gMakeMaskCalls = 0;

// Creates a 1-bit mask with the source's size and view, then fills it row by row. It returns 1 on
// success and 0 if the bitmap cannot be created. gMaskRowByte starts null and SetUp does not set
// it, so a test must assign it before a save reaches this callback.
int32_t FLT_CALL PatternMask(ImageDescriptor* source, ImageDescriptor* mask, int32_t size) {
  ++gMakeMaskCalls;
  // Two colours of four bytes each: black for a clear bit, white for a set one.
  static const uint8_t kPalette[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  if (CoreCreateBitmap(mask, size, 1, source->Width, source->Height, 1, 0, kPalette,
                       source->ViewPerspective, 0, 0) != 1)
    return 0;
  for (int32_t r = 0; r < source->Height; ++r) {
    // The row spans BytesPerLine, so the padding bytes carry the pattern too and tests can compare
    // whole stored rows.
    std::vector<uint8_t> row(static_cast<size_t>(mask->BytesPerLine), gMaskRowByte(r));
    CorePutRow(mask, row.data(), r, static_cast<uint32_t>(row.size()));
  }
  return 1;
}

// Reports failure without touching the mask, which leaves the save nothing to write as its AND
// rows.
int32_t FLT_CALL FailingMask(ImageDescriptor*, ImageDescriptor*, int32_t) {
  ++gMakeMaskCalls;
  return 0;
}

int32_t gPngSaveCalls = 0;
int32_t FLT_CALL PngSaveStub(FltGlobalHandle*, ImageDescriptor*, int32_t, int32_t, int32_t,
                             uint32_t*, int32_t) {
  // fltSave hands this result back unchanged, so a test that sees -77 knows the request went to
  // the PNG icon save.
  ++gPngSaveCalls;
  return -77;
}

// The callbacks, the armed fault and the counters are global, so the fixture resets them around
// each test to keep one test from changing the next.
class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ImgRestoreDefaultCallbacks();
    gMakeMaskCalls = 0;
    gPngSaveCalls = 0;
  }
  void TearDown() override {
    ImgClearFault();
    ImgRestoreDefaultCallbacks();
    // The hosts are locals of the test body and are already destroyed here, so anything still
    // alive was leaked.
    EXPECT_TRUE(NothingAlive());
  }
};

// ---------------------------------------------------------------- validation

struct ValidationCase {
  // Depth is used both for the source and for the requested output.
  int32_t Format, Depth, Width, Height;
  int32_t Want;         // FLT_SUCCESS, an error, or -77 (routed to the PNG icon save)
  int32_t WantFormat;   // SaveRequest.Format afterwards
};

TEST_F(SaveTest, ValidatesFormatDepthAndSize) {
  // The value of png must match what PngSaveStub returns.
  const int32_t ok = FLT_SUCCESS, png = -77;
  // The size limits follow from 32-bit and 16-bit fields. At 32 bits, 32768 x 32769 needs 131072 *
  // 32769 = 4,295,098,368 bytes, just over 2^32. An RLE8 picture of 50000 x 50000 is only 2.5
  // billion bytes raw, but at up to 2 bytes a pixel it could reach 5 billion. A side of 65536 is
  // one more than 16 bits hold.
  const std::vector<ValidationCase> cases = {
      {FMT_BMP, 1, 3, 2, ok, FMT_BMP},
      {FMT_BMP, 4, 3, 2, ok, FMT_BMP},
      {FMT_BMP, 8, 3, 2, ok, FMT_BMP},
      {FMT_BMP, 16, 3, 2, ok, FMT_BMP},
      {FMT_BMP, 24, 3, 2, ok, FMT_BMP},
      {FMT_BMP, 32, 3, 2, ok, FMT_BMP},
      {FMT_BMP, 2, 3, 2, FLT_ERR_BITS_PER_PIXEL, FMT_BMP},
      {FMT_BMP, 0, 3, 2, FLT_ERR_BITS_PER_PIXEL, FMT_BMP},
      {FMT_BMP, 64, 3, 2, FLT_ERR_BITS_PER_PIXEL, FMT_BMP},
      // RLE at 4 and 8 bits; 1 and 24 bits fall back to an uncompressed BMP.
      {FMT_BMP_RLE, 4, 3, 2, ok, FMT_BMP_RLE},
      {FMT_BMP_RLE, 8, 3, 2, ok, FMT_BMP_RLE},
      {FMT_BMP_RLE, 1, 3, 2, ok, FMT_BMP},
      {FMT_BMP_RLE, 24, 3, 2, ok, FMT_BMP},
      // Validation runs on the requested code, before the fallback.
      {FMT_BMP_RLE, 16, 3, 2, FLT_ERR_BITS_PER_PIXEL, FMT_BMP_RLE},
      {FMT_BMP_RLE, 32, 3, 2, FLT_ERR_BITS_PER_PIXEL, FMT_BMP_RLE},
      {FMT_OS2, 24, 3, 2, ok, FMT_OS2},
      {FMT_OS2, 16, 3, 2, FLT_ERR_BITS_PER_PIXEL, FMT_OS2},
      {FMT_OS2, 32, 3, 2, FLT_ERR_BITS_PER_PIXEL, FMT_OS2},
      {FMT_OS2_2, 24, 3, 2, ok, FMT_OS2_2},
      {FMT_OS2_2, 16, 3, 2, FLT_ERR_BITS_PER_PIXEL, FMT_OS2_2},
      {FMT_OS2_2, 32, 3, 2, FLT_ERR_BITS_PER_PIXEL, FMT_OS2_2},
      {12345, 8, 3, 2, ok, 12345},  // unknown codes write OS/2 2.x
      {12345, 32, 3, 2, FLT_ERR_BITS_PER_PIXEL, 12345},
      {FMT_ICO, 8, 255, 255, ok, FMT_ICO},
      {FMT_ICO, 24, 3, 2, ok, FMT_ICO},
      {FMT_ICO, 8, 256, 1, FLT_ERR_ICON_SIZE, FMT_ICO},
      {FMT_ICO, 8, 1, 256, FLT_ERR_ICON_SIZE, FMT_ICO},
      {FMT_ICO, 16, 3, 2, FLT_ERR_BITS_PER_PIXEL, FMT_ICO},
      {FMT_ICO, 32, 300, 300, FLT_ERR_BITS_PER_PIXEL, FMT_ICO},  // depth is tested first
      {FMT_CUR, 4, 255, 255, ok, FMT_CUR},
      {FMT_CUR, 4, 256, 256, FLT_ERR_ICON_SIZE, FMT_CUR},
      {FMT_CUR, 32, 3, 2, FLT_ERR_BITS_PER_PIXEL, FMT_CUR},
      // PNG icons take 256 and 32 bits, and go to the PNG icon save.
      {FMT_ICO_PNG, 32, 256, 256, png, FMT_ICO_PNG},
      {FMT_ICO_PNG, 8, 16, 16, png, FMT_ICO_PNG},
      {FMT_ICO_PNG, 32, 257, 1, FLT_ERR_ICON_SIZE, FMT_ICO_PNG},
      {FMT_ICO_PNG, 16, 16, 16, FLT_ERR_BITS_PER_PIXEL, FMT_ICO_PNG},
      // Negative sizes describe no picture; width is tested before height.
      {FMT_BMP, 8, -1, 2, FLT_ERR_INVALID_PARAMETER, FMT_BMP},
      {FMT_BMP, 8, 3, INT32_MIN, FLT_ERR_INVALID_PARAMETER, FMT_BMP},
      {FMT_ICO, 8, 3, -2, FLT_ERR_INVALID_PARAMETER, FMT_ICO},
      {FMT_ICO, 8, 300, -2, FLT_ERR_ICON_SIZE, FMT_ICO},
      {FMT_BMP, 2, -1, -1, FLT_ERR_BITS_PER_PIXEL, FMT_BMP},
      // Sizes that do not fit their header fields are refused, not wrapped.
      {FMT_BMP, 32, 32768, 32769, FLT_ERR_ICON_SIZE, FMT_BMP},
      {FMT_BMP_RLE, 8, 50000, 50000, FLT_ERR_ICON_SIZE, FMT_BMP_RLE},
      {FMT_OS2, 8, 65536, 1, FLT_ERR_ICON_SIZE, FMT_OS2},
      {FMT_OS2, 8, 1, 65536, FLT_ERR_ICON_SIZE, FMT_OS2},
  };
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << c.Format << " depth " << c.Depth << " "
                                      << c.Width << " x " << c.Height);
    // Each case needs a fresh host, because fltSave may rewrite Request.Format and leaves it
    // rewritten.
    SaveHost host;
    host.DescribeSource(c.Width, c.Height, c.Depth);
    host.Prepare(c.Format, c.Depth);
    host.Request.PngSaveCallback = PngSaveStub;
    gPngSaveCalls = 0;
    EXPECT_EQ(fltSave(&host.Request), c.Want);
    EXPECT_EQ(host.Request.Format, c.WantFormat);
    EXPECT_EQ(gPngSaveCalls, c.Want == png ? 1 : 0);
    if (c.Want == ok) {
      EXPECT_EQ(host.ConvertCalls, 1);
      EXPECT_EQ(host.ReleaseCalls, 1);
      EXPECT_TRUE(host.File.Exists());
    } else {
      // Refused before the host was asked to convert anything.
      EXPECT_EQ(host.ConvertCalls, 0);
      EXPECT_EQ(host.ReleaseCalls, 0);
      // For a PNG icon the file is the business of the PNG callback, so its absence is only
      // checked for refusals.
      if (c.Want != png) {
        EXPECT_FALSE(host.File.Exists());
      }
    }
    EXPECT_FALSE(host.BadArguments);
  }
}

// Follows the flags through one save. At depth 24 the caller's 0x100 reaches ConvertCallback with
// SAVE_DEEP_PIXELS added; the callback adds 0x40000, and the sum must be what the request keeps
// and what the row callback receives.
TEST_F(SaveTest, DeepPixelsFlagAndTheFlagsValueOfTheHost) {
  for (int32_t depth : {1, 8, 16, 24, 32}) {
    SaveHost host;
    host.DescribeSource(3, 2, depth);
    host.FlagsSetByConvert = 0x40000;
    host.Prepare(FMT_BMP, depth);
    host.Request.Flags = 0x100;
    ASSERT_EQ(fltSave(&host.Request), FLT_SUCCESS);
    // The flag belongs to depths above 8, so 1 and 8 must arrive without it.
    const uint32_t deep = depth > 8 ? uint32_t{SAVE_DEEP_PIXELS} : 0u;
    EXPECT_EQ(host.ConvertFlagsIn, 0x100u | deep) << depth;
    // What ConvertCallback leaves goes back into the request and to every row.
    EXPECT_EQ(host.Request.Flags, 0x40100u | deep) << depth;
    // Two rows of picture, fetched one at a time, give two entries.
    ASSERT_EQ(host.RowFlags.size(), 2u);
    EXPECT_EQ(host.RowFlags[0], 0x40100u | deep);
    EXPECT_EQ(host.ConvertDepth, depth);
    EXPECT_EQ(host.ConvertArg6, 1);
  }
}

// fltSave edits the request in place and does not undo it on failure. RLE at 24 bits has already
// become FMT_BMP by the time either callback fails.
TEST_F(SaveTest, FormatAndFlagsChangesStayAfterAFailure) {
  SaveHost host;
  host.DescribeSource(3, 2, 24);
  host.FlagsSetByConvert = 0x40000;
  // The first row fetch fails, so conversion has succeeded and its flags are in the request.
  host.FailRowsCall = 1;
  host.RowsResult = -3;
  EXPECT_EQ(host.Save(FMT_BMP_RLE, 24), -3);
  EXPECT_EQ(host.Request.Format, FMT_BMP);
  EXPECT_EQ(host.Request.Flags, SAVE_DEEP_PIXELS | 0x40000u);

  SaveHost failing;
  failing.DescribeSource(3, 2, 24);
  failing.FlagsSetByConvert = 0x40000;
  // Here the conversion itself fails. Its 0 is returned as the result, yet the flags it set must
  // still be copied back.
  failing.ConvertResult = 0;
  EXPECT_EQ(failing.Save(FMT_BMP_RLE, 24), 0);
  EXPECT_EQ(failing.Request.Format, FMT_BMP);
  EXPECT_EQ(failing.Request.Flags, SAVE_DEEP_PIXELS | 0x40000u);
}

// ---------------------------------------------------------------- protocol

TEST_F(SaveTest, ConvertResultsAndReleaseOnce) {
  struct Case { int32_t ConvertResult; int32_t Want; };
  // Any of the positive results tried counts as success, not just 1. Zero and negative results end
  // the save and come back unchanged, even a number such as -12345 that the save does not define.
  for (const Case c : {Case{2, FLT_SUCCESS}, Case{5, FLT_SUCCESS}, Case{0, 0}, Case{-3, -3},
                       Case{-12345, -12345}}) {
    SaveHost host;
    host.DescribeSource(3, 2, 8);
    host.ConvertResult = c.ConvertResult;
    EXPECT_EQ(host.Save(FMT_BMP, 8), c.Want) << c.ConvertResult;
    EXPECT_EQ(host.ConvertCalls, 1);
    // The release is owed even when the conversion failed, so a host can free whatever it had
    // prepared up to then.
    EXPECT_EQ(host.ReleaseCalls, 1);
    EXPECT_FALSE(host.ReleasedBeforeConvert);
    // Height is 2, so a good save fetches two rows and a failed conversion none.
    EXPECT_EQ(host.GetRowsCalls, c.Want == FLT_SUCCESS ? 2 : 0);
    // A failed conversion opens no file.
    EXPECT_EQ(host.File.Exists(), c.Want == FLT_SUCCESS);
  }
}

// The row callback is judged more strictly than ConvertCallback: 2 is success there but ends the
// save here, and fltSave returns that same 2.
TEST_F(SaveTest, GetRowsResultOtherThanOneEndsTheSave) {
  for (int32_t rowsResult : {2, 0, -7}) {
    SaveHost host;
    host.DescribeSource(3, 4, 8);
    // The second of four rows fails, so a count of exactly 2 proves that no further row was asked
    // for.
    host.FailRowsCall = 2;
    host.RowsResult = rowsResult;
    EXPECT_EQ(host.Save(FMT_ICO, 8), rowsResult);
    EXPECT_EQ(host.GetRowsCalls, 2);
    EXPECT_EQ(host.ReleaseCalls, 1);
  }
}

// Every exit after ConvertCallback releases the conversion exactly once.
TEST_F(SaveTest, ReleaseExactlyOnceOnEveryFailurePath) {
  // Nth picks which call of kind Op fails, counted from the moment the fault is armed.
  struct Case {
    const char* Name;
    int32_t Format, Depth;
    ImgOp Op;
    int64_t Nth;
    int32_t Want;
  };
  // The write numbers follow the order of the file: an 8-bit BMP writes two headers, then the
  // palette, then rows, so write 4 is the first row or RLE code. A 24-bit icon has no palette;
  // three header writes and three picture rows come first, which makes write 7 the first mask row.
  const std::vector<Case> cases = {
      {"open", FMT_BMP, 8, IMG_OP_OPEN, 1, FLT_ERR_CREATE},
      {"file header", FMT_BMP, 8, IMG_OP_WRITE, 1, FLT_ERR_WRITE},
      {"palette", FMT_BMP, 8, IMG_OP_WRITE, 3, FLT_ERR_WRITE},
      {"first row", FMT_BMP, 8, IMG_OP_WRITE, 4, FLT_ERR_WRITE},
      {"rle code", FMT_BMP_RLE, 8, IMG_OP_WRITE, 4, FLT_ERR_WRITE},
      {"mask bitmap", FMT_ICO, 8, IMG_OP_BITMAP, 1, FLT_ERR_NO_MEMORY},
      {"mask allocation", FMT_CUR, 8, IMG_OP_ALLOC, 1, FLT_ERR_NO_MEMORY},
      {"mask row write", FMT_ICO, 24, IMG_OP_WRITE, 3 + 3 + 1, FLT_ERR_WRITE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SaveHost host;
    ASSERT_TRUE(host.MakeSource(5, 3, c.Depth, VIEW_TOP_LEFT,
                                {PatternRow(5, c.Depth, 1), PatternRow(5, c.Depth, 2),
                                 PatternRow(5, c.Depth, 3)},
                                DistinctPalette(c.Depth <= 8 ? 1 << c.Depth : 0)));
    // Without a host callback the save builds the plain mask itself, which is what brings the
    // bitmap and allocation faults into play.
    ImgSetMakeMaskCallback(nullptr);
    host.Prepare(c.Format, c.Depth);
    // Armed last, so that building the source does not use up the count.
    ImgSetFault(c.Op, c.Nth, -1);
    EXPECT_EQ(fltSave(&host.Request), c.Want);
    EXPECT_TRUE(ImgFaultFired());
    ImgClearFault();
    EXPECT_EQ(host.ConvertCalls, 1);
    EXPECT_EQ(host.ReleaseCalls, 1);
    // The source bitmap belongs to the test and would otherwise be counted as alive.
    host.FreeSource();
    EXPECT_TRUE(NothingAlive());
  }
}

// ---------------------------------------------------------------- row order

TEST_F(SaveTest, BottomRowOfThePictureIsWrittenFirst) {
  // Four pixels at 8 bits fill a 4-byte row with no padding, so file rows can be compared with
  // picture rows directly.
  const int32_t width = 4, height = 4;
  PixelRows picture;
  for (int32_t y = 0; y < height; ++y) picture.push_back(PatternRow(width, 8, 10 + y));
  std::vector<uint8_t> files[2];
  int index = 0;
  // A top-left source keeps the top row in storage row 0 and must be read from row 3 down to 0. A
  // bottom-left source already starts with the bottom row and is read upwards.
  for (int32_t view : {VIEW_TOP_LEFT, VIEW_BOTTOM_LEFT}) {
    SaveHost host;
    ASSERT_TRUE(host.MakePicture(width, height, 8, view, picture, DistinctPalette(256)));
    ASSERT_EQ(host.Save(FMT_BMP, 8), FLT_SUCCESS);
    if (view == VIEW_TOP_LEFT)
      EXPECT_EQ(host.RowsAsked, (std::vector<int32_t>{3, 2, 1, 0}));
    else
      EXPECT_EQ(host.RowsAsked, (std::vector<int32_t>{0, 1, 2, 3}));
    files[index++] = host.Output();
  }
  // The same picture gives the same file, whichever way the source runs.
  EXPECT_EQ(files[0], files[1]);
  // Pixels start after 54 bytes of headers and 256 palette entries of 4 bytes.
  const size_t data = 54 + 1024;
  for (int32_t k = 0; k < height; ++k)
    EXPECT_EQ(Slice(files[0], data + 4 * k, 4), picture[height - 1 - k]) << "file row " << k;
}

// ---------------------------------------------------------------- RLE files

TEST_F(SaveTest, RlePatchesHoldTheRealSizes) {
  for (int32_t depth : {4, 8}) {
    SaveHost host;
    // An odd width makes the 4-bit rows end in half a byte.
    PixelRows rows;
    for (int32_t y = 0; y < 6; ++y) rows.push_back(PatternRow(21, depth, y));
    ASSERT_TRUE(host.MakeSource(21, 6, depth, VIEW_BOTTOM_LEFT, rows,
                                DistinctPalette(1 << depth)));
    ASSERT_EQ(host.Save(FMT_BMP_RLE, depth), FLT_SUCCESS);
    const std::vector<uint8_t>& file = host.Output();
    // That is 54 + 64 = 118 at 4 bits and 54 + 1024 = 1078 at 8 bits.
    const uint32_t dataOffset = 54 + 4 * (1u << depth);
    // In a BMP the file size is at offset 2, the pixel offset at 10, the compression at 30 and the
    // image size at 34. Both sizes are known only once all the codes are written.
    EXPECT_EQ(U32At(file, 2), file.size());
    EXPECT_EQ(U32At(file, 34), file.size() - dataOffset);
    EXPECT_EQ(U32At(file, 10), dataOffset);
    EXPECT_EQ(U32At(file, 30), depth == 8 ? BI_RLE8 : BI_RLE4);
    // The last row's end of line (0, 0) is followed by the end of bitmap (0, 1).
    EXPECT_EQ(Slice(file, file.size() - 4, 4), (std::vector<uint8_t>{0, 0, 0, 1}));
  }
}

// A picture without rows is still converted, released and saved; the row callback is simply not
// called.
TEST_F(SaveTest, HeightZeroWritesOnlyTheHeaders) {
  {
    SaveHost host;
    host.DescribeSource(5, 0, 8);
    ASSERT_EQ(host.Save(FMT_BMP, 8), FLT_SUCCESS);
    EXPECT_EQ(host.Output().size(), 54u + 1024);
    EXPECT_EQ(U32At(host.Output(), 2), 54u + 1024);
    EXPECT_EQ(host.GetRowsCalls, 0);
    EXPECT_EQ(host.ReleaseCalls, 1);
  }
  {
    SaveHost host;
    host.DescribeSource(5, 0, 8);
    ASSERT_EQ(host.Save(FMT_BMP_RLE, 8), FLT_SUCCESS);
    const std::vector<uint8_t>& file = host.Output();
    ASSERT_EQ(file.size(), 54u + 1024 + 2);
    // With no rows there is no end of line either, just the end of bitmap, so the file is 1078 + 2
    // = 1080 bytes and the image size is 2.
    EXPECT_EQ(Slice(file, 1078, 2), (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(U32At(file, 2), 1080u);
    EXPECT_EQ(U32At(file, 34), 2u);
  }
}

// A size patch that cannot be written is a failed save, not a success with
// the provisional sizes left in the file.
TEST_F(SaveTest, FailedRlePatchIsAWriteError) {
  // A clean save first counts the calls, so the faults below can be aimed from the end: the last
  // two writes are the size patches. Every later host must describe the same picture or the
  // numbers no longer fit.
  SaveHost clean;
  clean.DescribeSource(7, 3, 8);
  ImgResetCounts();
  ASSERT_EQ(clean.Save(FMT_BMP_RLE, 8), FLT_SUCCESS);
  const int64_t writes = ImgCallCount(IMG_OP_WRITE);
  const int64_t seeks = ImgCallCount(IMG_OP_SEEK);
  ASSERT_EQ(seeks, 4);  // the end position, offset 2, offset 34, the final commit

  struct Case { ImgOp Op; int64_t Nth; };
  // Seeks 1 to 3 belong to the patching. The fourth, the final commit, has its own test below.
  for (const Case c : {Case{IMG_OP_SEEK, 1}, Case{IMG_OP_SEEK, 2}, Case{IMG_OP_SEEK, 3},
                       Case{IMG_OP_WRITE, writes - 1}, Case{IMG_OP_WRITE, writes}}) {
    for (int32_t shortBy : {-1, 1}) {
      SaveHost host;
      host.DescribeSource(7, 3, 8);
      host.Prepare(FMT_BMP_RLE, 8);
      ImgSetFault(c.Op, c.Nth, shortBy);
      EXPECT_EQ(fltSave(&host.Request), FLT_ERR_WRITE) << "op " << c.Op << " call " << c.Nth;
      EXPECT_TRUE(ImgFaultFired());
      ImgClearFault();
      EXPECT_EQ(host.ReleaseCalls, 1);
    }
  }
}

// The last bytes of a save wait in the core's buffer until the stream is
// closed, and the close cannot report that they did not land: the save
// makes sure of them first.
TEST_F(SaveTest, FailedFinalCommitIsAWriteError) {
  // The icon and cursor cases then use the filter's own plain mask and need no callback from the
  // test.
  ImgSetMakeMaskCallback(nullptr);
  struct Case { const char* Name; int32_t Format, Depth; };
  const Case cases[] = {{"bmp 8", FMT_BMP, 8},   {"bmp 24", FMT_BMP, 24}, {"rle 8", FMT_BMP_RLE, 8},
                        {"rle 4", FMT_BMP_RLE, 4}, {"os2", FMT_OS2, 4},    {"os2 2", FMT_OS2_2, 1},
                        {"ico", FMT_ICO, 4},     {"cur", FMT_CUR, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      SaveHost clean;
      clean.DescribeSource(7, 3, c.Depth);
      ImgResetCounts();
      ASSERT_EQ(clean.Save(c.Format, c.Depth), FLT_SUCCESS);
      // Taken from a clean save because the number differs by format: an RLE save seeks for its
      // patches before the commit, the others do not.
      const int64_t seeks = ImgCallCount(IMG_OP_SEEK);  // the commit is the last
      ASSERT_GE(seeks, 1);
      SaveHost host;
      host.DescribeSource(7, 3, c.Depth);
      host.Prepare(c.Format, c.Depth);
      ImgSetFault(IMG_OP_SEEK, seeks, -1);
      EXPECT_EQ(fltSave(&host.Request), FLT_ERR_WRITE);
      EXPECT_TRUE(ImgFaultFired());
      ImgClearFault();
      EXPECT_EQ(host.ConvertCalls, 1);
      EXPECT_EQ(host.ReleaseCalls, 1);
    }
    // Checked outside the block, after both hosts are gone.
    EXPECT_TRUE(NothingAlive());
  }
}

// A disk that fills up: a small file stays whole in the core's buffer, so
// nothing fails before the end.
TEST_F(SaveTest, FullDiskIsAWriteErrorEvenWhenOnlyTheCloseWouldWrite) {
#ifdef _WIN32
  GTEST_SKIP() << "no /dev/full";
#else
  if (FullDevicePath() == nullptr) GTEST_SKIP() << "no /dev/full device";
  // Tries to open the device once up front, so a machine that forbids it skips the test instead of
  // failing it.
  imgcore::File probe = imgcore::File::Disk(FullDevicePath());
  CoreStream stream = CoreOpenStream(ImgHandle(&probe), STREAM_CREATE, 128);
  if (stream == -1) GTEST_SKIP() << "/dev/full cannot be opened";
  CoreCloseStream(stream);
  ImgSetMakeMaskCallback(nullptr);
  struct Case { int32_t Format, Depth; };
  // The pictures are tiny on purpose. The 8-bit BMP is the largest uncompressed one, at 54 + 1024
  // + 4 * 8 = 1110 bytes.
  for (const Case c : {Case{FMT_BMP, 8}, Case{FMT_BMP, 32}, Case{FMT_OS2_2, 4}, Case{FMT_BMP_RLE, 8},
                       Case{FMT_ICO, 4}, Case{FMT_CUR, 1}}) {
    SCOPED_TRACE(::testing::Message() << "format " << c.Format << " depth " << c.Depth);
    {
      SaveHost host;
      host.DescribeSource(6, 4, c.Depth);
      // Swaps the host's memory file for the device before Save opens it.
      host.File = probe;
      EXPECT_EQ(host.Save(c.Format, c.Depth), FLT_ERR_WRITE);
      EXPECT_EQ(host.ReleaseCalls, 1);
    }
    EXPECT_TRUE(NothingAlive());
  }
#endif
}

// ---------------------------------------------------------------- icons

TEST_F(SaveTest, IconDirectoryEntryAndPlainMask) {
  ImgSetMakeMaskCallback(nullptr);
  struct Case { int32_t Format, Width, Height, Depth; };
  for (const Case c : {Case{FMT_ICO, 16, 16, 4}, Case{FMT_CUR, 16, 16, 4},
                       Case{FMT_ICO, 255, 1, 24}, Case{FMT_ICO, 32, 32, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.Format << " " << c.Width << "x" << c.Height);
    SaveHost host;
    PixelRows rows;
    for (int32_t y = 0; y < c.Height; ++y) rows.push_back(PatternRow(c.Width, c.Depth, y));
    // Number of palette entries, 0 for 24 bits, where the colours are in the pixels.
    const uint32_t n = c.Depth <= 8 ? 1u << c.Depth : 0;
    ASSERT_TRUE(host.MakeSource(c.Width, c.Height, c.Depth, VIEW_TOP_LEFT, rows,
                                DistinctPalette(static_cast<int32_t>(n))));
    ASSERT_EQ(host.Save(c.Format, c.Depth), FLT_SUCCESS);
    const std::vector<uint8_t>& file = host.Output();

    // For the 16 x 16 icon at 4 bits, the image takes 8 * 16 = 128 bytes and the mask 4 * 16 = 64.
    // With 22 bytes of directory and entry, a 40-byte header and a 64-byte palette the file has
    // 318 bytes.
    const uint32_t image = StoredRowBytes(c.Width, c.Depth) * c.Height;
    const uint32_t maskRow = StoredRowBytes(c.Width, 1);
    const uint32_t mask = maskRow * c.Height;
    ByteWriter head;
    // The directory: a reserved word, type 1 for an icon or 2 for a cursor, and one image. The
    // entry after it gives the size of everything from the 40-byte header on, and 22 as the offset
    // where that begins.
    head.U16(0).U16(c.Format == FMT_ICO ? 1 : 2).U16(1);
    head.U8(c.Width).U8(c.Height).U8(n < 256 ? n : 0).U8(0).U16(0).U16(0)
        .U32(40 + 4 * n + image + mask).U32(22);
    // The height is doubled because an icon's header covers the colour rows and the mask rows
    // below them.
    head.U32(40).I32(c.Width).I32(2 * c.Height).U16(1).U16(c.Depth).U32(0).U32(image + mask)
        .U32(0).U32(0).U32(0).U32(0);
    ASSERT_EQ(file.size(), 22 + 40 + 4 * n + image + mask);
    EXPECT_EQ(Slice(file, 0, head.Size()), head.Bytes);
    // The plain mask draws every pixel: all AND bytes are zero.
    EXPECT_EQ(Slice(file, file.size() - mask, mask), std::vector<uint8_t>(mask, 0));
    // Mask rows are padded to 32 bits: 255 pixels need 32 bytes, while both 16 and 32 pixels need
    // 4.
    EXPECT_EQ(maskRow, c.Width == 255 ? 32u : c.Width == 32 ? 4u : 4u);
  }
}

TEST_F(SaveTest, HostMaskRowsAreInvertedInRowOrder) {
  ImgSetMakeMaskCallback(PatternMask);
  for (int32_t view : {VIEW_TOP_LEFT, VIEW_BOTTOM_LEFT}) {
    // Storage row r of the mask holds 0x10 + r; the file holds its complement,
    // bottom row of the picture first.
    gMaskRowByte = [](int32_t r) { return static_cast<uint8_t>(0x10 + r); };
    SaveHost host;
    // 40 mask pixels fill 5 bytes, padded to 8 in the file.
    host.DescribeSource(40, 3, 8, view);
    ASSERT_EQ(host.Save(FMT_ICO, 8), FLT_SUCCESS);
    const std::vector<uint8_t>& file = host.Output();
    // The mask is the last part of the file, three rows of 8 bytes.
    const size_t maskStart = file.size() - 3 * 8;
    for (int32_t k = 0; k < 3; ++k) {
      // For a bottom-left source, storage row 0 is the bottom of the picture and is written first;
      // for a top-left one the order is reversed.
      const int32_t storageRow = view == VIEW_BOTTOM_LEFT ? k : 2 - k;
      // Storage row 0 holds 0x10 and is written as 0xEF, padding bytes included.
      EXPECT_EQ(Slice(file, maskStart + 8 * k, 8),
                std::vector<uint8_t>(8, static_cast<uint8_t>(~(0x10 + storageRow))))
          << "mask row " << k;
    }
  }
  // A mask whose rows hold only clear bits: the whole icon transparent.
  gMaskRowByte = [](int32_t) { return uint8_t{0}; };
  SaveHost host;
  host.DescribeSource(16, 16, 4);
  ASSERT_EQ(host.Save(FMT_CUR, 4), FLT_SUCCESS);
  // 16 mask rows of 4 bytes each make the last 64 bytes.
  EXPECT_EQ(Slice(host.Output(), host.Output().size() - 64, 64), std::vector<uint8_t>(64, 0xFF));
  // One call for each save: two views of the icon and the cursor.
  EXPECT_EQ(gMakeMaskCalls, 3);
}

// A callback that fails is not the same as no callback: the save must give up instead of falling
// back to its own plain mask.
TEST_F(SaveTest, FailingMakeMaskIsNoMemoryWithoutAPlainMask) {
  ImgSetMakeMaskCallback(FailingMask);
  SaveHost host;
  host.DescribeSource(16, 16, 8);
  host.Prepare(FMT_ICO, 8);
  // Reset just before the save, so the bitmap count below covers nothing else.
  ImgResetCounts();
  EXPECT_EQ(fltSave(&host.Request), FLT_ERR_NO_MEMORY);
  EXPECT_EQ(gMakeMaskCalls, 1);
  EXPECT_EQ(ImgCallCount(IMG_OP_BITMAP), 0);  // no CoreCreateBitmap for a plain mask
  // The mask is made before the file is created, so a failure there leaves no file behind.
  EXPECT_FALSE(host.File.Exists());
  EXPECT_EQ(host.ReleaseCalls, 1);
}

TEST_F(SaveTest, PageOperationWithoutAFileWritesANewOne) {
  // The plain save is the reference: each page request on a missing file must produce exactly
  // these bytes.
  SaveHost plain;
  plain.DescribeSource(8, 8, 4);
  ASSERT_EQ(plain.Save(FMT_ICO, 4), FLT_SUCCESS);
  struct Case { uint32_t Flags; int32_t Page; };
  // Covers both page flags, and page numbers 2, 0 and -5 with no flag; none of them may turn into
  // an error when there is no file to edit.
  for (const Case c : {Case{SAVE_INSERT_PAGE, 1}, Case{SAVE_REPLACE_PAGE, 1}, Case{0, 2},
                       Case{0, 0}, Case{0, -5}}) {
    SaveHost host;
    host.DescribeSource(8, 8, 4);
    host.Prepare(FMT_ICO, 4);
    host.Options.Flags = c.Flags;
    host.Options.PageNumber = c.Page;
    EXPECT_EQ(fltSave(&host.Request), FLT_SUCCESS);
    EXPECT_EQ(host.Output(), plain.Output()) << c.Flags << " page " << c.Page;
    EXPECT_EQ(host.ReleaseCalls, 1);
  }
  // PNG icons go the same way, to the PNG icon save.
  SaveHost png;
  // A side of 256 is accepted only for PNG icons.
  png.DescribeSource(256, 256, 32);
  png.Prepare(FMT_ICO_PNG, 32);
  png.Request.PngSaveCallback = PngSaveStub;
  png.Options.Flags = SAVE_INSERT_PAGE;
  EXPECT_EQ(fltSave(&png.Request), -77);
  EXPECT_EQ(gPngSaveCalls, 1);
  // fltSave passes the request on before converting anything; the stub does not convert either.
  EXPECT_EQ(png.ConvertCalls, 0);
}

// ---------------------------------------------------------------- round trips

struct Loaded {
  // An owned copy of what one load delivered, still usable after the loaded image is freed.
  int32_t Result = 0;
  FileInfoRecord Info{};
  PixelRows Rows;                  // in file order
  std::vector<uint8_t> Palette;    // ColorCount entries
  PixelRows Transparency;          // icons: one byte a pixel, mask row order
};

// Loads the bytes with fltLoad and copies the rows, palette and transparency out before freeing
// the image, since the palette and the planes are read through the image.
Loaded LoadBack(const std::vector<uint8_t>& bytes) {
  Loaded out;
  LoadSetup setup;
  PrepareLoad(setup, bytes);
  out.Result = fltLoad(&setup.Request);
  out.Info = setup.Info;
  for (const DeliveredRow& row : setup.Collector.Rows) out.Rows.push_back(row.Bytes);
  if (setup.Image.Palette != nullptr)
    out.Palette.assign(setup.Image.Palette, setup.Image.Palette + 4 * setup.Image.ColorCount);
  // Rows without a transparency plane are skipped, so an image without a mask leaves the list
  // empty.
  for (int32_t r = 0; r < setup.Image.Height; ++r) {
    const uint8_t* plane = ImgTransparencyRow(&setup.Image, r);
    if (plane != nullptr) out.Transparency.emplace_back(plane, plane + setup.Image.Width);
  }
  CoreFreeBitmap(&setup.Image);
  return out;
}

struct RoundTrip { int32_t Format, Depth; };

// 24 combinations: six BMP depths, two RLE depths and four depths for each of the other four
// formats. Depths that fltSave refuses, such as 32-bit icons, are left out.
std::vector<RoundTrip> EveryFormatAndDepth() {
  std::vector<RoundTrip> all;
  for (int32_t depth : {1, 4, 8, 16, 24, 32}) all.push_back({FMT_BMP, depth});
  for (int32_t depth : {4, 8}) all.push_back({FMT_BMP_RLE, depth});
  for (int32_t format : {FMT_OS2, FMT_OS2_2, FMT_ICO, FMT_CUR})
    for (int32_t depth : {1, 4, 8, 24}) all.push_back({format, depth});
  return all;
}

TEST_F(SaveTest, RoundTripsThroughLoadAtEveryFormatAndDepth) {
  // Odd width: padding bits, and a half-used last byte for RLE4.
  const int32_t width = 13, height = 5;
  ImgSetMakeMaskCallback(PatternMask);
  // Mask storage rows alternate all drawn / pixels 0-7 transparent.
  gMaskRowByte = [](int32_t r) { return static_cast<uint8_t>(r % 2 == 0 ? 0xFF : 0x00); };
  for (const RoundTrip& t : EveryFormatAndDepth()) {
    for (int32_t view : {VIEW_TOP_LEFT, VIEW_BOTTOM_LEFT}) {
      SCOPED_TRACE(::testing::Message() << "format " << t.Format << " depth " << t.Depth
                                        << " view " << view);
      PixelRows picture;
      for (int32_t y = 0; y < height; ++y) {
        picture.push_back(PatternRow(width, t.Depth, 100 + y));
        // Runs too, so the RLE files hold both kinds of code.
        if (y == 2 && picture.back().size() >= 8)
          std::fill(picture.back().begin(), picture.back().begin() + 8, 0x33);
        // The fourth byte of every 32-bit pixel is zeroed in the source, so the comparison does
        // not hang on what a load makes of that byte.
        if (t.Depth == 32)
          for (size_t i = 3; i < picture.back().size(); i += 4) picture.back()[i] = 0;
      }
      const int32_t n = t.Depth <= 8 ? 1 << t.Depth : 0;
      SaveHost host;
      ASSERT_TRUE(host.MakePicture(width, height, t.Depth, view, picture, DistinctPalette(n)));
      ASSERT_EQ(host.Save(t.Format, t.Depth), FLT_SUCCESS);
      host.FreeSource();

      Loaded loaded = LoadBack(host.Output());
      ASSERT_EQ(loaded.Result, FLT_SUCCESS);
      EXPECT_EQ(loaded.Info.Width, width);
      EXPECT_EQ(loaded.Info.Height, height);
      EXPECT_EQ(loaded.Info.BitsPerPixel, t.Depth);
      ASSERT_EQ(loaded.Rows.size(), static_cast<size_t>(height));
      for (int32_t k = 0; k < height; ++k) {
        // The file starts with the bottom row, so loaded row 0 is compared with picture row 4.
        std::vector<uint8_t> want = picture[height - 1 - k];
        std::vector<uint8_t> got = loaded.Rows[k];
        // A loaded row may be longer than the pattern row; only the pattern's length is compared.
        got.resize(want.size());
        if (t.Format == FMT_BMP_RLE && t.Depth == 4) {
          // The padding nibble of an odd width is not a pixel.
          want.resize((width + 1) / 2);
          got.resize((width + 1) / 2);
          // 13 pixels take 7 bytes, and the low nibble of the seventh is cleared on both sides.
          want.back() &= 0xF0;
          got.back() &= 0xF0;
        }
        if (t.Format == FMT_BMP_RLE && t.Depth == 8) {
          // Only the 13 pixel bytes are encoded, so the row padding after them cannot come back
          // from the file.
          want.resize(width);
          got.resize(width);
        }
        EXPECT_EQ(got, want) << "file row " << k;
      }
      // Deep formats have no palette. For the others LoadBack copied four bytes a colour, so the
      // fourth byte is compared too.
      if (n > 0) {
        EXPECT_EQ(loaded.Palette, DistinctPalette(n));
      }
      if (t.Format == FMT_ICO || t.Format == FMT_CUR) {
        // Mask row k of the file is picture row k from the bottom; odd storage
        // rows were made transparent.
        ASSERT_EQ(loaded.Transparency.size(), static_cast<size_t>(height));
        for (int32_t k = 0; k < height; ++k) {
          const int32_t storageRow = view == VIEW_BOTTOM_LEFT ? k : height - 1 - k;
          // Even storage rows of the mask are all set bits, which means drawn and loads as 0. Odd
          // rows are all clear bits, which makes each of the 13 pixels transparent and loads as 1.
          const uint8_t clear = storageRow % 2 == 0 ? 0 : 1;
          // The plane is kept in the loaded image's own (bottom-up) row order.
          EXPECT_EQ(loaded.Transparency[k], std::vector<uint8_t>(width, clear)) << "row " << k;
        }
      }
    }
  }
}

}  // namespace
