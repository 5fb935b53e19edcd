// imgcore as the filter relies on it: streams, allocation, the fault plan,
// bitmaps, the mask callbacks and global memory.
#include <gtest/gtest.h>

#include <functional>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/TestHost.h"

namespace {

// The braces pick the vector's iterator-range constructor, so the result holds the characters of
// text with no terminating zero. Bytes("") is therefore an empty vector, which the tests compare
// with an emptied file.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string TempPath(const std::string& name) {
  // TempDir() already ends in a path separator, so the prefix becomes part of the file name. It
  // keeps these files apart from others in the same directory.
  return ::testing::TempDir() + "imgcore_test_" + name;
}

void WriteDiskFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Binary mode stops newline translation on Windows, and trunc drops the tail of a longer earlier
  // file. The stream is closed by its destructor, so the bytes are in place when the function
  // returns.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadDiskFile(const std::string& path) {
  // A file that cannot be opened yields an empty vector, the same as a file of 0 bytes. Tests that
  // must tell absent from empty need another check.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file of either kind, with its content read back the host's way.
struct TestFile {
  imgcore::File File;
  explicit TestFile(bool inMemory, const std::string& name)
      : File(inMemory ? imgcore::File::Absent() : imgcore::File::Disk(TempPath(name))) {
    // A file left over from an earlier run would make the "absent" cases find something, so a disk
    // file starts out removed, matching the absent memory file.
    if (!inMemory) remove(File.Path().c_str());
  }
  // Streams on the file have to be closed before this runs, since Windows does not delete a file
  // that is still open in the usual way.
  ~TestFile() {
    if (!File.IsInMemory()) remove(File.Path().c_str());
  }
  // Besides setting the content, this brings an absent file into existence: the constructor leaves
  // neither kind present, and a later STREAM_READ open relies on it.
  void Put(const std::vector<uint8_t>& bytes) {
    if (File.IsInMemory()) {
      File.SetBytes(bytes);
    } else {
      WriteDiskFile(File.Path(), bytes);
    }
  }
  // For a disk file this reads through a separate ifstream, so it sees what a CoreStream has
  // flushed and not what still waits in that stream's buffer.
  std::vector<uint8_t> Content() const {
    return File.IsInMemory() ? File.Bytes() : ReadDiskFile(File.Path());
  }
  FltFileHandle Handle() { return ImgHandle(&File); }
};

// The fault plan, the allocation limit and the mask callbacks belong to the process and not to a
// test. A test may change them freely because TearDown puts them back, even after a failed ASSERT
// has left the test body early.
class ImgCoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ImgClearFault();
    // This is 1 GiB. InitBitmapSetsTheDescriptor and the 4 GiB allocation case count on it being
    // in force when they ask for more.
    ImgSetAllocationLimit(uint64_t{1} << 30);
    ImgRestoreDefaultCallbacks();
    // The test body's locals are gone by now, so a stream, block or bitmap still alive is a leak,
    // charged to the test that caused it.
    EXPECT_TRUE(NothingAlive());
  }
};

// The parameter is true for a memory file and false for a disk file. Each TEST_P below thus runs
// twice, and both kinds must show the same results to the caller.
class StreamKindTest : public ImgCoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool InMemory() const { return GetParam(); }
  // The suffix gives the two kinds separate names. Only the disk run turns its name into a path.
  std::string Name(const char* what) const {
    return std::string(what) + (InMemory() ? "_mem" : "_disk");
  }
};

INSTANTIATE_TEST_SUITE_P(Kinds, StreamKindTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // gtest accepts only letters, digits and underscores in such names, and
                           // they must be unique. They replace the numeric suffixes 0 and 1 in the
                           // test's full name.
                           return info.param ? std::string("Memory") : std::string("Disk");
                         });

// --- streams ----------------------------------------------------------------

TEST_P(StreamKindTest, AccessModesOnAbsentAndExistingFiles) {
  struct Case {
    const char* Name;
    bool Exists;
    int32_t Mode;
    bool Opens;
    size_t SizeAfter;  // of a 5-byte file, or of the created one
  } cases[] = {
      {"absent_read", false, STREAM_READ, false, 0},
      {"absent_read_write", false, STREAM_READ_WRITE, false, 0},
      {"absent_create", false, STREAM_CREATE, true, 0},
      {"existing_read", true, STREAM_READ, true, 5},
      {"existing_read_write", true, STREAM_READ_WRITE, true, 5},
      {"existing_create_truncates", true, STREAM_CREATE, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new file per case keeps the truncation by STREAM_CREATE from reaching the next row of the
    // table.
    TestFile file(InMemory(), Name(c.Name));
    if (c.Exists) file.Put(Bytes("12345"));
    CoreStream stream = CoreOpenStream(file.Handle(), c.Mode, 16);
    EXPECT_EQ(stream != -1, c.Opens);
    if (stream == -1) continue;
    CoreCloseStream(stream);
    EXPECT_EQ(file.Content().size(), c.SizeAfter);
    // Size 0 cannot tell a created empty file from one that is absent, so the memory kind is also
    // asked whether the file exists.
    if (InMemory()) {
      EXPECT_TRUE(file.File.Exists());
    }
  }
  EXPECT_EQ(CoreOpenStream(nullptr, STREAM_READ, 16), -1);
}

TEST_P(StreamKindTest, ReadModeRefusesWrites) {
  TestFile file(InMemory(), Name("readonly"));
  file.Put(Bytes("abcdef"));
  CoreStream stream = CoreOpenStream(file.Handle(), STREAM_READ, 4);
  ASSERT_NE(stream, -1);
  EXPECT_EQ(CoreWrite(stream, "xy", 2), 0u);
  // On a writable stream a 0-byte write cuts the file at the current position, here 0. A read-only
  // stream must ignore it, or the content check below would find nothing left.
  EXPECT_EQ(CoreWrite(stream, "", 0), 0u);  // nor truncates
  CoreCloseStream(stream);
  EXPECT_EQ(file.Content(), Bytes("abcdef"));
}

TEST_P(StreamKindTest, ZeroByteWriteEndsTheFileThere) {
  TestFile file(InMemory(), Name("truncate"));
  file.Put(Bytes("0123456789"));
  CoreStream stream = CoreOpenStream(file.Handle(), STREAM_READ_WRITE, 4);
  ASSERT_NE(stream, -1);
  // The seek puts the position at 2, so "ab" covers bytes 2 and 3 and the cut falls at 4. The
  // pending bytes have to survive it: the ten digits end up as "01ab", not "01" or "0123".
  ASSERT_EQ(CoreSeek(stream, 2, SEEK_FROM_START), 2);
  EXPECT_EQ(CoreWrite(stream, "ab", 2), 2u);  // pending in the buffer
  EXPECT_EQ(CoreWrite(stream, "", 0), 0u);
  // The end is now 4 and not 10. The read that follows starts there and finds nothing, so no old
  // byte can come back from the buffer.
  EXPECT_EQ(CoreSeek(stream, 0, SEEK_FROM_END), 4);
  char rest[4];
  EXPECT_EQ(CoreRead(stream, rest, 4), 0u);
  CoreCloseStream(stream);
  EXPECT_EQ(file.Content(), Bytes("01ab"));
}

TEST_P(StreamKindTest, SeeksNeverLandBeforeTheStart) {
  struct Case {
    const char* Name;
    int64_t Offset;
    int32_t Origin;
    int64_t Result;  // -1: refused, the position stays 4
  } cases[] = {
      {"start", 7, SEEK_FROM_START, 7},
      {"start_negative", -1, SEEK_FROM_START, -1},
      {"current_forward", 3, SEEK_FROM_CURRENT, 7},
      {"current_back_to_zero", -4, SEEK_FROM_CURRENT, 0},
      {"current_before_start", -5, SEEK_FROM_CURRENT, -1},
      {"end", 0, SEEK_FROM_END, 10},
      {"end_back", -10, SEEK_FROM_END, 0},
      {"end_before_start", -11, SEEK_FROM_END, -1},
      {"past_end", 6, SEEK_FROM_END, 16},
      {"overflow", INT64_MAX, SEEK_FROM_CURRENT, -1},
      {"bad_origin", 0, 3, -1},
  };
  TestFile file(InMemory(), Name("seek"));
  file.Put(Bytes("0123456789"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets a new stream with a 3-byte buffer, and starts from position 4. That makes the
    // results for SEEK_FROM_CURRENT easy to follow: 4 + 3 = 7, 4 - 4 = 0, while 4 - 5 is refused.
    CoreStream stream = CoreOpenStream(file.Handle(), STREAM_READ, 3);
    ASSERT_NE(stream, -1);
    ASSERT_EQ(CoreSeek(stream, 4, SEEK_FROM_START), 4);
    EXPECT_EQ(CoreSeek(stream, c.Offset, c.Origin), c.Result);
    // A refused seek must leave the position at 4. The overflow case adds INT64_MAX to 4, which
    // does not fit in 64 signed bits, and counts as refused and not as a wrapped negative
    // position.
    int64_t expected = c.Result == -1 ? 4 : c.Result;
    EXPECT_EQ(CoreSeek(stream, 0, SEEK_FROM_CURRENT), expected);
    char byte = 0;
    // Positions 10 and 16 are valid to seek to but hold no data, so the read returns 0 bytes
    // there. Below 10 the digit read equals its own offset, which proves where the stream really
    // stands.
    EXPECT_EQ(CoreRead(stream, &byte, 1), expected < 10 ? 1u : 0u);
    if (expected < 10) {
      EXPECT_EQ(byte, static_cast<char>('0' + expected));
    }
    CoreCloseStream(stream);
  }
}

TEST_P(StreamKindTest, WritingPastTheEndFillsTheGapWithZeros) {
  TestFile file(InMemory(), Name("gap"));
  CoreStream stream = CoreOpenStream(file.Handle(), STREAM_CREATE, 8);
  ASSERT_NE(stream, -1);
  EXPECT_EQ(CoreWrite(stream, "ab", 2), 2u);
  // The end has to include the two bytes still in the buffer: 2 + 3 = 5. Seeking past the end does
  // not lengthen the file; the write after it does, leaving zeros at offsets 2 to 4.
  EXPECT_EQ(CoreSeek(stream, 3, SEEK_FROM_END), 5);
  EXPECT_EQ(CoreWrite(stream, "cd", 2), 2u);
  CoreCloseStream(stream);
  std::vector<uint8_t> want = {'a', 'b', 0, 0, 0, 'c', 'd'};
  EXPECT_EQ(file.Content(), want);
}

// Random reads, writes, seeks and truncations against a plain vector, with
// buffers small enough that every call crosses buffer boundaries.
TEST_P(StreamKindTest, MixedCallsMatchAPlainModel) {
  for (int32_t bufferSize : {1, 3, 16, 64}) {
    SCOPED_TRACE("buffer " + std::to_string(bufferSize));
    TestFile file(InMemory(), Name("mixed"));
    // The vector mirrors what the file should hold after each step. Its 50 starting bytes are
    // spread by i * 7 + 1, so neighbouring offsets differ and a read from the wrong place shows
    // up.
    std::vector<uint8_t> model(50);
    for (size_t i = 0; i < model.size(); ++i) model[i] = static_cast<uint8_t>(i * 7 + 1);
    file.Put(model);
    CoreStream stream = CoreOpenStream(file.Handle(), STREAM_READ_WRITE, bufferSize);
    ASSERT_NE(stream, -1);
    // The seed is fixed for each buffer size, and mt19937 gives the same sequence on every
    // platform, so a failing step number can be reproduced.
    std::mt19937 random(1234u + static_cast<uint32_t>(bufferSize));
    int64_t position = 0;
    uint8_t next = 0x80;
    for (int step = 0; step < 600; ++step) {
      // Out of ten outcomes 0 to 3 read, 4 to 7 write, 8 seeks and 9 may truncate. Counts run from
      // 0 to 79, both below and above the buffer sizes in use.
      int what = static_cast<int>(random() % 10);
      uint32_t count = static_cast<uint32_t>(random() % 80);
      if (what < 4) {
        // The extra element keeps data() a usable pointer when count is 0.
        std::vector<uint8_t> got(count + 1, 0xEE);
        uint32_t moved = CoreRead(stream, got.data(), count);
        // An earlier seek may have left the position past the end. The difference is then
        // negative, and the model expects 0 bytes.
        int64_t available = std::max<int64_t>(0, static_cast<int64_t>(model.size()) - position);
        uint32_t expect = static_cast<uint32_t>(std::min<int64_t>(count, available));
        ASSERT_EQ(moved, expect) << "step " << step;
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + moved, model.begin() + position))
            << "step " << step;
        position += moved;
      } else if (what < 8) {
        // A write of 0 bytes would truncate, which the last branch covers, so it becomes a write
        // of 1 byte here.
        if (count == 0) count = 1;
        std::vector<uint8_t> data(count);
        for (uint8_t& b : data) b = next++;
        ASSERT_EQ(CoreWrite(stream, data.data(), count), count) << "step " << step;
        // Growing the model with zeros also covers the gap a write leaves when it starts past the
        // end. With size 50, position 60 and count 5 the model becomes 65 long, with 50 to 59
        // zero.
        if (static_cast<size_t>(position) + count > model.size()) model.resize(position + count, 0);
        std::copy(data.begin(), data.end(), model.begin() + position);
        position += count;
      } else if (what == 8) {
        int32_t origin = static_cast<int32_t>(random() % 3);
        // Offsets run from -60 to 59, so a share of the targets falls before the start. Those must
        // return -1 and leave the position, and so the model's, unchanged.
        int64_t offset = static_cast<int64_t>(random() % 120) - 60;
        int64_t base = origin == SEEK_FROM_START ? 0
                       : origin == SEEK_FROM_CURRENT ? position
                                                     : static_cast<int64_t>(model.size());
        int64_t target = base + offset;
        ASSERT_EQ(CoreSeek(stream, offset, origin), target < 0 ? -1 : target) << "step " << step;
        if (target >= 0) position = target;
      } else if (random() % 4 == 0) {
        // Cutting happens in a quarter of these rolls, about one step in forty, so the file has
        // time to grow. If the position lies past the end, the same call lengthens the file with
        // zeros, which resize models too.
        EXPECT_EQ(CoreWrite(stream, "", 0), 0u);
        model.resize(static_cast<size_t>(position), 0);
      }
    }
    CoreCloseStream(stream);
    // This compares after the close, so a byte lost in the last flush, or a file longer than the
    // model, fails even if no later read touched it.
    EXPECT_EQ(file.Content(), model);
  }
}

