// The RLE8 and RLE4 decoders, row by row over one read buffer and state.
#include <gtest/gtest.h>

#include "common/Load.h"
#include "support/TestHost.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Decodes rows of rowLength bytes from data through a read buffer of
// bufferSize bytes. Every row sits in a larger block whose tail must stay
// untouched.
std::vector<Bytes> DecodeRows(const Bytes& data, bool rle4, uint32_t rowLength, uint32_t rows,
                              uint32_t bufferSize = 4096) {
  // The file, the stream and the read memory are all local to one call, so each call decodes its
  // data from the first byte.
  imgcore::File file = MemoryFile(data);
  CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_READ, 256);
  // An EXPECT, since the ASSERT macros need a function returning void; a failed open is recorded
  // and the loop still runs.
  EXPECT_NE(stream, -1);
  Bytes readMemory(bufferSize);
  ReadBuffer buffer;
  StartReadBuffer(&buffer, readMemory.data(), bufferSize);
  // Zeroed once and kept outside the loop: a delta to a later row or an end of bitmap read in one
  // row must still hold for the rows after it.
  RleState state{};
  std::vector<Bytes> out;
  for (uint32_t r = 0; r < rows; ++r) {
    // The fill covers the row as well as the 16 guard bytes, so a blank pixel the decoder leaves
    // unwritten shows up as 0xCC instead of the expected 0.
    Bytes row(rowLength + 16, 0xCC);
    uint32_t produced = rle4 ? DecodeRowRle4(row.data(), stream, rowLength, &buffer, &state)
                             : DecodeRowRle8(row.data(), stream, rowLength, &buffer, &state);
    // The full length is expected even for rows that lie after the end of bitmap or the end of the
    // stream.
    EXPECT_EQ(produced, rowLength);
    for (uint32_t i = rowLength; i < row.size(); ++i)
      EXPECT_EQ(row[i], 0xCC) << "row " << r << " written at " << i;
    row.resize(rowLength);
    out.push_back(row);
  }
  CoreCloseStream(stream);
  return out;
}

Bytes Padded(Bytes start, size_t length) {
  start.resize(length, 0);
  return start;
}

// RowLength counts bytes, so an RLE4 row of 4 holds 8 pixels. The size of Want also sets how many
// rows are decoded.
struct RowCase {
  const char* Name;
  bool Rle4;
  uint32_t RowLength;
  Bytes Data;
  std::vector<Bytes> Want;
};

