// The callback table is refilled without a lock by every load and save, on
// whatever thread the host calls from; refills, reads and the host's changes
// of the callbacks must not race.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/CallbackTable.h"
#include "support/TestHost.h"

namespace {

int32_t FLT_CALL FirstApplyMask(ImageDescriptor*, int32_t, ImageDescriptor*, int32_t) { return 1; }
int32_t FLT_CALL SecondApplyMask(ImageDescriptor*, int32_t, ImageDescriptor*, int32_t) { return 2; }

TEST(CallbackTableConcurrency, RefillFromManyThreads) {
  constexpr int kRefillers = 8;
  constexpr int kSwappers = 2;
  constexpr int kRounds = 2000;
  ApplyMaskCallbackFn defaultApply = ImgDefaultApplyMaskCallback();
  MakeMaskCallbackFn defaultMake = ImgDefaultMakeMaskCallback();
  std::atomic<int> unexpected{0};
  std::atomic<int> running{kRefillers};
  std::vector<std::thread> threads;
  for (int t = 0; t < kRefillers; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        RefillCallbackTable();
        ApplyMaskCallbackFn apply = TableApplyMaskCallback();
        if (apply != FirstApplyMask && apply != SecondApplyMask && apply != defaultApply &&
            apply != nullptr)
          unexpected.fetch_add(1);
        if (TableMakeMaskCallback() != defaultMake) unexpected.fetch_add(1);
      }
      running.fetch_sub(1);
    });
  }
  for (int t = 0; t < kSwappers; ++t) {
    threads.emplace_back([&, t] {
      // Swap for as long as anyone refills, so the two really overlap.
      for (int i = 0; running.load() > 0 || i < 10; ++i) {
        if (i % 7 == 6)
          ImgSetApplyMaskCallback(nullptr);
        else
          ImgSetApplyMaskCallback((i + t) % 2 == 0 ? FirstApplyMask : SecondApplyMask);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(unexpected.load(), 0);

  // Once the swapping stops, a refill sees the last value set.
  ImgSetApplyMaskCallback(SecondApplyMask);
  RefillCallbackTable();
  EXPECT_EQ(TableApplyMaskCallback(), SecondApplyMask);
  ImgRestoreDefaultCallbacks();
  RefillCallbackTable();
  EXPECT_EQ(TableApplyMaskCallback(), defaultApply);
  EXPECT_TRUE(NothingAlive());
}

// The core's own bookkeeping (allocations, streams, bitmaps) is shared by
// every thread the host loads from.
TEST(CoreConcurrency, AllocationsStreamsAndBitmapsFromManyThreads) {
  constexpr int kThreads = 8;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        void* block = CoreAlloc(1, 64, __LINE__, u"concurrency");
        imgcore::File file = MemoryFile(std::vector<uint8_t>(32, static_cast<uint8_t>(t)));
        CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_READ, 16);
        uint8_t bytes[8] = {};
        if (block == nullptr || stream == -1 || CoreRead(stream, bytes, 8) != 8 || bytes[7] != t)
          failures.fetch_add(1);
        CoreCloseStream(stream);
        ImageDescriptor image{};
        if (CoreCreateBitmap(&image, IMAGE_DESCRIPTOR_SIZE, 1, 8, 2, 8, 0, nullptr, VIEW_TOP_LEFT, 0, 0) != 1 ||
            CoreAccessBitmap(&image) != 1)
          failures.fetch_add(1);
        CoreReleaseBitmap(&image);
        CoreFreeBitmap(&image);
        CoreFree(block, __LINE__, u"concurrency");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(NothingAlive());
}

}  // namespace
