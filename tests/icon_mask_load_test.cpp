// The AND mask of a classic icon: read after the last XOR row, handed to
// the core's ApplyMaskCallback before that row reaches the host.
#include <gtest/gtest.h>

#include "LoadFixtures.h"
#include "common/Load.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct MaskSeen {
  int Calls = 0;
  int32_t Width = 0, Height = 0, BitsPerPixel = 0;
  std::vector<Bytes> Rows;
  size_t RowsDeliveredBefore = 0;
  ImageDescriptor* Image = nullptr;
  int32_t Arg2 = -1, Arg4 = -1;
  int32_t Result = FLT_SUCCESS;
  RowCollector* Collector = nullptr;
};
MaskSeen gSeen;

int32_t FLT_CALL RecordMask(ImageDescriptor* image, int32_t arg2, ImageDescriptor* mask,
                            int32_t arg4) {
  ++gSeen.Calls;
  gSeen.Image = image;
  gSeen.Arg2 = arg2;
  gSeen.Arg4 = arg4;
  gSeen.Width = mask->Width;
  gSeen.Height = mask->Height;
  gSeen.BitsPerPixel = mask->BitsPerPixel;
  for (int32_t r = 0; r < mask->Height; ++r) {
    const uint8_t* row = ImgBitmapRow(mask, r);
    gSeen.Rows.push_back(row != nullptr ? Bytes(row, row + mask->BytesPerLine) : Bytes());
  }
  if (gSeen.Collector != nullptr) gSeen.RowsDeliveredBefore = gSeen.Collector->Rows.size();
  return gSeen.Result;
}

class IconMaskLoad : public testing::Test {
 protected:
  void SetUp() override {
    gSeen = MaskSeen();
    ImgSetApplyMaskCallback(RecordMask);
  }
  void TearDown() override { ImgRestoreDefaultCallbacks(); }
};

// A 1-bit icon of width x height; XOR rows 0xAA.., mask row r holds bytes 0x10 + r.
Bytes MaskedIcon(int32_t width, int32_t height, size_t maskCut = 0) {
  uint32_t rowBytes = static_cast<uint32_t>(MaskRowBytes(width));
  Bytes xorRows(rowBytes * height, 0xAA);
  Bytes mask;
  for (int32_t r = 0; r < height; ++r) mask.insert(mask.end(), rowBytes, static_cast<uint8_t>(0x10 + r));
  mask.resize(mask.size() - maskCut);
  return BuildIcon(width, height, 1, GrayPalette(2), xorRows, mask);
}

TEST_F(IconMaskLoad, MaskRowsReachTheCallbackInFileOrder) {
  for (int32_t width : {1, 32, 33}) {
    SCOPED_TRACE(width);
    gSeen = MaskSeen();
    const int32_t height = 3;
    uint32_t rowBytes = width == 33 ? 8 : 4;
    for (int32_t bufferSize : {4096, 3}) {
      gSeen = MaskSeen();
      Load load(MaskedIcon(width, height), width, height, 1, rowBytes);
      gSeen.Collector = &load.Setup->Collector;
      // A small buffer starts the mask in the middle of a fill.
      load.Request().ReadBufferSize = bufferSize;
      ASSERT_EQ(load.Run(), FLT_SUCCESS);
      EXPECT_EQ(load.Delivered().size(), 3u);
      ASSERT_EQ(gSeen.Calls, 1);
      EXPECT_EQ(gSeen.Image, &load.Image());
      EXPECT_EQ(gSeen.Arg2, 0);
      EXPECT_EQ(gSeen.Arg4, 6);
      EXPECT_EQ(gSeen.Width, width);
      EXPECT_EQ(gSeen.Height, height);
      EXPECT_EQ(gSeen.BitsPerPixel, 1);
      // Called before the last XOR row is delivered.
      EXPECT_EQ(gSeen.RowsDeliveredBefore, 2u);
      ASSERT_EQ(gSeen.Rows.size(), 3u);
      for (int32_t r = 0; r < height; ++r) {
        ASSERT_GE(gSeen.Rows[r].size(), rowBytes);
        EXPECT_EQ(Bytes(gSeen.Rows[r].begin(), gSeen.Rows[r].begin() + rowBytes),
                  Bytes(rowBytes, static_cast<uint8_t>(0x10 + r)));
      }
      load.Release();
      EXPECT_TRUE(NothingAlive());
    }
  }
}

