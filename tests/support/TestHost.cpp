/*
 * Supplies in-memory files, describes and loads them through the filter, and checks that nothing
 * leaks. PrepareLoad describes the bytes first, because the image's size and the row length to be
 * copied come from that description, and then wires the request. During a load, CollectRows finds
 * its RowCollector through the callback data and stores each row there. RunFaultLoop repeats an
 * operation with one fault armed per run and calls NothingAlive after each.
 */
#include <gtest/gtest.h>

#include "TestHost.h"

#include <cstring>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

imgcore::File MemoryFile(const std::vector<uint8_t>& bytes) { return imgcore::File::Memory(bytes); }

const char* FullDevicePath() {
#if defined(_WIN32)
  return nullptr;
#else
  struct stat st;
  if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) return nullptr;
  return "/dev/full";
#endif
}

imgcore::File AbsentMemoryFile() { return imgcore::File::Absent(); }

int32_t FLT_CALL CollectRows(FileInfoRecord* fileInfo, ImageDescriptor* image, uint8_t* row,
                             uint32_t flags, int32_t rowIndex, int32_t rowCount,
                             FltHostValue data) {
  auto* collector = reinterpret_cast<RowCollector*>(data);
  collector->SeenFileInfo = fileInfo;
  collector->SeenImage = image;
  DeliveredRow delivered;
  // RowBytes must be set before the load and must not exceed the row buffer, since that many bytes
  // are copied from it.
  delivered.Bytes.assign(row, row + collector->RowBytes);
  delivered.Flags = flags;
  delivered.Index = rowIndex;
  delivered.Count = rowCount;
  collector->Rows.push_back(std::move(delivered));
  // The row is stored before this test, so the row that stops the load is kept too: with StopAfter
  // 2, the second call returns StopResult and Rows holds two entries.
  if (collector->StopAfter >= 0 &&
      static_cast<int32_t>(collector->Rows.size()) >= collector->StopAfter)
    return collector->StopResult;
  return FLT_SUCCESS;
}

void LoadSetup::Wire() {
  Request.FileHandle = ImgHandle(&File);
  Request.Image = &Image;
  Request.LineCallback = CollectRows;
  Request.LineCallbackData = reinterpret_cast<FltHostValue>(&Collector);
  Request.FileInfo = &Info;
  Request.Options = &Options;
  // A size chosen before Wire is kept; only zero is replaced.
  if (Request.ReadBufferSize == 0) Request.ReadBufferSize = 4096;
}

int32_t DescribeFile(imgcore::File& file, FileInfoRecord* info, LoadOptions* options,
                     PngInfoCallbackFn png) {
  CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_READ, 256);
  if (stream == -1) return FLT_ERR_OPEN;
  InfoRequest query{};
  query.Stream = stream;
  query.FileInfo = info;
  query.Options = options;
  query.PngInfoCallback = png;
  const int32_t result = fltInfo(&query);
  // Closed whatever fltInfo returned, so a failed query leaves no stream for NothingAlive to
  // count.
  CoreCloseStream(stream);
  return result;
}

void PrepareLoad(LoadSetup& setup, const std::vector<uint8_t>& bytes, int32_t page) {
  setup.File = MemoryFile(bytes);
  setup.Options.PageNumber = page;
  DescribeFile(setup.File, &setup.Info, &setup.Options);
  setup.Image.Width = setup.Info.Width;
  setup.Image.Height = setup.Info.Height;
  setup.Image.BitsPerPixel = setup.Info.BitsPerPixel;
  setup.Image.Order = setup.Info.Order;
  // Rows are rounded up to whole 4-byte units: width 5 at 24 bits gives 120 bits, (120 + 31) / 32
  // = 4 units, so 16 bytes. The product is taken in 64 bits so that it cannot overflow, and a
  // negative width or depth counts as zero.
  uint64_t rowBytes = ((static_cast<uint64_t>(setup.Info.Width > 0 ? setup.Info.Width : 0) *
                            static_cast<uint64_t>(setup.Info.BitsPerPixel > 0 ? setup.Info.BitsPerPixel : 0) +
                        31) / 32) * 4;
  setup.Collector.RowBytes = static_cast<uint32_t>(rowBytes);
  setup.Wire();
}

::testing::AssertionResult NothingAlive() {
  ImgLiveCounts live = ImgGetLiveCounts();
  if (live.Allocations == 0 && live.Streams == 0 && live.Bitmaps == 0 &&
      live.GlobalBlocks == 0 && live.GlobalLocks == 0 && live.Accesses == 0)
    return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << "alive: allocations " << live.Allocations << ", streams " << live.Streams
          << ", bitmaps " << live.Bitmaps << ", global blocks " << live.GlobalBlocks
          << ", global locks " << live.GlobalLocks << ", accesses " << live.Accesses;
  for (const std::string& tag : ImgLiveAllocationTags()) failure << "\n  " << tag;
  return failure;
}

int RunFaultLoop(const std::function<int32_t()>& op,
                 const std::function<void(int32_t result, int64_t nth, bool faulted)>& check,
                 int32_t shortBy,
                 ImgOp which) {
  int runs = 0;
  // The upper bound ends the loop even if a fault fires in every run.
  for (int64_t nth = 1; nth < 100000; ++nth) {
    ImgSetFault(which, nth, shortBy);
    int32_t result = op();
    // Read before the fault is cleared; clearing comes before the checks so that they run with no
    // fault armed.
    bool fired = ImgFaultFired();
    ImgClearFault();
    ++runs;
    EXPECT_TRUE(NothingAlive()) << "after failing call " << nth;
    check(result, nth, fired);
    // An operation with three fallible calls faults in runs 1 to 3 and completes in run 4, so 4 is
    // returned.
    if (!fired) break;
  }
  return runs;
}