// A request holds a file's handle: a File assigned a new file keeps that
// handle, so the request sees the new file; a copy is a file of its own.
TEST_F(ImgCoreTest, FilesKeepTheirHandleWhenAssigned) {
  imgcore::File file = MemoryFile(Bytes("ab"));
  const FltFileHandle handle = ImgHandle(&file);
  // Assignment replaces the content behind the existing handle. Handing over the temporary's
  // handle instead would leave a request that stored the old one pointing at the wrong file.
  file = MemoryFile(Bytes("xyz"));
  EXPECT_EQ(ImgHandle(&file), handle);
  EXPECT_EQ(file.Bytes(), Bytes("xyz"));

  // Copy construction behaves differently from assignment: the copy gets its own handle and its
  // own bytes, so changing it to "1" leaves "xyz" in the original.
  imgcore::File copy = file;
  EXPECT_NE(ImgHandle(&copy), handle);
  copy.SetBytes(Bytes("1"));
  EXPECT_EQ(file.Bytes(), Bytes("xyz"));

  file = AbsentMemoryFile();
  EXPECT_EQ(ImgHandle(&file), handle);
  EXPECT_FALSE(file.Exists());
  // The old handle is still a valid thing to ask, but it now names a file that does not exist, so
  // opening it for reading is refused.
  EXPECT_EQ(CoreOpenStream(handle, STREAM_READ, 16), -1);

  file = imgcore::File::Disk(TempPath("assigned"));
  EXPECT_EQ(ImgHandle(&file), handle);
  EXPECT_FALSE(file.IsInMemory());
  EXPECT_EQ(file.Path(), TempPath("assigned"));
  // A file on disk has no bytes in memory to read or replace.
  uint64_t size = 7;
  // The size starts at 7 so that the check after this one proves it was set to 0 and not just left
  // alone.
  EXPECT_EQ(ImgFileBytes(file.Get(), &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(ImgFileSetBytes(file.Get(), Bytes("q").data(), 1), 0);
  // A null pointer with a length of 3 describes no content, so no file is made.
  EXPECT_EQ(ImgFileInMemory(nullptr, 3), nullptr);
}

// A small read is served from the buffer filled earlier; a read as large as
// the buffer goes to the file itself, so it sees what another stream wrote.
TEST_F(ImgCoreTest, LargeReadsBypassTheBuffer) {
  TestFile file(false, "bypass_read");
  file.Put(std::vector<uint8_t>(64, 'A'));
  CoreStream reader = CoreOpenStream(file.Handle(), STREAM_READ, 16);
  ASSERT_NE(reader, -1);
  char small[8];
  ASSERT_EQ(CoreRead(reader, small, 4), 4u);  // buffers bytes 0..15

  CoreStream writer = CoreOpenStream(file.Handle(), STREAM_READ_WRITE, 16);
  ASSERT_NE(writer, -1);
  // The write is four times the buffer size and the writer is closed at once, so the file holds
  // only 'B' before the reader goes on. What the reader still returns as 'A' can come only from
  // its buffer.
  ASSERT_EQ(CoreWrite(writer, std::string(64, 'B').data(), 64), 64u);
  CoreCloseStream(writer);

  // These are bytes 4 to 11, inside the 0 to 15 buffered by the first read.
  ASSERT_EQ(CoreRead(reader, small, 8), 8u);
  EXPECT_EQ(std::string(small, 8), std::string(8, 'A'));  // from the buffer
  std::string large(16, '\0');
  // The position is 12, with four buffered bytes, 12 to 15, still unread. They are 'A' in the
  // buffer, so the 16 'B's show that the read did not use up the buffer first.
  ASSERT_EQ(CoreRead(reader, &large[0], 16), 16u);
  EXPECT_EQ(large, std::string(16, 'B'));  // bytes 12..27, from the file
  CoreCloseStream(reader);
}

// A write as large as the buffer reaches the file at once; a smaller one
// waits in the buffer until a seek that moves, a read or the close.
TEST_F(ImgCoreTest, LargeWritesBypassTheBuffer) {
  TestFile file(false, "bypass_write");
  file.Put(std::vector<uint8_t>(32, '.'));
  CoreStream writer = CoreOpenStream(file.Handle(), STREAM_READ_WRITE, 16);
  ASSERT_NE(writer, -1);
  // Exactly 16 bytes already counts as large as the buffer, and byte 15 is on disk before any seek
  // or close.
  ASSERT_EQ(CoreWrite(writer, std::string(16, 'L').data(), 16), 16u);
  EXPECT_EQ(ReadDiskFile(file.File.Path())[15], 'L');
  // These two bytes go to offsets 16 and 17 and leave the position at 18, the very place the next
  // seek asks for.
  ASSERT_EQ(CoreWrite(writer, "ss", 2), 2u);
  EXPECT_EQ(ReadDiskFile(file.File.Path())[16], '.');
  EXPECT_EQ(CoreSeek(writer, 18, SEEK_FROM_START), 18);  // no move: still pending
  EXPECT_EQ(ReadDiskFile(file.File.Path())[16], '.');
  EXPECT_EQ(CoreSeek(writer, 0, SEEK_FROM_START), 0);
  EXPECT_EQ(ReadDiskFile(file.File.Path())[16], 's');
  ASSERT_EQ(CoreWrite(writer, "t", 1), 1u);
  char byte;
  // The read starts at offset 1, right behind the pending 't'. It has to flush that byte before
  // reading, as the disk check on offset 0 confirms.
  ASSERT_EQ(CoreRead(writer, &byte, 1), 1u);
  EXPECT_EQ(byte, 'L');
  EXPECT_EQ(ReadDiskFile(file.File.Path())[0], 't');
  CoreCloseStream(writer);
}

// A stream writing a file front to back grows its buffer past the size asked
// for, so a save of many small pieces or rows makes few writes to the disk;
// every byte still arrives, in order.
TEST_F(ImgCoreTest, SequentialWritesGrowTheBuffer) {
  TestFile file(false, "grow_write");
  CoreStream writer = CoreOpenStream(file.Handle(), STREAM_CREATE, 16);
  ASSERT_NE(writer, -1);
  std::vector<uint8_t> want;
  for (int i = 0; i < 1000; ++i) {
    uint8_t piece[10];
    for (int k = 0; k < 10; ++k) piece[k] = static_cast<uint8_t>(i * 10 + k);
    // A thousand pieces of 10 bytes make 10000 bytes in strict sequence. No seek or read comes
    // between them, so nothing but a full buffer forces a flush.
    ASSERT_EQ(CoreWrite(writer, piece, 10), 10u);
    want.insert(want.end(), piece, piece + 10);
  }
  // With a 16-byte buffer all but the last few bytes would be on disk by now.
  EXPECT_LT(ReadDiskFile(file.File.Path()).size(), want.size() - 1000);
  // A large row after them is still taken in order.
  std::vector<uint8_t> row(100000, 7);
  // The row must not overtake the small pieces still waiting in the buffer. The final comparison
  // checks the order as well as the 110000 bytes in total.
  ASSERT_EQ(CoreWrite(writer, row.data(), static_cast<uint32_t>(row.size())), row.size());
  want.insert(want.end(), row.begin(), row.end());
  CoreCloseStream(writer);
  EXPECT_EQ(ReadDiskFile(file.File.Path()), want);
}

// Growing is for writes: reads keep the size asked for, so a stream that
// both copies and writes (a page deletion moving the file's tail) never
// reads ahead more than that for each small piece.
TEST_F(ImgCoreTest, GrownBufferKeepsReadsAtTheSizeAskedFor) {
  TestFile file(false, "grow_read");
  file.Put(std::vector<uint8_t>(4096, 'A'));
  CoreStream stream = CoreOpenStream(file.Handle(), STREAM_READ_WRITE, 16);
  ASSERT_NE(stream, -1);
  // The 200 bytes written in sequence make the buffer grow past 16. They cover offsets 0 to 199
  // only, so the area read below still holds 'A'.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(CoreWrite(stream, "0123456789", 10), 10u);
  ASSERT_EQ(CoreSeek(stream, 1000, SEEK_FROM_START), 1000);
  char piece[16];
  ASSERT_EQ(CoreRead(stream, piece, 16), 16u);  // as large as asked: straight from the file
  ASSERT_EQ(CoreRead(stream, piece, 4), 4u);    // reads ahead bytes 1016..1031

  CoreStream other = CoreOpenStream(file.Handle(), STREAM_READ_WRITE, 16);
  ASSERT_NE(other, -1);
  // The second stream changes bytes 1032 to 1095, starting right behind the 16 bytes the first one
  // should have read ahead. A longer read-ahead would hold stale 'A's from 1032 on.
  ASSERT_EQ(CoreSeek(other, 1032, SEEK_FROM_START), 1032);
  ASSERT_EQ(CoreWrite(other, std::string(64, 'B').data(), 64), 64u);
  CoreCloseStream(other);

  char next[8];
  ASSERT_EQ(CoreRead(stream, next, 8), 8u);  // 1020..1027: still the buffer
  EXPECT_EQ(std::string(next, 8), std::string(8, 'A'));
  // The last four buffered bytes, 1028 to 1031, are joined with four fresh ones from the file.
  // Eight 'A's here would mean the grown size was used for reading.
  ASSERT_EQ(CoreRead(stream, next, 8), 8u);  // 1028..1035: past the 16 bytes read ahead
  EXPECT_EQ(std::string(next, 8), "AAAABBBB");
  CoreCloseStream(stream);
}

#ifndef _WIN32
// Bytes that wait in the buffer and then cannot be written (a full disk) fail
// the call that flushes them, instead of vanishing.
TEST_F(ImgCoreTest, FailedFlushFailsTheCallThatFlushes) {
  if (FullDevicePath() == nullptr) GTEST_SKIP() << "no /dev/full device";
  // Writes to this device fail as on a full disk, though opening it succeeds.
  imgcore::File full = imgcore::File::Disk(FullDevicePath());
  struct Case {
    const char* Name;
    // Returns true when the call reports the failure in its own way: -1 from a seek, 0 bytes from
    // a read or a write.
    std::function<bool(CoreStream)> FlushingCallFails;
  };
  const Case cases[] = {
      {"seek", [](CoreStream s) { return CoreSeek(s, 0, SEEK_FROM_START) == -1; }},
      {"seek to the end", [](CoreStream s) { return CoreSeek(s, 0, SEEK_FROM_END) == -1; }},
      {"read", [](CoreStream s) { char b; return CoreRead(s, &b, 1) == 0; }},
      {"write larger than any buffer", [](CoreStream s) {
         // At 2 MiB the data does not fit in the buffer, so the 7 pending bytes have to go out
         // first, and that is what fails.
         std::vector<uint8_t> big(2 << 20, 1);
         return CoreWrite(s, big.data(), static_cast<uint32_t>(big.size())) == 0;
       }},
      // Writing nothing cannot say the bytes were lost, so the next call that
      // flushes does: a cut file would otherwise look committed.
      {"end the file, then seek to the end", [](CoreStream s) {
         // Its result is not looked at, because a 0-byte write returns 0 whether it worked or not.
         // The failure has to be remembered until the seek.
         CoreWrite(s, "", 0);
         return CoreSeek(s, 0, SEEK_FROM_END) == -1;
       }},
  };
  for (const Case& c : cases) {
    // A new stream per case keeps the failure remembered by one case out of the next.
    CoreStream stream = CoreOpenStream(ImgHandle(&full), STREAM_READ_WRITE, 64);
    ASSERT_NE(stream, -1) << c.Name;
    // Accepting the 7 bytes is correct at this point: they fit in the 64-byte buffer and the
    // device has not been touched yet.
    ASSERT_EQ(CoreWrite(stream, "pending", 7), 7u) << c.Name;  // waits in the buffer
    EXPECT_TRUE(c.FlushingCallFails(stream)) << c.Name;
    CoreCloseStream(stream);
  }
}
#endif

// --- the fault plan -----------------------------------------------------------

TEST_F(ImgCoreTest, FaultPlanFailsExactlyTheNthCallOfItsClass) {
  // One call of each kind in a fixed order; the flags say which failed.
  auto runScript = []() {
    // The script makes eight counted calls, at indexes 0 to 7: alloc, open, read, write, seek,
    // read, bitmap, alloc. The 32-byte file is long enough for both reads wherever the position
    // stands, so a short result can come only from the fault.
    imgcore::File file = MemoryFile(std::vector<uint8_t>(32, 1));
    std::vector<bool> failed;
    void* block = CoreAlloc(1, 4, __LINE__, u"test");  // alloc 1
    failed.push_back(block == nullptr);
    CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_READ_WRITE, 8);  // open 1
    failed.push_back(stream == -1);
    // A fault fires once, so the second attempt succeeds and the rest of the script still runs on
    // a valid stream.
    if (stream == -1) stream = CoreOpenStream(ImgHandle(&file), STREAM_READ_WRITE, 8);
    uint8_t bytes[8];
    failed.push_back(CoreRead(stream, bytes, 8) != 8);       // read 1
    failed.push_back(CoreWrite(stream, bytes, 8) != 8);      // write 1
    failed.push_back(CoreSeek(stream, 2, SEEK_FROM_START) != 2);  // seek 1
    failed.push_back(CoreRead(stream, bytes, 8) != 8);       // read 2
    ImageDescriptor image{};
    // Setting up a descriptor counts as a bitmap call but allocates no storage, so there is
    // nothing to free here.
    failed.push_back(CoreInitBitmap(&image, IMAGE_DESCRIPTOR_SIZE, 4, 4, 8) != 1);  // bitmap 1
    void* second = CoreAlloc(2, 4, __LINE__, u"test");  // alloc 2
    failed.push_back(second == nullptr);
    CoreCloseStream(stream);
    // When the alloc fault hit, one of the two pointers is null, which CoreFree accepts.
    CoreFree(block, __LINE__, u"test");
    CoreFree(second, __LINE__, u"test");
    return failed;
  };
  struct Case {
    const char* Name;
    ImgOp Op;
    int64_t Nth;
    int Failing;  // index in the script, -1: none
  } cases[] = {
      {"alloc_1", IMG_OP_ALLOC, 1, 0},   {"alloc_2", IMG_OP_ALLOC, 2, 7},
      {"open_1", IMG_OP_OPEN, 1, 1},     {"read_1", IMG_OP_READ, 1, 2},
      {"read_2", IMG_OP_READ, 2, 5},     {"write_1", IMG_OP_WRITE, 1, 3},
      {"seek_1", IMG_OP_SEEK, 1, 4},     {"bitmap_1", IMG_OP_BITMAP, 1, 6},
      {"any_1", IMG_OP_ANY, 1, 0},       {"any_5", IMG_OP_ANY, 5, 4},
      {"any_8", IMG_OP_ANY, 8, 7},       {"read_3_beyond", IMG_OP_READ, 3, -1},
      {"any_beyond", IMG_OP_ANY, 9, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Arming also restarts the counters, which is why each case can count from 1 again and find 8
    // calls at the end. A short count of 3 matters only for reads and writes; the other classes
    // simply fail.
    ImgSetFault(c.Op, c.Nth, 3);
    std::vector<bool> failed = runScript();
    // A plan for a call beyond the script's last one must stay unfired. With read 3 or any 9
    // armed, nothing in the script fails.
    EXPECT_EQ(ImgFaultFired(), c.Failing >= 0);
    for (int i = 0; i < static_cast<int>(failed.size()); ++i)
      EXPECT_EQ(failed[i], i == c.Failing) << "call " << i;
    // The open that failed was retried, so open counts twice then.
    EXPECT_EQ(ImgCallCount(IMG_OP_READ), 2);
    // The failed call is counted as well as its retry, giving 9. Closing the stream and freeing
    // the blocks add nothing to the total.
    EXPECT_EQ(ImgCallCount(IMG_OP_ANY), c.Failing == 1 ? 9 : 8);
    ImgClearFault();
    EXPECT_FALSE(ImgFaultFired());
  }
  ImgResetCounts();
  EXPECT_EQ(ImgCallCount(IMG_OP_ANY), 0);
}

TEST_F(ImgCoreTest, ShortReadsAndWritesMoveWhatTheFaultSays) {
  struct Case {
    const char* Name;
    ImgOp Op;
    // Bytes held back from the count asked for: 3 of 10 leaves 7. A negative value, or one of at
    // least the full count, moves nothing, so 50 gives 0 and not a count below zero.
    int32_t ShortBy;
    uint32_t Moved;  // of 10 bytes asked
  } cases[] = {
      {"read_short_3", IMG_OP_READ, 3, 7},    {"read_negative", IMG_OP_READ, -1, 0},
      {"read_all", IMG_OP_READ, 10, 0},       {"read_more", IMG_OP_READ, 50, 0},
      {"write_short_1", IMG_OP_WRITE, 1, 9},  {"write_negative", IMG_OP_WRITE, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    imgcore::File file = MemoryFile(std::vector<uint8_t>(10, 'x'));
    CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_READ_WRITE, 4);
    ASSERT_NE(stream, -1);
    ImgSetFault(c.Op, 1, c.ShortBy);
    char buffer[10] = {};
    // Ten bytes are more than two buffers of 4, yet the call counts as one operation, and its
    // shortfall is taken from the whole request.
    uint32_t moved = c.Op == IMG_OP_READ ? CoreRead(stream, buffer, 10) : CoreWrite(stream, "0123456789", 10);
    EXPECT_EQ(moved, c.Moved);
    EXPECT_TRUE(ImgFaultFired());
    // The position advances by the bytes moved, not by those asked for, so a caller could go on
    // from there.
    EXPECT_EQ(CoreSeek(stream, 0, SEEK_FROM_CURRENT), static_cast<int64_t>(c.Moved));
    CoreCloseStream(stream);
    if (c.Op == IMG_OP_WRITE) {
      const std::vector<uint8_t> written = file.Bytes();
      // The part that was not moved must still be the old 'x'. One byte short gives "012345678x".
      EXPECT_EQ(std::string(written.begin(), written.end()),
                std::string("0123456789", c.Moved) + std::string(10 - c.Moved, 'x'));
    }
  }
}

// A 0-byte call cannot come up short, so it is not counted: the fault then
// lands on the next call that can fail, and the fault loop never stops early.
TEST_F(ImgCoreTest, ZeroByteCallsAreNotCountedAndCannotFail) {
  imgcore::File file = MemoryFile(Bytes("abcdef"));
  CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_READ_WRITE, 4);
  ASSERT_NE(stream, -1);
  // The position 3 decides where the 0-byte write cuts the file.
  ASSERT_EQ(CoreSeek(stream, 3, SEEK_FROM_START), 3);
  ImgSetFault(IMG_OP_WRITE, 1, -1);
  EXPECT_EQ(CoreWrite(stream, "", 0), 0u);
  EXPECT_FALSE(ImgFaultFired());
  EXPECT_EQ(ImgCallCount(IMG_OP_WRITE), 0);
  EXPECT_EQ(file.Bytes(), Bytes("abc"));  // the truncation still happened
  EXPECT_EQ(CoreWrite(stream, "x", 1), 0u);  // the next write takes the fault
  EXPECT_TRUE(ImgFaultFired());
  // Arming again drops the plan that has fired and starts its own count, so the 0-byte read is
  // tested on its own.
  ImgSetFault(IMG_OP_READ, 1, -1);
  char byte;
  EXPECT_EQ(CoreRead(stream, &byte, 0), 0u);
  EXPECT_FALSE(ImgFaultFired());
  EXPECT_EQ(ImgCallCount(IMG_OP_READ), 0);
  CoreCloseStream(stream);
}

TEST_F(ImgCoreTest, FaultedCallsHaveNoEffect) {
  imgcore::File file = MemoryFile(Bytes("abcdef"));
  ImgSetFault(IMG_OP_OPEN, 1, 0);
  // STREAM_CREATE would empty an existing file. The fault has to strike before that, or a failed
  // open would already have destroyed the content.
  EXPECT_EQ(CoreOpenStream(ImgHandle(&file), STREAM_CREATE, 4), -1);
  EXPECT_EQ(file.Bytes(), Bytes("abcdef"));  // not truncated

  CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_READ, 4);
  ASSERT_NE(stream, -1);
  ASSERT_EQ(CoreSeek(stream, 2, SEEK_FROM_START), 2);
  ImgSetFault(IMG_OP_SEEK, 1, 0);
  EXPECT_EQ(CoreSeek(stream, 5, SEEK_FROM_START), -1);
  // The fault is used up by the seek before, so this query works and shows that the position is
  // still 2.
  EXPECT_EQ(CoreSeek(stream, 0, SEEK_FROM_CURRENT), 2);
  CoreCloseStream(stream);

  ImageDescriptor image{};
  ASSERT_EQ(CoreCreateBitmap(&image, IMAGE_DESCRIPTOR_SIZE, 1, 4, 2, 8, 0, nullptr, VIEW_TOP_LEFT, 0, 0), 1);
  const uint8_t row[4] = {9, 9, 9, 9};
  ImgSetFault(IMG_OP_BITMAP, 1, 0);
  EXPECT_EQ(CorePutRow(&image, row, 0, 4), 0);
  // The storage starts out zeroed and the row offered was full of 9s, so a single 0 is enough to
  // show that nothing was copied.
  EXPECT_EQ(ImgBitmapRow(&image, 0)[0], 0);
  ImgSetFault(IMG_OP_BITMAP, 1, 0);
  EXPECT_EQ(CoreFillBitmap(&image, CORE_PALETTE_INDEX_1), 0);
  EXPECT_EQ(ImgBitmapRow(&image, 1)[3], 0);
  ImgSetFault(IMG_OP_BITMAP, 1, 0);
  EXPECT_EQ(CoreAccessBitmap(&image), 0);
  // A refused access must not be counted, or the live counts would report a lock that no release
  // can match.
  EXPECT_EQ(ImgGetLiveCounts().Accesses, 0);
  EXPECT_EQ(CoreReleaseBitmap(&image), 0);  // nothing to release
  ImgSetFault(IMG_OP_BITMAP, 1, 0);
  // The descriptor owns storage at this point. If the failed call cleared it first, the pointer
  // would be lost and CoreFreeBitmap below would have nothing to free.
  ImageDescriptor before = image;
  EXPECT_EQ(CoreInitBitmap(&image, IMAGE_DESCRIPTOR_SIZE, 8, 8, 1), 0);
  EXPECT_EQ(std::memcmp(&before, &image, sizeof image), 0);
  CoreFreeBitmap(&image);
}

