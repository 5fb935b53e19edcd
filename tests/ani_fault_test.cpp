// Every core call of describing and loading an animated cursor's frame
// fails in turn: a code or the frame's rows, and nothing left alive.
#include <gtest/gtest.h>

#include "AniFixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Four steps over three frames plus rates and a title, so the container holds the optional chunks
// as well and describing it takes more core calls that can fail.
Bytes FaultAni() {
  AniFixture a = ThreeFrames();
  a.Sequence = {0, 1, 2, 1};
  a.Rates = {5, 6, 7, 8};
  a.Title = "t";
  return BuildAni(a);
}

TEST(AniFault, DescribingAFrame) {
  const Bytes ani = FaultAni();
  for (int32_t shortBy : {-1, 1}) {
    int faults = 0;
    RunFaultLoop(
        [&] {
          imgcore::File file = MemoryFile(ani);
          LoadOptions options = AniOptions(2);
          FileInfoRecord info{};
          const int32_t result = DescribeFile(file, &info, &options);
          // Success with the wrong record gets a code of its own: frame 2 is 3 pixels wide and the
          // file has 3 pages. As -999 is negative it would pass the check for an error code, so
          // the callback tests for it separately.
          if (result == FLT_SUCCESS && (info.Width != 3 || info.TotalPages != 3)) return -999;
          return result;
        },
        [&](int32_t result, int64_t nth, bool faulted) {
          if (!faulted) {
            EXPECT_EQ(result, FLT_SUCCESS);
            return;
          }
          ++faults;
          // A short read of the header buffer still holds every field used.
          EXPECT_TRUE(result == FLT_SUCCESS || result < 0 || result == FLT_FAILURE)
              << "call " << nth << ": " << result;
          EXPECT_NE(result, -999) << "call " << nth << " described another frame";
        },
        shortBy);
    // Guards against a loop that ends early and so proves nothing.
    EXPECT_GT(faults, 10);
  }
}

TEST(AniFault, LoadingAFrame) {
  const Bytes ani = FaultAni();
  // The faultless run supplies the rows to compare with and the record for setup.Info, so the loop
  // below faults fltLoad alone.
  const AniLoadResult clean = DescribeAndLoad(ani, AniOptions(2));
  ASSERT_EQ(clean.Load, FLT_SUCCESS);
  for (int32_t shortBy : {-1, 1}) {
    int faults = 0;
    std::vector<DeliveredRow> rows;
    RunFaultLoop(
        [&] {
          LoadSetup setup;
          setup.File = MemoryFile(ani);
          setup.Options = AniOptions(2);
          setup.Info = clean.Described;
          setup.Image.Width = 3;
          setup.Image.Height = 2;
          setup.Image.BitsPerPixel = 24;
          // A row of 3 pixels at 24 bits is 72 bits, rounded up to 12 bytes.
          setup.Collector.RowBytes = 12;
          setup.Wire();
          setup.Request.ReadBufferSize = 7;  // many fills, so many reads to fail
          const int32_t result = fltLoad(&setup.Request);
          // Copied out because setup dies with this lambda, while the callback below still
          // compares the rows.
          rows = setup.Collector.Rows;
          CoreFreeBitmap(&setup.Image);
          return result;
        },
        [&](int32_t result, int64_t nth, bool faulted) {
          // A load may succeed despite a fault, but then its rows must be complete and right. A
          // differing row count leaves the callback here, before the loop could index past the
          // shorter list.
          if (result == FLT_SUCCESS) {
            ASSERT_EQ(rows.size(), clean.Rows.size()) << "call " << nth;
            for (size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(rows[r].Bytes, clean.Rows[r].Bytes);
          }
          if (!faulted) return;
          ++faults;
          if (result != FLT_SUCCESS) {
            EXPECT_TRUE(result < 0 || result == FLT_FAILURE) << result;
          }
        },
        shortBy);
    EXPECT_GT(faults, 10);
  }
}

}  // namespace
