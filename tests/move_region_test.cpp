// MoveFileRegion: growing and shrinking moves across 1024-byte pieces, and
// failures that are reported and undone.
#include <gtest/gtest.h>

#include "IconFixtures.h"
#include "common/Icon.h"

namespace {

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

// What the move must leave: bytes before min(s, d) kept, the tail from s now at d.
std::vector<uint8_t> Expected(const std::vector<uint8_t>& before, uint32_t s, uint32_t d) {
  std::vector<uint8_t> after(before.begin(), before.begin() + std::min(s, d));
  if (d > s) after.insert(after.end(), d - s, 0);  // any content: not compared
  after.insert(after.end(), before.begin() + s, before.end());
  return after;
}

int32_t Move(imgcore::File& file, uint32_t s, uint32_t d) {
  CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_READ_WRITE, 256);
  if (stream == -1) return FLT_ERR_CREATE;
  int32_t result = MoveFileRegion(stream, s, d);
  CoreCloseStream(stream);
  return result;
}

struct MoveCase {
  const char* Name;
  size_t Length;
  uint32_t Source, Destination;
};

class MoveRegion : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MoveRegion, MovesTheTailAndSetsTheLength) {
  const MoveCase& c = GetParam();
  const std::vector<uint8_t> before = Pattern(c.Length);
  imgcore::File file = MemoryFile(before);
  ASSERT_EQ(Move(file, c.Source, c.Destination), FLT_SUCCESS);
  std::vector<uint8_t> want = Expected(before, c.Source, c.Destination);
  const std::vector<uint8_t> moved = file.Bytes();
  ASSERT_EQ(moved.size(), want.size());
  // The gap a growing move opens is the caller's to fill: compare around it.
  const uint32_t gapEnd = std::max(c.Source, c.Destination);
  for (size_t i = 0; i < want.size(); ++i) {
    if (c.Destination > c.Source && i >= c.Source && i < gapEnd) continue;
    ASSERT_EQ(moved[i], want[i]) << "byte " << i;
  }
  EXPECT_TRUE(NothingAlive());
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, MoveRegion,
    ::testing::Values(
        MoveCase{"GrowBy16TailOf3Pieces", 22 + 2 * 1024 + 952, 22, 38},
        MoveCase{"GrowTailExactMultiple", 6 + 2048, 6, 22},
        MoveCase{"GrowEmptyTail", 100, 100, 116},
        MoveCase{"GrowByMoreThanAPiece", 3000, 10, 10 + 1500},
        MoveCase{"ShrinkBy16TailOf3Pieces", 38 + 2 * 1024 + 952, 38, 22},
        MoveCase{"ShrinkTailExactMultiple", 22 + 3072, 22, 6},
        MoveCase{"ShrinkEmptyTail", 200, 200, 150},
        MoveCase{"ShrinkByMoreThanAPiece", 5000, 2000, 100},
        MoveCase{"SamePosition", 500, 40, 40}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.Name; });

TEST(MoveRegionFailures, SourceBeyondTheEndIsRefusedAndTheFileKept) {
  const std::vector<uint8_t> before = Pattern(300);
  imgcore::File file = MemoryFile(before);
  EXPECT_EQ(Move(file, 400, 100), FLT_ERR_READ);
  EXPECT_EQ(file.Bytes(), before);
}

// Every read, write and seek of a move failing in turn, wholly and partly:
// reported, and the file back as it was (but for the bytes a shrinking move
// drops, which its caller holds).
TEST(MoveRegionFailures, EveryFailureIsReportedAndUndone) {
  struct Case { uint32_t Source, Destination; };
  for (Case c : {Case{22, 38}, Case{38, 22}, Case{6, 1500}, Case{1500, 6}}) {
    for (int32_t shortBy : {-1, 1, 700}) {
      const std::vector<uint8_t> before = Pattern(3100);
      imgcore::File file;
      int failures = 0;
      RunFaultLoop(
          [&] {
            file = MemoryFile(before);
            return Move(file, c.Source, c.Destination);
          },
          [&](int32_t result, int64_t nth, bool faulted) {
            SCOPED_TRACE(::testing::Message() << c.Source << "->" << c.Destination
                                              << " short by " << shortBy << ", call " << nth);
            if (!faulted) {
              EXPECT_EQ(result, FLT_SUCCESS);
              return;
            }
            if (nth == 1) return;  // the open
            ++failures;
            EXPECT_TRUE(result == FLT_ERR_READ || result == FLT_ERR_WRITE || result == FLT_ERR_SEEK)
                << result;
            std::vector<uint8_t> kept = file.Bytes();
            ASSERT_EQ(kept.size(), before.size());
            for (uint32_t i = c.Destination; i < c.Source; ++i) kept[i] = before[i];
            EXPECT_TRUE(kept == before);
          },
          shortBy);
      EXPECT_GT(failures, 5);
    }
  }
}

}  // namespace