// A process told to stop ends at the armed call with the stop status, as a
// kill would: what was flushed before is on disk, the stopped write and any
// bytes still buffered are not. Each case runs in a child process, which
// inherits the environment and so arms its plan as imgcore loads.
void SetEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
  // On Windows an empty value removes the variable, so null and unset come to the same thing as
  // with unsetenv below.
  _putenv_s(name, value == nullptr ? "" : value);
#else
  if (value == nullptr)
    unsetenv(name);
  else
    setenv(name, value, 1);
#endif
}

// Writes "abc", flushes it with a seek to the end, writes "def"; exits 0.
[[noreturn]] void RunWriteScript(const std::string& path, bool flushFirst) {
  // The calls are counted in a fixed order: with the flush they are open, write, seek, write. "Any
  // 4" and "write 2" therefore stop at the same place, and the 64-byte buffer keeps "abc" off the
  // disk until the seek.
  imgcore::File file = imgcore::File::Disk(path);
  CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_CREATE, 64);  // open 1
  // A status of its own keeps a failed open from being taken for a finished script (0).
  if (stream == -1) exit(2);
  CoreWrite(stream, "abc", 3);                                  // write 1
  if (flushFirst) CoreSeek(stream, 0, SEEK_FROM_END);           // seek 1
  CoreWrite(stream, "def", 3);                                  // write 2
  CoreCloseStream(stream);
  // The child must end here. The exit status is what the parent compares, and 0 means that no
  // armed call stopped the script.
  exit(0);
}

