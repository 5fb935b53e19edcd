// Frames of animated cursors loaded on several threads at once, beside
// plain cursor loads: each thread's stream window is its own, so every load
// delivers its own frame's rows.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "AniFixtures.h"

namespace {

TEST(AniConcurrency, FramesLoadOnManyThreadsAtOnce) {
  const AniFixture fixture = ThreeFrames();
  const std::vector<uint8_t> ani = BuildAni(fixture);
  std::vector<AniLoadResult> want;
  for (int32_t frame = 1; frame <= 3; ++frame) want.push_back(DescribeAndLoad(ani, AniOptions(frame)));
  LoadOptions plain{};
  plain.PageNumber = 1;
  const AniLoadResult cursor = DescribeAndLoad(fixture.Frames[2], plain);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        const int32_t frame = (t + round) % 3 + 1;
        // Every other thread loads a plain cursor meanwhile.
        const bool plainLoad = t % 2 == 1 && round % 2 == 0;
        const AniLoadResult got = plainLoad ? DescribeAndLoad(fixture.Frames[2], plain)
                                            : DescribeAndLoad(ani, AniOptions(frame));
        const AniLoadResult& expected = plainLoad ? cursor : want[frame - 1];
        bool same = got.Load == FLT_SUCCESS && got.Rows.size() == expected.Rows.size();
        for (size_t r = 0; same && r < got.Rows.size(); ++r) same = got.Rows[r].Bytes == expected.Rows[r].Bytes;
        if (!same) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(NothingAlive());
}

}  // namespace
