// The positioned stream helpers: what a short file, a missed seek and a
// write of nothing do to the caller's bytes and to the file.
#include <gtest/gtest.h>

#include "support/TestHost.h"
#include "common/StreamIo.h"

namespace {

struct OpenFile {
  imgcore::File File;
  CoreStream Stream;
  OpenFile(const std::vector<uint8_t>& bytes, int32_t mode)
      : File(MemoryFile(bytes)), Stream(CoreOpenStream(ImgHandle(&File), mode, 16)) {}
  ~OpenFile() {
    if (Stream != -1) CoreCloseStream(Stream);
  }
};

TEST(StreamIoTest, PartialReadZeroesWhatTheFileDoesNotHold) {
  OpenFile f({1, 2, 3, 4, 5}, STREAM_READ);
  ASSERT_NE(f.Stream, -1);
  uint8_t bytes[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(ReadPartAt(f.Stream, 3, bytes, sizeof(bytes)), 2);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), (std::vector<uint8_t>{4, 5, 0, 0, 0, 0}));
  std::fill(bytes, bytes + 6, 9);
  EXPECT_EQ(ReadPartAt(f.Stream, 9, bytes, sizeof(bytes)), 0);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), std::vector<uint8_t>(6, 0));
  // A position no stream can reach is refused before the core sees it.
  std::fill(bytes, bytes + 6, 9);
  EXPECT_EQ(ReadPartAt(f.Stream, UINT64_MAX, bytes, sizeof(bytes)), -1);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), std::vector<uint8_t>(6, 0));
}

TEST(StreamIoTest, ExactReadTellsASeekFromAShortRead) {
  OpenFile f({1, 2, 3, 4, 5}, STREAM_READ);
  uint8_t bytes[4];
  EXPECT_EQ(ReadAt(f.Stream, 1, bytes, 4), FLT_SUCCESS);
  EXPECT_EQ(bytes[3], 5);
  EXPECT_EQ(ReadAt(f.Stream, 2, bytes, 4), FLT_ERR_READ);
  EXPECT_EQ(ReadAt(f.Stream, static_cast<uint64_t>(INT64_MAX) + 1, bytes, 4), FLT_ERR_SEEK);
  ImgSetFault(IMG_OP_SEEK, 1, 1);
  EXPECT_EQ(ReadAt(f.Stream, 0, bytes, 4), FLT_ERR_SEEK);
  ImgClearFault();
}

// A write of 0 bytes would end the file at the position: nothing reaches
// the core, and the file keeps its length.
TEST(StreamIoTest, WritingNothingLeavesTheFileAlone) {
  std::vector<uint8_t> bytes;
  {
    OpenFile f({1, 2, 3, 4, 5}, STREAM_READ_WRITE);
    ASSERT_NE(f.Stream, -1);
    const int64_t writes = ImgCallCount(IMG_OP_WRITE);
    EXPECT_EQ(WriteAt(f.Stream, 2, nullptr, 0), FLT_SUCCESS);
    EXPECT_TRUE(WriteWhole(f.Stream, nullptr, 0));
    EXPECT_EQ(ImgCallCount(IMG_OP_WRITE), writes);
    EXPECT_EQ(WriteAt(f.Stream, 1, "\x07", 1), FLT_SUCCESS);
    EXPECT_TRUE(CommitWrites(f.Stream));
    EXPECT_EQ(SeekToEnd(f.Stream), 5);
    EXPECT_EQ(CutFileAt(f.Stream, 3), FLT_SUCCESS);
    EXPECT_EQ(SeekToEnd(f.Stream), 3);
    CoreCloseStream(f.Stream);
    f.Stream = -1;
    bytes = f.File.Bytes();
  }
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 7, 3}));
}

}  // namespace