TEST(ImgCoreStopTest, StopsTheProcessAtTheArmedCall) {
  // In this style gtest starts the test binary again for the child instead of just forking. The
  // library is loaded anew and reads the variable then; a plain fork would inherit a library that
  // had already read it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* Name;
    const char* Environment;  // IMGCORE_STOP_AT, null: armed by ImgSetStop
    ImgOp Op;
    int64_t Nth;
    bool FlushFirst;
    int Status;
    // Null skips the check, for the runs stopped at the open itself. Reading back could not tell a
    // missing file from an empty one.
    const char* OnDisk;
  } cases[] = {
      {"set_write_2", nullptr, IMG_OP_WRITE, 2, true, IMG_STOP_EXIT_STATUS, "abc"},
      {"set_write_2_buffered", nullptr, IMG_OP_WRITE, 2, false, IMG_STOP_EXIT_STATUS, ""},
      {"set_any_1", nullptr, IMG_OP_ANY, 1, true, IMG_STOP_EXIT_STATUS, nullptr},
      {"set_beyond", nullptr, IMG_OP_WRITE, 3, true, 0, "abcdef"},
      {"env_write_2", "write:2", IMG_OP_ANY, 0, true, IMG_STOP_EXIT_STATUS, "abc"},
      {"env_any_4", "4", IMG_OP_ANY, 0, true, IMG_STOP_EXIT_STATUS, "abc"},
      {"env_seek_1", "seek:1", IMG_OP_ANY, 0, true, IMG_STOP_EXIT_STATUS, ""},
      {"env_open_1", "open:1", IMG_OP_ANY, 0, true, IMG_STOP_EXIT_STATUS, nullptr},
      {"env_beyond", "write:3", IMG_OP_ANY, 0, true, 0, "abcdef"},
      // Malformed values arm nothing.
      {"env_zero", "0", IMG_OP_ANY, 0, true, 0, "abcdef"},
      {"env_unknown_class", "wrte:1", IMG_OP_ANY, 0, true, 0, "abcdef"},
      {"env_trailing", "2x", IMG_OP_ANY, 0, true, 0, "abcdef"},
      {"env_empty_number", "write:", IMG_OP_ANY, 0, true, 0, "abcdef"},
      {"env_too_large", "99999999999999999999", IMG_OP_ANY, 0, true, 0, "abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = TempPath(std::string("stop_") + c.Name);
    remove(path.c_str());
    // This has to come before EXPECT_EXIT, because the child takes its environment from this
    // process when it is started. A null value removes the variable, so the ImgSetStop cases are
    // not armed twice.
    SetEnvironment(IMG_STOP_ENVIRONMENT, c.Environment);
    EXPECT_EXIT(
        {
          if (c.Environment == nullptr) ImgSetStop(c.Op, c.Nth);
          RunWriteScript(path, c.FlushFirst);
        },
        ::testing::ExitedWithCode(c.Status), "");
    // The variable is removed again at once, so that a process started later does not inherit a
    // stop plan.
    SetEnvironment(IMG_STOP_ENVIRONMENT, nullptr);
    if (c.OnDisk != nullptr) {
      // With write 2 armed, the seek has already put "abc" on disk and "def" is lost. Without the
      // flush, or with the stop at the seek, the file exists but is empty, since "abc" was only in
      // the buffer.
      EXPECT_EQ(ReadDiskFile(path), Bytes(c.OnDisk));
    }
    remove(path.c_str());
  }
}