TEST_F(IconMaskLoad, MaskCutShortIsAReadErrorEvenWithTolerance) {
  for (size_t cut : {1u, 4u, 12u}) {
    for (bool tolerate : {false, true}) {
      SCOPED_TRACE(testing::Message() << cut << " " << tolerate);
      gSeen = MaskSeen();
      Load load(MaskedIcon(8, 3, cut), 8, 3, 1, 4);
      if (tolerate) load.Setup->Options.Flags = LOAD_TOLERATE_SHORT_READ;
      EXPECT_EQ(load.Run(), FLT_ERR_READ);
      EXPECT_EQ(load.Delivered().size(), 2u);  // never the last XOR row
      EXPECT_EQ(gSeen.Calls, 0);
      load.Release();
      EXPECT_TRUE(NothingAlive());
    }
  }
}

TEST_F(IconMaskLoad, MissingCallbackFailsAfterAllRowsButTheLast) {
  ImgSetApplyMaskCallback(nullptr);
  Load load(MaskedIcon(8, 4), 8, 4, 1, 4);
  EXPECT_EQ(load.Run(), FLT_ERR_INVALID_PARAMETER);
  EXPECT_EQ(load.Delivered().size(), 3u);
  load.Release();
  EXPECT_TRUE(NothingAlive());
}

TEST_F(IconMaskLoad, CallbackResultEndsTheLoadUnchanged) {
  for (int32_t result : {0, -5, 7, static_cast<int>(FLT_SUCCESS)}) {
    SCOPED_TRACE(result);
    gSeen = MaskSeen();
    gSeen.Result = result;
    Load load(MaskedIcon(8, 2), 8, 2, 1, 4);
    EXPECT_EQ(load.Run(), result);
    EXPECT_EQ(load.Delivered().size(), result == FLT_SUCCESS ? 2u : 1u);
    load.Release();
    EXPECT_TRUE(NothingAlive());
  }
}

TEST_F(IconMaskLoad, NotReadWhenTheLastRowIsNeverReached) {
  // A callback that stops at the sixth row of eight.
  {
    Load load(MaskedIcon(8, 8), 8, 8, 1, 4);
    load.Setup->Collector.StopAfter = 6;
    load.Setup->Collector.StopResult = 0;
    EXPECT_EQ(load.Run(), 0);
    EXPECT_EQ(load.Delivered().size(), 6u);
    EXPECT_EQ(gSeen.Calls, 0);
  }
  // A window that ends before the last stored row.
  {
    Load load(MaskedIcon(8, 8), 8, 8, 1, 4);
    load.Request().UseRowWindow = 1;
    load.Request().RowWindowTop = 2;
    load.Request().RowWindowCount = 3;
    EXPECT_EQ(load.Run(), FLT_SUCCESS);
    EXPECT_EQ(load.Delivered().size(), 3u);
    EXPECT_EQ(gSeen.Calls, 0);
  }
}

TEST_F(IconMaskLoad, HostOfAnotherSizeGetsTheStoredRowsInPlace) {
  // The host asks for 40 x 4 over a 8 x 3 icon: the stored mask rows are
  // read at the file's size, the rest of the host's mask is opaque.
  Load load(MaskedIcon(8, 3), 40, 4, 1, 8);
  ASSERT_EQ(load.Run(), FLT_SUCCESS);
  ASSERT_EQ(gSeen.Calls, 1);
  EXPECT_EQ(gSeen.Width, 40);
  ASSERT_EQ(gSeen.Rows.size(), 4u);
  for (int32_t r = 0; r < 3; ++r) {
    EXPECT_EQ(gSeen.Rows[r][0], 0x10 + r);
    EXPECT_EQ(gSeen.Rows[r][4], 0);
  }
  EXPECT_EQ(gSeen.Rows[3][0], 0);
}

TEST_F(IconMaskLoad, DefaultCallbackMarksTransparentPixels) {
  ImgRestoreDefaultCallbacks();
  // Mask row 0 (the bottom row) all transparent, row 1 opaque.
  Bytes icon = BuildIcon(8, 2, 1, GrayPalette(2), Bytes(8, 0), {0xFF, 0, 0, 0, 0x00, 0, 0, 0});
  Load load(icon, 8, 2, 1, 4);
  ASSERT_EQ(load.Run(), FLT_SUCCESS);
  const uint8_t* bottom = ImgTransparencyRow(&load.Image(), 0);
  const uint8_t* top = ImgTransparencyRow(&load.Image(), 1);
  ASSERT_NE(bottom, nullptr);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(bottom[0], 1);
  EXPECT_EQ(top[0], 0);
}

}  // namespace