TEST(RleDecode, RowsOfTheCodesThatMatter) {
  // Delta operands are columns right, then rows down: after four 9s, 00 02 03 02 moves from column
  // 4 to column 7 two rows on, leaving the row between blank. RLE4 counts are pixels, and a run
  // starts with its high nibble at any column: one pixel right, then 03 AB, gives 0, A, B, A, or
  // 0x0A 0xBA.
  const std::vector<RowCase> cases = {
      {"rle8 runs and end of line", false, 8, {0x03, 0x05, 0x02, 0x07, 0x00, 0x00},
       {{0x05, 0x05, 0x05, 0x07, 0x07, 0, 0, 0}}},
      {"rle8 odd absolute run skips its pad", false, 8,
       {0x00, 0x03, 0x11, 0x22, 0x33, 0x00, 0x00, 0x00, 0x02, 0x44, 0x00, 0x01},
       {Padded({0x11, 0x22, 0x33}, 8), Padded({0x44, 0x44}, 8)}},
      {"rle4 run alternates nibbles", true, 4, {0x05, 0x12, 0x00, 0x01}, {{0x12, 0x12, 0x10, 0}}},
      {"rle4 delta right then run", true, 4, {0x00, 0x02, 0x01, 0x00, 0x03, 0xAB, 0x00, 0x01},
       {{0x0A, 0xBA, 0, 0}}},
      {"rle4 absolute run of 5 and its pad", true, 4,
       {0x00, 0x05, 0x12, 0x34, 0x50, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00, 0x01},
       {{0x12, 0x34, 0x50, 0}, {0xF0, 0, 0, 0}}},
      {"delta to a later row", false, 8,
       {0x04, 0x09, 0x00, 0x02, 0x03, 0x02, 0x01, 0x06, 0x00, 0x01},
       {Padded({9, 9, 9, 9}, 8), Bytes(8, 0), Padded({0, 0, 0, 0, 0, 0, 0, 6}, 8)}},
      {"delta in the same row", false, 8, {0x02, 0x01, 0x00, 0x02, 0x05, 0x00, 0x01, 0x03, 0x00, 0x01},
       {{1, 1, 0, 0, 0, 0, 0, 3}}},
      {"end of bitmap blanks the rest", false, 4,
       {0x02, 0x08, 0x00, 0x01, 0x04, 0x09, 0x00, 0x00},
       {{8, 8, 0, 0}, Bytes(4, 0), Bytes(4, 0)}},
      {"rle8 run cut at the row end", false, 64, {0x00, 0x02, 0x0A, 0x00, 0xC8, 0x07, 0x00, 0x01},
       {[] {
         // The run of 200 starts at column 10, so 54 pixels fit and the other 146 are dropped, not
         // carried into a next row.
         Bytes row(64, 7);
         for (int i = 0; i < 10; ++i) row[i] = 0;
         return row;
       }()}},
      {"rle8 absolute run cut at the row end stays in step", false, 64,
       {0x00, 0x02, 0x3C, 0x00, 0x00, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x00, 0x00, 0x01, 0x77,
        0x00, 0x01},
       {[] {
          // Only 4 of the 10 literals fit from column 60. The other six must still be consumed, or
          // they would be read as codes and the 0x77 would not open the next row.
          Bytes row(64, 0);
          for (int i = 0; i < 4; ++i) row[60 + i] = static_cast<uint8_t>(i + 1);
          return row;
        }(),
        Padded({0x77}, 64)}},
      {"rle4 run cut at the row end", true, 4, {0x00, 0x02, 0x06, 0x00, 0x05, 0xAB, 0x00, 0x01},
       {{0, 0, 0, 0xAB}}},
      {"rle4 odd absolute run cut at the row end", true, 4,
       {0x00, 0x02, 0x06, 0x00, 0x00, 0x07, 0x12, 0x34, 0x56, 0x70, 0x00, 0x00, 0x01, 0xCD, 0x00, 0x01},
       {{0, 0, 0, 0x12}, {0xC0, 0, 0, 0}}},
      {"deltas past the row, then a run writes nothing", false, 4,
       {0x00, 0x02, 0xFF, 0x00, 0x00, 0x02, 0xFF, 0x00, 0x03, 0x09, 0x00, 0x00, 0x01, 0x05, 0x00, 0x01},
       {Bytes(4, 0), {5, 0, 0, 0}}},
      {"stream ends inside the first row", false, 4, {0x02, 0x03, 0x05}, {{3, 3, 0, 0}, Bytes(4, 0)}},
      {"stream ends inside an absolute run", false, 8, {0x00, 0x05, 0x01, 0x02},
       {Padded({1, 2}, 8), Bytes(8, 0)}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<Bytes> rows =
        DecodeRows(c.Data, c.Rle4, c.RowLength, static_cast<uint32_t>(c.Want.size()));
    EXPECT_EQ(rows, c.Want);
  }
  EXPECT_TRUE(NothingAlive());
}

TEST(RleDecode, PadParityDoesNotDependOnTheReadBufferSize) {
  // Odd absolute runs of both decoders, each followed by its pad byte,
  // across rows; every buffer size must decode the same rows.
  Bytes rle8 = {0x00, 0x03, 0x11, 0x22, 0x33, 0x00, 0x01, 0x44, 0x00, 0x00,
                0x00, 0x05, 1, 2, 3, 4, 5, 0x00, 0x02, 0x66, 0x00, 0x00,
                0x00, 0x03, 7, 8, 9, 0xEE, 0x00, 0x01};
  // The pad follows the parity of the bytes, not of the pixels: 5 pixels take 3 bytes and a pad,
  // while 3 and 7 pixels take 2 and 4 bytes and none.
  Bytes rle4 = {0x00, 0x03, 0x12, 0x30, 0x00, 0x00, 0x00, 0x07, 0x45, 0x67, 0x89, 0xA0,
                0x00, 0x00, 0x00, 0x05, 0xBC, 0xDE, 0xF0, 0x00, 0x00, 0x01};
  // At 4096 bytes the buffer is larger than either stream, so these reference rows are decoded
  // without a run being split by the buffer's size.
  std::vector<Bytes> want8 = DecodeRows(rle8, false, 8, 4, 4096);
  std::vector<Bytes> want4 = DecodeRows(rle4, true, 4, 4, 4096);
  EXPECT_EQ(want8[0], Padded({0x11, 0x22, 0x33, 0x44}, 8));
  EXPECT_EQ(want8[1], Padded({1, 2, 3, 4, 5, 0x66, 0x66}, 8));
  EXPECT_EQ(want8[2], Padded({7, 8, 9}, 8));
  EXPECT_EQ(want4[1], (Bytes{0x45, 0x67, 0x89, 0xA0}));
  EXPECT_EQ(want4[2], (Bytes{0xBC, 0xDE, 0xF0, 0x00}));
  // With a size of 1, each code, literal and pad byte needs its own fill; the other sizes put the
  // boundaries at varying places inside runs.
  for (uint32_t size : {1u, 2u, 3u, 5u, 7u, 9u, 13u}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(DecodeRows(rle8, false, 8, 4, size), want8);
    EXPECT_EQ(DecodeRows(rle4, true, 4, 4, size), want4);
  }
}

TEST(RleDecode, HugeDeltaChainsEndWithoutWrapping) {
  // 40000 deltas of 255 carry the column far past the row; the row stays blank
  // and the next row decodes normally.
  Bytes data;
  for (int i = 0; i < 40000; ++i) data.insert(data.end(), {0x00, 0x02, 0xFF, 0x00});
  // The run of 9 lies past the row and must vanish; a column wrapped back below 4 would let it
  // show. The end of line then returns to column 0 for the 8.
  data.insert(data.end(), {0x01, 0x09, 0x00, 0x00, 0x01, 0x08, 0x00, 0x01});
  std::vector<Bytes> rows = DecodeRows(data, false, 4, 2, 64);
  EXPECT_EQ(rows[0], Bytes(4, 0));
  EXPECT_EQ(rows[1], (Bytes{8, 0, 0, 0}));
  rows = DecodeRows(data, true, 4, 2, 64);
  EXPECT_EQ(rows[1], (Bytes{0x00, 0, 0, 0}));  // 0x08's high nibble is 0
}

}  // namespace