// --- allocation ---------------------------------------------------------------

TEST_F(ImgCoreTest, AllocationsAreZeroedUniqueTaggedAndBounded) {
  uint8_t* block = static_cast<uint8_t*>(CoreAlloc(3, 100, 42, u".\\common\\Bmp"));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(std::all_of(block, block + 300, [](uint8_t b) { return b == 0; }));
  // A product of 0 still yields a block of its own, not null, so callers can keep treating null as
  // failure. Each one is freed like any other block.
  void* empty1 = CoreAlloc(0, 16, 7, u"t\u00e9st");
  void* empty2 = CoreAlloc(16, 0, 8, u"x");
  ASSERT_NE(empty1, nullptr);
  ASSERT_NE(empty2, nullptr);
  EXPECT_NE(empty1, empty2);
  EXPECT_EQ(ImgGetLiveCounts().Allocations, 3);
  // The order in which live blocks are listed is not part of the check, hence the sort. A tag is
  // the source name in UTF-8, a colon and the line, so the e with an accent becomes the two bytes
  // C3 A9.
  std::vector<std::string> tags = ImgLiveAllocationTags();
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<std::string>{".\\common\\Bmp:42", "t\xc3\xa9st:7", "x:8"}));

  // The product is 2 to the power 32, which would wrap to 0 in 32 bits and then pass as an empty
  // block. It has to be computed in a wider type before it is compared with the limit.
  EXPECT_EQ(CoreAlloc(0x10000, 0x10000, 1, u"t"), nullptr);  // 4 GiB
  EXPECT_EQ(CoreAlloc(0xFFFFFFFFu, 0xFFFFFFFFu, 1, u"t"), nullptr);
  ImgSetAllocationLimit(1000);
  // Exactly 1000 bytes is allowed and 1001 is not. The limit applies to a single request: the
  // 300-byte block from above is still alive, so the total already exceeds it.
  void* atLimit = CoreAlloc(10, 100, 1, u"t");
  EXPECT_NE(atLimit, nullptr);
  EXPECT_EQ(CoreAlloc(1001, 1, 1, u"t"), nullptr);
  CoreFree(atLimit, 1, u"t");
  CoreFree(nullptr, 1, u"t");
  CoreFree(block, 1, u"t");
  CoreFree(empty1, 1, u"t");
  CoreFree(empty2, 1, u"t");
}

TEST_F(ImgCoreTest, MemoryForwarders) {
  uint8_t a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {};
  CoreMemCopy(b, a, 6);
  EXPECT_EQ(CoreMemCompare(a, b, 6), 0);
  // The fill covers b[2] to b[4], so b[5] must still hold the 6 copied earlier, and the first two
  // bytes still match a.
  CoreMemFill(b + 2, 0x1AB, 3);  // the low byte, like memset
  EXPECT_EQ(b[2], 0xAB);
  EXPECT_EQ(b[5], 6);
  EXPECT_NE(CoreMemCompare(a, b, 6), 0);
  EXPECT_EQ(CoreMemCompare(a, b, 2), 0);
  EXPECT_EQ(CoreMemCompare(nullptr, nullptr, 0), 0);
}

// --- bitmaps ------------------------------------------------------------------

TEST_F(ImgCoreTest, InitBitmapSetsTheDescriptor) {
  struct Case {
    int32_t Width, Height, Bits;
    // Rows are padded to a multiple of 4 bytes. 33 pixels at 1 bit need 5 bytes and take 8; 3
    // pixels at 24 bits need 9 and take 12.
    int32_t BytesPerLine;  // 0: refused
  } cases[] = {
      {1, 1, 1, 4},       {32, 1, 1, 4},     {33, 1, 1, 8},     {9, 2, 4, 8},
      {3, 3, 24, 12},     {5, 1, 16, 12},    {7, 1, 32, 28},    {255, 1, 1, 32},
      {0, 1, 8, 0},       {1, 0, 8, 0},      {-4, 1, 8, 0},     {1, -4, 8, 0},
      {4, 4, 3, 0},       {4, 4, 0, 0},      {INT32_MAX, 1, 32, 0},
      {65536, 65536, 32, 0},  // 16 GiB, above the limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + "x" + std::to_string(c.Bits));
    ImageDescriptor image;
    // Filling the descriptor with a pattern makes a field that the call forgets to set show up as
    // garbage instead of a lucky zero.
    std::memset(&image, 0x5A, sizeof image);
    int32_t result = CoreInitBitmap(&image, IMAGE_DESCRIPTOR_SIZE, c.Width, c.Height, c.Bits);
    // Oversized images are refused here already, before storage is asked for. INT32_MAX pixels at
    // 32 bits would also overflow a 32-bit row size.
    EXPECT_EQ(result, c.BytesPerLine != 0 ? 1 : 0);
    if (result != 1) continue;
    EXPECT_EQ(image.Width, c.Width);
    EXPECT_EQ(image.Height, c.Height);
    EXPECT_EQ(image.BitsPerPixel, c.Bits);
    EXPECT_EQ(image.BytesPerLine, c.BytesPerLine);
    EXPECT_EQ(image.Flags, 0u);
    EXPECT_EQ(image.ColorCount, 0);
    EXPECT_EQ(image.Palette, nullptr);
    EXPECT_EQ(image.ViewPerspective, VIEW_TOP_LEFT);
    // The field depends on the depth: 0 for 1, 4 and 8 bits, where pixels are palette indexes, and
    // 1 above that.
    EXPECT_EQ(image.Order, c.Bits <= 8 ? 0 : 1);
    EXPECT_EQ(image.XResolution, 0);
    EXPECT_EQ(image.HostStorage, nullptr);
    EXPECT_EQ(ImgBitmapRow(&image, 0), nullptr);  // no storage yet
  }
  ImageDescriptor image{};
  // The caller passes the size of the descriptor it was built with. One that does not match is
  // refused, since the fields might lie elsewhere.
  EXPECT_EQ(CoreInitBitmap(&image, 160, 4, 4, 8), 0);
  EXPECT_EQ(CoreInitBitmap(nullptr, IMAGE_DESCRIPTOR_SIZE, 4, 4, 8), 0);
}

