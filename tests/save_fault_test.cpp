// Fails every core call of fltSave in turn, class by class: each failure
// gives its error code, the conversion is released exactly once, nothing
// stays alive, and a run with no failure writes the same file as a clean save.
#include <gtest/gtest.h>

#include "IconFixtures.h"
#include "support/SaveHost.h"
#include "support/TestHost.h"

namespace {

struct FaultCase {
  const char* Name;
  int32_t Format, Depth;
  bool PlainMask;  // icons: no MakeMaskCallback, so the filter makes the mask
};

struct RunRecord {
  int32_t ConvertCalls = 0, ReleaseCalls = 0;
  std::vector<uint8_t> Output;
};

// Builds the host with no fault armed, then arms the one the loop asked for,
// so that only the save's own core calls are failed.
int32_t SaveOnce(const FaultCase& c, ImgOp which, int64_t nth, int32_t shortBy, RunRecord* record) {
  ImgClearFault();
  SaveHost host;
  const int32_t width = 9, height = 4;
  PixelRows rows;
  for (int32_t y = 0; y < height; ++y) rows.push_back(PatternRow(width, c.Depth, y));
  if (!host.MakeSource(width, height, c.Depth, VIEW_TOP_LEFT, rows,
                       DistinctPalette(c.Depth <= 8 ? 1 << c.Depth : 0)))
    return -1000;
  host.Prepare(c.Format, c.Depth);
  host.Request.PngSaveCallback = FakePngSave;
  FakePng() = FakePngEncoder{};
  FakePng().Size = 900;
  if (nth > 0) ImgSetFault(which, nth, shortBy);
  const int32_t result = fltSave(&host.Request);
  record->ConvertCalls = host.ConvertCalls;
  record->ReleaseCalls = host.ReleaseCalls;
  record->Output = host.Output();
  return result;
}

int32_t ExpectedError(ImgOp op) {
  switch (op) {
    case IMG_OP_OPEN: return FLT_ERR_CREATE;
    case IMG_OP_WRITE:
    case IMG_OP_SEEK: return FLT_ERR_WRITE;
    default: return FLT_ERR_NO_MEMORY;  // the mask descriptor or bitmap
  }
}

class SaveFaultTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    if (GetParam().PlainMask) ImgSetMakeMaskCallback(nullptr);
  }
  void TearDown() override {
    ImgClearFault();
    ImgRestoreDefaultCallbacks();
  }
};

TEST_P(SaveFaultTest, EveryCoreCallFailsCleanly) {
  const FaultCase& c = GetParam();
  RunRecord clean;
  ASSERT_EQ(SaveOnce(c, IMG_OP_ANY, 0, 0, &clean), FLT_SUCCESS);

  for (ImgOp which : {IMG_OP_OPEN, IMG_OP_WRITE, IMG_OP_SEEK, IMG_OP_ALLOC, IMG_OP_BITMAP,
                      IMG_OP_READ}) {
    for (int32_t shortBy : {-1, 1}) {
      int64_t nth = 0;
      int faults = 0;
      RunRecord record;
      RunFaultLoop(
          [&] { return SaveOnce(c, which, ++nth, shortBy, &record); },
          [&](int32_t result, int64_t failing, bool faulted) {
            SCOPED_TRACE(::testing::Message() << "op " << which << " call " << failing
                                              << " short by " << shortBy);
            if (faulted) {
              ++faults;
              EXPECT_EQ(result, ExpectedError(which));
            } else {
              EXPECT_EQ(result, FLT_SUCCESS);
              EXPECT_EQ(record.Output, clean.Output);
            }
            EXPECT_LE(record.ConvertCalls, 1);
            EXPECT_EQ(record.ReleaseCalls, record.ConvertCalls);
          },
          shortBy, which);
      // The save never reads; it always opens, writes and seeks.
      if (which == IMG_OP_READ) {
        EXPECT_EQ(faults, 0);
      }
      if (which == IMG_OP_OPEN || which == IMG_OP_WRITE) {
        EXPECT_GT(faults, 0);
      }
      // The final commit, and for RLE before it the end position and the
      // two size patches.
      if (which == IMG_OP_SEEK) {
        EXPECT_EQ(faults, c.Format == FMT_BMP_RLE ? 4 : 1);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SaveFaultTest,
    ::testing::Values(FaultCase{"Bmp8", FMT_BMP, 8, false}, FaultCase{"Bmp24", FMT_BMP, 24, false},
                      FaultCase{"Rle8", FMT_BMP_RLE, 8, false},
                      FaultCase{"Rle4", FMT_BMP_RLE, 4, false},
                      FaultCase{"Os2", FMT_OS2, 4, false}, FaultCase{"Os2v2", FMT_OS2_2, 1, false},
                      FaultCase{"IcoPlainMask", FMT_ICO, 4, true},
                      FaultCase{"IcoHostMask", FMT_ICO, 24, false},
                      FaultCase{"CurPlainMask", FMT_CUR, 8, true},
                      FaultCase{"IcoPng", FMT_ICO_PNG, 32, false}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
