// What the tests need of a host: files in memory, a row collector, leak
// checks and the fault loop that fails every core call in turn.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "filter/bmpfilter.h"
#include "imgcore/imgcore_testing.h"

// An in-memory file holding bytes (Exists false: an absent file).
imgcore::File MemoryFile(const std::vector<uint8_t>& bytes);
imgcore::File AbsentMemoryFile();

// "/dev/full" when it is the character device that fails every write, else
// null: a test must never create or replace it as a plain file.
const char* FullDevicePath();

// The row flags a load delivers: every row carries LINE_FLAG_1 and
// LINE_FLAG_2, rows of uncompressed data LINE_NOT_RLE as well; the first
// and last rows add LINE_FIRST_ROW and LINE_LAST_ROW.
constexpr uint32_t EVERY_ROW = LINE_FLAG_1 | LINE_FLAG_2;
constexpr uint32_t PLAIN_ROW = EVERY_ROW | LINE_NOT_RLE;

// One delivered row as LineCallback saw it.
struct DeliveredRow {
  std::vector<uint8_t> Bytes;  // the first RowBytes bytes of the row buffer
  uint32_t Flags;
  int32_t Index;
  int32_t Count;
};

// LineCallbackData of CollectRows: where the rows go, how many bytes of
// each to keep, and after how many rows to return StopResult.
struct RowCollector {
  std::vector<DeliveredRow> Rows;
  uint32_t RowBytes = 0;
  int32_t StopAfter = -1;   // -1: never stop
  int32_t StopResult = 0;
  FileInfoRecord* SeenFileInfo = nullptr;
  ImageDescriptor* SeenImage = nullptr;
};
int32_t FLT_CALL CollectRows(FileInfoRecord* fileInfo, ImageDescriptor* image, uint8_t* row,
                             uint32_t flags, int32_t rowIndex, int32_t rowCount,
                             FltHostValue data);

// fltInfo of file through a stream of its own, opened and closed here;
// FLT_ERR_OPEN, with no query, when the stream cannot be opened.
int32_t DescribeFile(imgcore::File& file, FileInfoRecord* info, LoadOptions* options,
                     PngInfoCallbackFn png = nullptr);

// A zero-filled load request for a file, a target descriptor and a collector.
struct LoadSetup {
  imgcore::File File;
  ImageDescriptor Image{};
  FileInfoRecord Info{};
  LoadOptions Options{};
  RowCollector Collector;
  LoadRequest Request{};
  // Points the request's pointers at the members; call again after a copy.
  void Wire();
};
// Describes bytes with fltInfo, prepares the target from the description
// (width, height, depth, no storage) and wires the request.
void PrepareLoad(LoadSetup& setup, const std::vector<uint8_t>& bytes, int32_t page = 1);

// gtest check: no allocation, stream, bitmap, global block, lock or access alive.
::testing::AssertionResult NothingAlive();

// The fault loop: for N = 1, 2, ... fail the Nth fallible core call (with the
// given short count for reads and writes) and run op; after every run nothing
// may be alive and check(result) must hold; stops after the first run in
// which no fault fired (faulted false). Returns the number of runs.
int RunFaultLoop(const std::function<int32_t()>& op,
                 const std::function<void(int32_t result, int64_t nth, bool faulted)>& check,
                 int32_t shortBy = -1, ImgOp which = IMG_OP_ANY);