TEST_F(ImgCoreTest, RowsGoInAndOutOfStorage) {
  ImageDescriptor image{};
  // Five pixels at 8 bits are padded to 8 bytes per line, the length that the row copies below are
  // limited to.
  ASSERT_EQ(CoreInitBitmap(&image, IMAGE_DESCRIPTOR_SIZE, 5, 3, 8), 1);
  uint8_t row[16];
  EXPECT_EQ(CoreGetRow(&image, row, 0, 8), 0);  // no storage
  ASSERT_EQ(CoreAllocBitmap(&image, 1), 1);
  EXPECT_TRUE(image.Flags & IMAGE_ALLOCATED);
  EXPECT_EQ(ImgGetLiveCounts().Bitmaps, 1);
  const uint8_t in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(CorePutRow(&image, in, 2, 16), 1);  // only BytesPerLine (8) bytes go in
  // A shorter count copies just those bytes. The rest of the row keeps the zeros it got when the
  // storage was allocated.
  EXPECT_EQ(CorePutRow(&image, in, 1, 3), 1);
  std::memset(row, 0xEE, sizeof row);
  EXPECT_EQ(CoreGetRow(&image, row, 2, 16), 1);
  // The caller allowed 16 bytes but a row has 8. The ninth byte is still 0xEE, so nothing was
  // written past the row's end.
  EXPECT_EQ(std::vector<uint8_t>(row, row + 9), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0xEE}));
  EXPECT_EQ(CoreGetRow(&image, row, 1, 8), 1);
  EXPECT_EQ(std::vector<uint8_t>(row, row + 8), (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ImgBitmapRow(&image, 2)[7], 8);
  // Valid rows are 0 to 2. Height itself is the first bad index, and INT32_MAX would overflow a
  // careless offset calculation.
  for (int32_t bad : {-1, 3, INT32_MAX}) {
    EXPECT_EQ(CoreGetRow(&image, row, bad, 8), 0);
    EXPECT_EQ(CorePutRow(&image, in, bad, 8), 0);
    EXPECT_EQ(ImgBitmapRow(&image, bad), nullptr);
  }
  EXPECT_EQ(CoreAccessBitmap(&image), 1);
  EXPECT_EQ(ImgGetLiveCounts().Accesses, 1);
  // Each successful access needs its release, as the live counts are checked for zero at the end
  // of the test.
  EXPECT_EQ(CoreReleaseBitmap(&image), 1);
  EXPECT_EQ(CoreFreeBitmap(&image), 1);
  EXPECT_FALSE(image.Flags & IMAGE_ALLOCATED);
  EXPECT_EQ(image.HostStorage, nullptr);
  EXPECT_EQ(CoreFreeBitmap(&image), 1);  // twice is harmless
  EXPECT_EQ(CoreGetRow(&image, row, 0, 8), 0);
}

TEST_F(ImgCoreTest, StorageIsRefusedAboveTheLimit) {
  ImgSetAllocationLimit(4 * 100);
  ImageDescriptor image{};
  // One pixel at 32 bits is a 4-byte row, so 100 rows use the 400 bytes exactly and 101 rows need
  // 404.
  EXPECT_EQ(CoreCreateBitmap(&image, IMAGE_DESCRIPTOR_SIZE, 1, 1, 100, 32, 0, nullptr, VIEW_TOP_LEFT, 0, 0), 1);
  CoreFreeBitmap(&image);
  EXPECT_EQ(CoreCreateBitmap(&image, IMAGE_DESCRIPTOR_SIZE, 1, 1, 101, 32, 0, nullptr, VIEW_TOP_LEFT, 0, 0), 0);
  // A descriptor the host filled in by hand is checked the same way.
  image = ImageDescriptor{};
  image.Width = 10;
  image.Height = 11;
  // BytesPerLine is left at 0, so the size has to be worked out from the width and depth: 40 bytes
  // times 11 rows is 440, above the limit of 400.
  image.BitsPerPixel = 32;
  EXPECT_EQ(CoreAllocBitmap(&image, 1), 0);
  EXPECT_EQ(image.HostStorage, nullptr);
}

TEST_F(ImgCoreTest, CreateBitmapSetsPaletteAndPerspective) {
  uint8_t palette[16 * 4];
  for (int i = 0; i < 64; ++i) palette[i] = static_cast<uint8_t>(i);
  ImageDescriptor image{};
  ASSERT_EQ(CoreCreateBitmap(&image, IMAGE_DESCRIPTOR_SIZE, 1, 3, 2, 4, 0, palette, VIEW_BOTTOM_LEFT, 0, 0), 1);
  EXPECT_EQ(image.ViewPerspective, VIEW_BOTTOM_LEFT);
  // Without a count from the caller, the number of entries follows from the depth: 4 bits give 16,
  // the 64 bytes compared below.
  EXPECT_EQ(image.ColorCount, 16);
  ASSERT_NE(image.Palette, nullptr);
  EXPECT_NE(image.Palette, palette);  // a copy the bitmap owns
  EXPECT_EQ(std::memcmp(image.Palette, palette, sizeof palette), 0);
  EXPECT_TRUE(image.Flags & IMAGE_ALLOCATED);
  EXPECT_EQ(ImgGetLiveCounts().Bitmaps, 1);
  CoreFreeBitmap(&image);
  EXPECT_EQ(image.Palette, nullptr);
  EXPECT_EQ(CoreCreateBitmap(&image, 100, 1, 3, 2, 4, 0, palette, VIEW_BOTTOM_LEFT, 0, 0), 0);
}

TEST_F(ImgCoreTest, FillBitmapByIndexAndColour) {
  struct Case {
    int32_t Bits;
    // With 1 in the top byte, the low bits are a palette index; index 3 at 4 bits fills both
    // halves of a byte, 0x33. With 0 there it is a colour, and 0x00332211 is stored as 33, 22, 11.
    // White at 16 bits becomes 0x7FFF, low byte first.
    uint32_t Color;
    std::vector<uint8_t> Row;  // the first bytes of every row
  } cases[] = {
      {1, CORE_PALETTE_INDEX_1, {0xFF, 0xFF, 0xFF, 0xFF}},
      {1, 0x01000000, {0, 0, 0, 0}},
      {4, 0x01000003, {0x33, 0x33, 0x33, 0x33}},
      {8, 0x010000C8, {0xC8, 0xC8, 0xC8, 0xC8}},
      {8, 0x00FFFFFF, {15, 15, 15, 15}},  // nearest entry of the 16 given: white
      {24, 0x00332211, {0x33, 0x22, 0x11, 0x33, 0x22, 0x11}},
      {32, 0x00332211, {0x33, 0x22, 0x11, 0xFF}},
      {16, 0x00FFFFFF, {0xFF, 0x7F}},
  };
  uint8_t palette[16 * 4];
  CoreDefaultPalette(palette, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Bits) + " bits, colour " + std::to_string(c.Color));
    ImageDescriptor image{};
    ASSERT_EQ(CoreCreateBitmap(&image, IMAGE_DESCRIPTOR_SIZE, 1, 2, 3, c.Bits, 0, nullptr, VIEW_TOP_LEFT, 0, 0), 1);
    // The colour case at 8 bits needs known entries to search. In this palette entry 15 is white,
    // hence the row of 15s.
    if (c.Bits <= 8) CoreSetPalette(&image, palette, 16);
    EXPECT_EQ(CoreFillBitmap(&image, c.Color), 1);
    for (int32_t r = 0; r < 3; ++r) {
      const uint8_t* row = ImgBitmapRow(&image, r);
      EXPECT_EQ(std::vector<uint8_t>(row, row + c.Row.size()), c.Row) << "row " << r;
    }
    CoreFreeBitmap(&image);
  }
  // There are no pixels to fill, and the call has to report that with 0.
  ImageDescriptor bare{};
  EXPECT_EQ(CoreFillBitmap(&bare, CORE_PALETTE_INDEX_1), 0);
}

TEST_F(ImgCoreTest, PaletteWithoutPixels) {
  uint8_t entries[300 * 4];
  for (int i = 0; i < 1200; ++i) entries[i] = static_cast<uint8_t>(i * 3);
  ImageDescriptor image{};
  image.Width = 4;
  image.Height = 4;
  image.BitsPerPixel = 8;
  // An 8-bit image can address 256 entries, so the other 44 of the 300 are dropped and 1024 bytes
  // are compared.
  CoreSetPalette(&image, entries, 300);
  EXPECT_EQ(image.ColorCount, 256);
  ASSERT_NE(image.Palette, nullptr);
  EXPECT_EQ(std::memcmp(image.Palette, entries, 1024), 0);
  // The palette alone already needs storage, which counts as one live bitmap even though there are
  // no rows.
  EXPECT_EQ(ImgGetLiveCounts().Bitmaps, 1);
  EXPECT_EQ(ImgBitmapRow(&image, 0), nullptr);
  // A negative count is taken as 0 and empties the palette instead of being used as a length.
  CoreSetPalette(&image, entries + 8, -5);
  EXPECT_EQ(image.ColorCount, 0);
  CoreSetPalette(&image, entries + 8, 2);
  EXPECT_EQ(image.Palette[0], entries[8]);
  // Pixels join the same storage; one free releases both.
  ASSERT_EQ(CoreAllocBitmap(&image, 1), 1);
  EXPECT_EQ(ImgGetLiveCounts().Bitmaps, 1);
  EXPECT_EQ(image.ColorCount, 2);
  CoreFreeBitmap(&image);
  EXPECT_EQ(ImgGetLiveCounts().Bitmaps, 0);
}

