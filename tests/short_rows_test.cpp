// Rows a file lacks: what a host that asks with LOAD_REPORT_SHORT_ROWS is
// told, that the rows and the result are those of a host that does not ask,
// and a data offset inside the colour table of a file cut after its last
// pixel.
#include <gtest/gtest.h>

#include "LoadFixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct ShortCase {
  const char* Name;
  Bytes File;
  uint32_t RowBytes;
  bool Tolerate;  // LOAD_TOLERATE_SHORT_READ
  int32_t Want;
  bool Missing;   // FILE_INFO_ROWS_MISSING for a host that asks
};

// A 3 x 3 picture at 8 bits (rows of 4 bytes, one of padding), or RLE data.
Bytes Picture8(const Bytes& pixels, uint32_t compression = 0) {
  BmpBuilder s;
  s.Width = 3;
  s.Height = 3;
  s.Bits = 8;
  s.Compression = compression;
  s.Palette = GrayPalette(256);
  s.Pixels = pixels;
  return BuildBmp(s);
}

Bytes Picture4Rle(const Bytes& codes) {
  BmpBuilder s;
  s.Width = 3;
  s.Height = 3;
  s.Bits = 4;
  s.Compression = 2;
  s.Palette = GrayPalette(16);
  s.Pixels = codes;
  return BuildBmp(s);
}

Bytes Cut(Bytes file, size_t bytes) {
  file.resize(file.size() - bytes);
  return file;
}

std::vector<ShortCase> Cases() {
  const Bytes rows = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
  const Bytes plain = Picture8(rows);
  // Three rows of a run of 3, each closed by an end of line, then the end of bitmap.
  const Bytes rle8 = {3, 1, 0, 0, 3, 2, 0, 0, 3, 3, 0, 0, 0, 1};
  const Bytes rle4 = {3, 0x12, 0, 0, 3, 0x34, 0, 0, 3, 0x56, 0, 0, 0, 1};
  return {
      {"whole", plain, 4, false, FLT_SUCCESS, false},
      {"last row without its padding", Cut(plain, 1), 4, false, FLT_SUCCESS, false},
      {"last row without a pixel", Cut(plain, 2), 4, false, FLT_SUCCESS, true},
      {"two rows missing, tolerated", Cut(plain, 8), 4, true, FLT_SUCCESS, true},
      {"two rows missing", Cut(plain, 8), 4, false, FLT_ERR_READ, false},
      {"RLE8 whole", Picture8(rle8, 1), 4, false, FLT_SUCCESS, false},
      {"RLE8 without the end of bitmap", Cut(Picture8(rle8, 1), 2), 4, false, FLT_SUCCESS, false},
      {"RLE8 last row without its end of line", Cut(Picture8(rle8, 1), 4), 4, false, FLT_SUCCESS,
       false},
      {"RLE8 last run without its colour", Cut(Picture8(rle8, 1), 5), 4, false, FLT_SUCCESS, true},
      {"RLE8 cut after the first row", Cut(Picture8(rle8, 1), 10), 4, false, FLT_SUCCESS, true},
      {"RLE8 early end of bitmap", Picture8({3, 1, 0, 1}, 1), 4, false, FLT_SUCCESS, false},
      {"RLE8 cut inside an absolute run", Picture8({0, 3, 1, 2}, 1), 4, false, FLT_SUCCESS, true},
      {"RLE4 whole", Picture4Rle(rle4), 4, false, FLT_SUCCESS, false},
      {"RLE4 cut in the second row", Cut(Picture4Rle(rle4), 9), 4, false, FLT_SUCCESS, true},
  };
}

struct Outcome {
  int32_t Result;
  std::vector<Bytes> Rows;
  uint32_t Flags;
};

Outcome RunLoad(const ShortCase& c, bool ask, uint32_t flagsBefore) {
  Load load(c.File, 3, 3, c.File[28], c.RowBytes);  // the depth the header states
  load.Request().ReadBufferSize = 3;  // fills that end inside rows and codes
  if (c.Tolerate) load.Setup->Options.Flags |= LOAD_TOLERATE_SHORT_READ;
  if (ask) load.Setup->Options.Flags |= LOAD_REPORT_SHORT_ROWS;
  load.Setup->Info.Flags = flagsBefore;
  Outcome out{load.Run(), {}, load.Setup->Info.Flags};
  for (const DeliveredRow& row : load.Delivered()) out.Rows.push_back(row.Bytes);
  return out;
}

TEST(ShortRows, AnAskingHostIsToldRowsWereMissingAndGetsTheSameRows) {
  for (const ShortCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    const Outcome plain = RunLoad(c, false, FILE_INFO_ROWS_MISSING);
    const Outcome asked = RunLoad(c, true, FILE_INFO_ROWS_MISSING);
    EXPECT_EQ(plain.Result, c.Want);
    EXPECT_EQ(asked.Result, c.Want);
    EXPECT_EQ(asked.Rows, plain.Rows);
    // A host that does not ask finds its record as it left it.
    EXPECT_EQ(plain.Flags, static_cast<uint32_t>(FILE_INFO_ROWS_MISSING));
    if (c.Want == FLT_SUCCESS) {
      EXPECT_EQ((asked.Flags & FILE_INFO_ROWS_MISSING) != 0, c.Missing);
    }
    EXPECT_TRUE(NothingAlive());
  }
}

TEST(ShortRows, OtherFlagsOfTheRecordStay) {
  const ShortCase c = Cases()[2];
  const Outcome asked = RunLoad(c, true, 0x1);
  EXPECT_EQ(asked.Flags, 0x1u | FILE_INFO_ROWS_MISSING);
  EXPECT_EQ(RunLoad(Cases()[0], true, 0x1).Flags, 0x1u);
}

// A data offset inside the colour table, the rows after the whole table and
// the file ending after the last pixel, without the last row's padding (a
// writer that left the table out of the offset): the rows are read from
// after the table, not from inside it.
TEST(ShortRows, OffsetInsideTheTableOfAFileCutAfterItsLastPixel) {
  BmpBuilder s;
  s.Width = 3;
  s.Height = 2;
  s.Bits = 8;
  s.Palette = GrayPalette(256);
  s.Pixels = {10, 20, 30, 0, 40, 50, 60};
  s.DataOffset = 14 + 40 + 4 * 16;  // the offset of a 16-entry table
  Bytes file = BuildBmp(s);
  // BuildBmp puts the rows after the palette; the offset lies inside it.
  ASSERT_EQ(file.size(), 14 + 40 + 1024 + 7u);
  Load load(file, 3, 2, 8, 4);
  load.Setup->Options.Flags = LOAD_REPORT_SHORT_ROWS;
  ASSERT_EQ(load.Run(), FLT_SUCCESS);
  ASSERT_EQ(load.Delivered().size(), 2u);
  EXPECT_EQ(load.Delivered()[0].Bytes, (Bytes{10, 20, 30, 0}));
  EXPECT_EQ(load.Delivered()[1].Bytes, (Bytes{40, 50, 60, 0}));
  EXPECT_EQ(load.Setup->Info.Flags & FILE_INFO_ROWS_MISSING, 0u);
  EXPECT_EQ(load.Image().ColorCount, 256);
}

}  // namespace