TEST_F(ImgCoreTest, DefaultPalettes) {
  uint8_t entries[256 * 4];
  // The pattern marks bytes that were not written, which shows how many entries each depth fills:
  // 2 entries end at byte 8 and 16 entries at byte 64.
  std::memset(entries, 0x77, sizeof entries);
  CoreDefaultPalette(entries, 1);
  EXPECT_EQ(std::vector<uint8_t>(entries, entries + 9),
            (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0, 0x77}));
  CoreDefaultPalette(entries, 4);
  EXPECT_EQ(std::vector<uint8_t>(entries + 4, entries + 8), (std::vector<uint8_t>{0xAA, 0, 0, 0}));  // blue
  EXPECT_EQ(std::vector<uint8_t>(entries + 60, entries + 64), (std::vector<uint8_t>{255, 255, 255, 0}));
  EXPECT_EQ(entries[64], 0x77);
  CoreDefaultPalette(entries, 8);
  std::vector<uint32_t> colours;
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(entries[4 * i + 3], 0);
    // The three colour bytes are packed into one number so that sorting can bring equal colours
    // together, which std::unique needs to find duplicates.
    colours.push_back(entries[4 * i] | entries[4 * i + 1] << 8 | entries[4 * i + 2] << 16);
  }
  std::sort(colours.begin(), colours.end());
  EXPECT_EQ(std::unique(colours.begin(), colours.end()), colours.end());  // all distinct
  EXPECT_EQ(colours.front(), 0u);
  EXPECT_EQ(colours.back(), 0xFFFFFFu);
  std::memset(entries, 0x77, sizeof entries);
  // Depths above 8 bits have no palette, so the buffer, refilled with the pattern just before,
  // must stay as it is.
  CoreDefaultPalette(entries, 24);
  EXPECT_EQ(entries[0], 0x77);
  CoreDefaultPalette(nullptr, 8);
}

// --- the mask callbacks ---------------------------------------------------------

// A 1-bit mask bitmap whose row r holds rows[r] as its first byte.
void MakeMaskBitmap(ImageDescriptor& mask, int32_t width, const std::vector<uint8_t>& rows) {
  // Since only the first byte of each row is set, the rows describe up to 8 pixels, leftmost in
  // the highest bit. Pixels beyond that stay 0, which means opaque.
  ASSERT_EQ(CoreCreateBitmap(&mask, IMAGE_DESCRIPTOR_SIZE, 1, width,
                             static_cast<int32_t>(rows.size()), 1, 0, nullptr, VIEW_TOP_LEFT, 0, 0), 1);
  for (size_t r = 0; r < rows.size(); ++r) ImgBitmapRow(&mask, static_cast<int32_t>(r))[0] = rows[r];
}

// The plane has one byte per pixel, 1 for transparent. An empty vector stands for a missing plane
// or row, so it cannot be confused with a row that is opaque throughout.
std::vector<uint8_t> PlaneRowOf(const ImageDescriptor& image, int32_t row) {
  const uint8_t* plane = ImgTransparencyRow(&image, row);
  if (plane == nullptr) return {};
  return std::vector<uint8_t>(plane, plane + image.Width);
}

TEST_F(ImgCoreTest, ApplyMaskMarksTransparentPixelsFromTheBottomRow) {
  for (int32_t view : {VIEW_TOP_LEFT, VIEW_BOTTOM_LEFT}) {
    SCOPED_TRACE(view == VIEW_TOP_LEFT ? "top-left" : "bottom-left");
    ImageDescriptor image{};
    ASSERT_EQ(CoreCreateBitmap(&image, IMAGE_DESCRIPTOR_SIZE, 1, 3, 2, 8, 0, nullptr, view, 0, 0), 1);
    EXPECT_EQ(ImgTransparencyRow(&image, 0), nullptr);
    ImageDescriptor mask{};
    // 0xA0 is 1010 0000, so its three pixels read 1, 0, 1; 0x40 is 0100 0000 and reads 0, 1, 0.
    MakeMaskBitmap(mask, 3, {0xA0, 0x40});  // file order: bottom row first
    ApplyMaskCallbackFn apply = ImgDefaultApplyMaskCallback();
    EXPECT_EQ(apply(&image, 0, &mask, 6), FLT_SUCCESS);
    std::vector<uint8_t> bottom = {1, 0, 1}, top = {0, 1, 0};
    // The first mask row belongs to the bottom of the picture. That is storage row 0 in a
    // bottom-left image, but the last one, 1, in a top-left image.
    int32_t bottomRow = view == VIEW_BOTTOM_LEFT ? 0 : 1;
    EXPECT_EQ(PlaneRowOf(image, bottomRow), bottom);
    EXPECT_EQ(PlaneRowOf(image, 1 - bottomRow), top);
    EXPECT_EQ(ImgTransparencyRow(&image, 2), nullptr);
    CoreFreeBitmap(&mask);
    CoreFreeBitmap(&image);
    // The plane lives in the image's storage, so freeing the bitmap removes it too.
    EXPECT_EQ(ImgTransparencyRow(&image, 0), nullptr);
  }
}

TEST_F(ImgCoreTest, ApplyMaskRefusesBadArguments) {
  ApplyMaskCallbackFn apply = ImgDefaultApplyMaskCallback();
  ImageDescriptor image{};
  ASSERT_EQ(CoreCreateBitmap(&image, IMAGE_DESCRIPTOR_SIZE, 1, 9, 2, 8, 0, nullptr, VIEW_TOP_LEFT, 0, 0), 1);
  ImageDescriptor narrow{}, low{}, noPixels{};
  // Each mask breaks one rule for the 9 x 2 image: this one is a pixel too narrow, the next a row
  // too low, and the third has a descriptor of the right size but no pixels.
  MakeMaskBitmap(narrow, 8, {0, 0});
  MakeMaskBitmap(low, 9, {0});
  ASSERT_EQ(CoreInitBitmap(&noPixels, IMAGE_DESCRIPTOR_SIZE, 9, 2, 1), 1);
  EXPECT_EQ(apply(nullptr, 0, &low, 6), FLT_ERR_INVALID_PARAMETER);
  EXPECT_EQ(apply(&image, 0, nullptr, 6), FLT_ERR_INVALID_PARAMETER);
  EXPECT_EQ(apply(&image, 0, &narrow, 6), FLT_ERR_INVALID_PARAMETER);
  EXPECT_EQ(apply(&image, 0, &low, 6), FLT_ERR_INVALID_PARAMETER);
  EXPECT_EQ(apply(&image, 0, &noPixels, 6), FLT_ERR_INVALID_PARAMETER);
  // A refused call must not leave a plane behind, or the image would seem to have transparency.
  EXPECT_EQ(ImgTransparencyRow(&image, 0), nullptr);
  CoreFreeBitmap(&narrow);
  CoreFreeBitmap(&low);
  CoreFreeBitmap(&image);
}

// A host image without pixels (rows go to LineCallback) still keeps its
// transparency, in storage that CoreFreeBitmap releases.
TEST_F(ImgCoreTest, ApplyMaskOnAnImageWithoutPixels) {
  ImageDescriptor image{};
  image.Width = 2;
  image.Height = 1;
  image.BitsPerPixel = 24;
  ImageDescriptor mask{};
  MakeMaskBitmap(mask, 2, {0x40});
  EXPECT_EQ(ImgDefaultApplyMaskCallback()(&image, 0, &mask, 6), FLT_SUCCESS);
  EXPECT_EQ(PlaneRowOf(image, 0), (std::vector<uint8_t>{0, 1}));
  // One count is the mask and the other is the storage the callback made for the image, so the
  // caller must free both.
  EXPECT_EQ(ImgGetLiveCounts().Bitmaps, 2);
  CoreFreeBitmap(&mask);
  CoreFreeBitmap(&image);
}

TEST_F(ImgCoreTest, MakeMaskFromAlpha) {
  for (int32_t view : {VIEW_TOP_LEFT, VIEW_BOTTOM_LEFT}) {
    ImageDescriptor source{};
    ASSERT_EQ(CoreCreateBitmap(&source, IMAGE_DESCRIPTOR_SIZE, 1, 3, 2, 32, 0, nullptr, view, 0, 0), 1);
    // The values sit around the limit: 128 is drawn and 127 is not.
    const uint8_t alphas[2][3] = {{255, 127, 128}, {0, 200, 10}};
    for (int32_t r = 0; r < 2; ++r)
      for (int32_t x = 0; x < 3; ++x) ImgBitmapRow(&source, r)[4 * x + 3] = alphas[r][x];
    ImageDescriptor mask;
    std::memset(&mask, 0, sizeof mask);
    ASSERT_EQ(ImgDefaultMakeMaskCallback()(&source, &mask, IMAGE_DESCRIPTOR_SIZE), 1);
    EXPECT_EQ(mask.Width, 3);
    EXPECT_EQ(mask.Height, 2);
    EXPECT_EQ(mask.BitsPerPixel, 1);
    EXPECT_EQ(mask.BytesPerLine, 4);
    // The mask takes over the source's view, so row r of one belongs to row r of the other and no
    // flipping is needed in either case.
    EXPECT_EQ(mask.ViewPerspective, view);
    ASSERT_EQ(mask.ColorCount, 2);
    EXPECT_EQ(std::vector<uint8_t>(mask.Palette, mask.Palette + 8),
              (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
    // Set bits are drawn; the padding bits count as drawn.
    EXPECT_EQ(ImgBitmapRow(&mask, 0)[0], 0xBF);
    EXPECT_EQ(ImgBitmapRow(&mask, 1)[0], 0x5F);
    EXPECT_EQ(ImgBitmapRow(&mask, 1)[3], 0xFF);
    CoreFreeBitmap(&mask);
    CoreFreeBitmap(&source);
  }
}

// ApplyMask then MakeMask gives back the file's AND mask, inverted.
TEST_F(ImgCoreTest, MakeMaskFromTheTransparencyPlane) {
  for (int32_t view : {VIEW_TOP_LEFT, VIEW_BOTTOM_LEFT}) {
    SCOPED_TRACE(view);
    ImageDescriptor image{};
    ASSERT_EQ(CoreCreateBitmap(&image, IMAGE_DESCRIPTOR_SIZE, 1, 4, 3, 8, 0, nullptr, view, 0, 0), 1);
    ImageDescriptor made{};
    // A made mask has the opposite sense to the file's AND mask: 1 is drawn. An image without a
    // transparency plane therefore yields rows of ones.
    ASSERT_EQ(ImgDefaultMakeMaskCallback()(&image, &made, IMAGE_DESCRIPTOR_SIZE), 1);
    for (int32_t r = 0; r < 3; ++r) EXPECT_EQ(ImgBitmapRow(&made, r)[0], 0xFF);  // nothing transparent yet
    // The descriptor is used again below, so its first storage has to be freed now or it would be
    // lost.
    CoreFreeBitmap(&made);

    ImageDescriptor mask{};
    MakeMaskBitmap(mask, 4, {0x80, 0x30, 0xF0});
    ASSERT_EQ(ImgDefaultApplyMaskCallback()(&image, 0, &mask, 6), FLT_SUCCESS);
    ASSERT_EQ(ImgDefaultMakeMaskCallback()(&image, &made, IMAGE_DESCRIPTOR_SIZE), 1);
    for (int32_t fileRow = 0; fileRow < 3; ++fileRow) {
      // This undoes the bottom-up file order: in a top-left image of three rows, file row 0 is
      // storage row 2.
      int32_t storageRow = view == VIEW_BOTTOM_LEFT ? fileRow : 2 - fileRow;
      uint8_t andBits = ImgBitmapRow(&mask, fileRow)[0];
      // The four unused bits are 0 in the mask and 1 in the made row, so inverting the whole byte
      // also covers the padding: 0x30 becomes 0xCF.
      EXPECT_EQ(ImgBitmapRow(&made, storageRow)[0], static_cast<uint8_t>(~andBits)) << fileRow;
    }
    CoreFreeBitmap(&made);
    CoreFreeBitmap(&mask);
    CoreFreeBitmap(&image);
  }
}

TEST_F(ImgCoreTest, MakeMaskRefusesWhatItCannotMake) {
  MakeMaskCallbackFn make = ImgDefaultMakeMaskCallback();
  ImageDescriptor source{}, mask{};
  // This sets up the descriptor without allocating pixels, so the first attempt has a 32-bit
  // source but no data behind it.
  ASSERT_EQ(CoreInitBitmap(&source, IMAGE_DESCRIPTOR_SIZE, 4, 4, 32), 1);
  EXPECT_EQ(make(&source, &mask, IMAGE_DESCRIPTOR_SIZE), 0);  // no alpha to read
  ASSERT_EQ(CoreAllocBitmap(&source, 1), 1);
  EXPECT_EQ(make(&source, &mask, 160), 0);
  EXPECT_EQ(make(nullptr, &mask, IMAGE_DESCRIPTOR_SIZE), 0);
  EXPECT_EQ(make(&source, nullptr, IMAGE_DESCRIPTOR_SIZE), 0);
  // The one live bitmap is the source. The refused calls must not leave a half-made mask behind
  // that nobody would free.
  EXPECT_EQ(ImgGetLiveCounts().Bitmaps, 1);
  CoreFreeBitmap(&source);
}

TEST_F(ImgCoreTest, CallbackTableFollowsTheCurrentCallbacks) {
  CoreCallbackTable table;
  // The slots start with an address that is no callback, so a slot that CoreGetCallbacks leaves
  // unwritten fails the check instead of passing as null.
  for (auto& slot : table.Slots) slot.store(&table);
  CoreGetCallbacks(&table);
  for (int32_t i = 0; i < CORE_CALLBACK_SLOTS; ++i) {
    void* expected = i == CORE_SLOT_APPLY_MASK ? reinterpret_cast<void*>(ImgDefaultApplyMaskCallback())
                     : i == CORE_SLOT_MAKE_MASK ? reinterpret_cast<void*>(ImgDefaultMakeMaskCallback())
                                                : nullptr;
    EXPECT_EQ(table.Slots[i].load(), expected) << "slot " << i;
  }
  // Null is passed on as it is and not replaced by the default, so a reader of the table has to
  // check the slot before calling it. The table is a snapshot: it changes only when
  // CoreGetCallbacks runs again.
  ImgSetApplyMaskCallback(nullptr);
  ImgSetMakeMaskCallback(nullptr);
  CoreGetCallbacks(&table);
  EXPECT_EQ(table.Slots[CORE_SLOT_APPLY_MASK].load(), nullptr);
  EXPECT_EQ(table.Slots[CORE_SLOT_MAKE_MASK].load(), nullptr);
  ImgRestoreDefaultCallbacks();
  CoreGetCallbacks(&table);
  EXPECT_EQ(table.Slots[CORE_SLOT_MAKE_MASK].load(), reinterpret_cast<void*>(ImgDefaultMakeMaskCallback()));
}

// --- global memory --------------------------------------------------------------

#if !defined(_WIN32)
TEST_F(ImgCoreTest, GlobalBlocksLockAndFree) {
  FltGlobalHandle block = CoreGlobalAlloc(CORE_GMEM_MOVEABLE | CORE_GMEM_ZEROINIT, 100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(CoreGlobalSize(block), 100u);
  EXPECT_EQ(ImgGetLiveCounts().GlobalBlocks, 1);
  uint8_t* data = static_cast<uint8_t*>(CoreGlobalLock(block));
  ASSERT_NE(data, nullptr);
  EXPECT_NE(static_cast<void*>(data), block);  // a movable block's handle is not its memory
  EXPECT_TRUE(std::all_of(data, data + 100, [](uint8_t b) { return b == 0; }));
  // Locks nest: a second lock returns the same address and raises the count to 2, so two unlocks
  // are needed. The result of an unlock tells whether the block is still locked.
  EXPECT_EQ(CoreGlobalLock(block), data);
  EXPECT_EQ(ImgGetLiveCounts().GlobalLocks, 2);
  EXPECT_EQ(CoreGlobalUnlock(block), 1);  // still locked once
  EXPECT_EQ(CoreGlobalUnlock(block), 0);
  EXPECT_EQ(CoreGlobalUnlock(block), 0);  // not below zero
  EXPECT_EQ(ImgGetLiveCounts().GlobalLocks, 0);
  EXPECT_EQ(CoreGlobalFree(block), nullptr);
  EXPECT_EQ(ImgGetLiveCounts().GlobalBlocks, 0);
  int local = 0;
  // Success is reported as null and refusal by handing the argument back, so a caller has to
  // compare with null to learn whether the block is gone.
  EXPECT_EQ(CoreGlobalFree(&local), static_cast<FltGlobalHandle>(&local));  // not a block: refused
  EXPECT_EQ(CoreGlobalLock(&local), nullptr);
}
#endif

TEST_F(ImgCoreTest, TrackedAndUntrackedHandlesAreFreed) {
  struct Case {
    const char* Name;
    int32_t Kind;  // 0: not tracked
    bool ByFreeGlobal;
  } cases[] = {
      {"kind_3_free_global", TRACK_GLOBAL, true},
      {"kind_1_free_handle", TRACK_HANDLE, false},
      {"untracked_free_handle", 0, false},
      {"untracked_free_global", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FltGlobalHandle block = CoreGlobalAlloc(CORE_GMEM_MOVEABLE, 16);
    ASSERT_NE(block, nullptr);
    // Tracking is optional. Both ways of freeing must work for a block that was never tracked, and
    // must also drop the tracking record of one that was.
    if (c.Kind != 0) CoreTrackHandle(c.Kind, block, __LINE__, u".\\common\\Bmp");
    void* data = CoreGlobalLock(block);
    ASSERT_NE(data, nullptr);
    std::memset(data, 0xAB, 16);
    // The lock is balanced before the block is freed, so neither a lock nor a block should be left
    // in the live counts.
    CoreGlobalUnlock(block);
    if (c.ByFreeGlobal)
      CoreFreeGlobal(block, __LINE__, u".\\common\\Bmp");
    else
      CoreFreeHandle(block, __LINE__, u".\\common\\Bmp");
    EXPECT_TRUE(NothingAlive());
  }
  // Cleanup code may pass a handle that was never allocated, so null has to be accepted by both
  // calls.
  CoreFreeHandle(nullptr, __LINE__, u"t");
  CoreFreeGlobal(nullptr, __LINE__, u"t");
}

}  // namespace
