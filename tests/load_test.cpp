// The load driver and the row pipeline: what reaches the host for every
// kind of file, the descriptor fields a load sets, windows and short reads.
#include <gtest/gtest.h>

#include "LoadFixtures.h"
#include "common/Load.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Row r of a test picture: bytes that differ from row to row and column to column.
Bytes PatternRow(uint32_t length, uint32_t r) {
  Bytes row(length);
  // The sum is cut to one byte, so row 0 starts at 0x10, row 14 at 0xF0 and row 15 at 0x00. Rows
  // 16 apart hold the same bytes, so row 70 reads like row 86.
  for (uint32_t i = 0; i < length; ++i) row[i] = static_cast<uint8_t>(0x10 * (r + 1) + i);
  return row;
}

// The rows follow each other with nothing between them, so length must already be the stored row
// length, padding included.
Bytes PatternRows(uint32_t length, uint32_t count) {
  Bytes out;
  for (uint32_t r = 0; r < count; ++r) {
    Bytes row = PatternRow(length, r);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

struct KindCase {
  const char* Name;
  BmpBuilder Spec;
  // Stored length with padding to four bytes: three pixels at 24 bits take 9 bytes and are stored
  // as 12.
  uint32_t RowBytes;
  int32_t View;
  int32_t ColorCount;
};

// Builds an uncompressed picture whose pixel bytes are the pattern. RLE cases pass a rowBytes of
// 0, which leaves Pixels empty, and then set Compression and their own stream.
BmpBuilder Spec(int32_t w, int32_t h, uint16_t bits, uint32_t headerSize, uint32_t rowBytes,
             uint32_t entrySize = 4) {
  BmpBuilder s;
  s.Width = w;
  s.Height = h;
  s.Bits = bits;
  s.HeaderSize = headerSize;
  if (bits <= 8) s.Palette = GrayPalette(1u << bits, entrySize);
  // A negative height marks a file stored top row first, so -3 still needs three rows. Pattern row
  // 0 is the first one in the file, whichever end of the picture it shows.
  s.Pixels = PatternRows(rowBytes, static_cast<uint32_t>(h < 0 ? -h : h));
  return s;
}

std::vector<KindCase> KindCases() {
  std::vector<KindCase> cases = {
      {"bmp1", Spec(3, 3, 1, 40, 4), 4, VIEW_BOTTOM_LEFT, 2},
      {"bmp4", Spec(9, 3, 4, 40, 8), 8, VIEW_BOTTOM_LEFT, 16},
      {"bmp8", Spec(5, 3, 8, 40, 8), 8, VIEW_BOTTOM_LEFT, 256},
      {"bmp16", Spec(3, 3, 16, 40, 8), 8, VIEW_BOTTOM_LEFT, 0},
      {"bmp24", Spec(3, 3, 24, 40, 12), 12, VIEW_BOTTOM_LEFT, 0},
      {"bmp32", Spec(2, 3, 32, 40, 8), 8, VIEW_BOTTOM_LEFT, 0},
      {"os2v1", Spec(5, 3, 8, 12, 8, 3), 8, VIEW_BOTTOM_LEFT, 256},
      {"os2v2", Spec(5, 3, 8, 64, 8), 8, VIEW_BOTTOM_LEFT, 256},
      {"topdown", Spec(3, -3, 24, 40, 12), 12, VIEW_TOP_LEFT, 0},
      {"array40", Spec(3, 3, 24, 40, 12), 12, VIEW_BOTTOM_LEFT, 0},
      {"array12", Spec(3, 3, 24, 12, 12), 12, VIEW_BOTTOM_LEFT, 0},
  };
  // The two indices are the positions of array40 and array12 in the table above, so a case
  // inserted before them would shift the Array flag onto the wrong kinds.
  cases[9].Spec.Array = true;
  cases[10].Spec.Array = true;
  return cases;
}

TEST(LoadKinds, DeliversEveryStoredRowInFileOrderWithItsFlags) {
  for (const KindCase& c : KindCases()) {
    SCOPED_TRACE(c.Name);
    // The host's height is written as 3 instead of being taken from the spec, because topdown
    // stores -3.
    Load load(BuildBmp(c.Spec), c.Spec.Width, 3, c.Spec.Bits, c.RowBytes);
    ASSERT_EQ(load.Run(), FLT_SUCCESS);
    const auto& rows = load.Delivered();
    ASSERT_EQ(rows.size(), 3u);
    const uint32_t flags[3] = {PLAIN_ROW | LINE_FIRST_ROW, PLAIN_ROW, PLAIN_ROW | LINE_LAST_ROW};
    for (uint32_t r = 0; r < 3; ++r) {
      // The pattern fills the padding as well, so this compares the whole stored row. Rows arrive
      // in stored order for both views; a bottom-first file is not turned over.
      EXPECT_EQ(rows[r].Bytes, PatternRow(c.RowBytes, r)) << "row " << r;
      EXPECT_EQ(rows[r].Flags, flags[r]);
      EXPECT_EQ(rows[r].Index, static_cast<int32_t>(r));
      EXPECT_EQ(rows[r].Count, 1);
    }
    EXPECT_EQ(load.Image().ViewPerspective, c.View);
    EXPECT_EQ(load.Image().ColorCount, c.ColorCount);
    EXPECT_EQ(load.Image().Order, c.Spec.Bits <= 8 ? 0 : 1);
    if (c.ColorCount > 0) {
      // Stored blue, green, red; the reserved byte is cleared.
      const uint8_t* p = load.Image().Palette;
      // Entry 1 is looked up at bytes 4 to 7 for all palette kinds. The os2v1 file stores three
      // bytes an entry, so the check also proves that entries are widened to four.
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p[4 * 1 + 0], 16);
      EXPECT_EQ(p[4 * 1 + 1], 17);
      EXPECT_EQ(p[4 * 1 + 2], 18);
      EXPECT_EQ(p[4 * 1 + 3], 0);
    }
    // The check for leftovers runs while load is still in scope, so Release has to give everything
    // back by itself; the destructor would come too late.
    load.Release();
    EXPECT_TRUE(NothingAlive());
  }
}

TEST(LoadKinds, OneRowImageIsFirstAndLast) {
  Load load(BuildBmp(Spec(1, 1, 24, 40, 4)), 1, 1, 24, 4);
  ASSERT_EQ(load.Run(), FLT_SUCCESS);
  ASSERT_EQ(load.Delivered().size(), 1u);
  EXPECT_EQ(load.Delivered()[0].Flags, PLAIN_ROW | LINE_FIRST_ROW | LINE_LAST_ROW);
}

TEST(LoadDescriptor, PaletteCountsFollowColoursUsed) {
  struct Case {
    // Stored is how many entries the file really holds and how many must be read. A ColorsUsed of
    // 0 means the full 256 for 8 bits, and 300 is capped at 256.
    uint32_t HeaderSize, ColorsUsed, Stored;
  } cases[] = {{40, 2, 2}, {40, 300, 256}, {40, 0, 256}, {64, 0, 256}, {108, 2, 2}, {124, 16, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.HeaderSize << "/" << c.ColorsUsed);
    BmpBuilder s = Spec(4, 1, 8, c.HeaderSize, 4);
    s.ColorsUsed = c.ColorsUsed;
    s.Palette = GrayPalette(c.Stored);
    Load load(BuildBmp(s), 4, 1, 8, 4);
    ASSERT_EQ(load.Run(), FLT_SUCCESS);
    EXPECT_EQ(load.Delivered()[0].Bytes, PatternRow(4, 0));
    // The host gets a full 256-entry table however few the file stores, so any 8-bit pixel value
    // has an entry.
    EXPECT_EQ(load.Image().ColorCount, 256);
    const uint8_t* p = load.Image().Palette;
    // The first byte of entry i is 16 * i cut to a byte: with 2 stored, entry 1 gives 16; with 256
    // stored, entry 255 gives 4080, which is cut to 240.
    EXPECT_EQ(p[4 * (c.Stored - 1)], static_cast<uint8_t>((c.Stored - 1) * 16));
    // Entries past the stored ones are black, not pixel bytes.
    for (uint32_t i = c.Stored; i < 256; ++i)
      ASSERT_EQ(p[4 * i] | p[4 * i + 1] | p[4 * i + 2] | p[4 * i + 3], 0) << "entry " << i;
  }
}

TEST(LoadDescriptor, ResolutionOrientationAndOrder) {
  struct Case {
    uint32_t HeaderSize;
    int32_t X, Y;
    // Pixels per metre become pixels per inch, rounded to nearest: 99 * 0.0254 is 2.51 and gives
    // 3, 98 gives 2.49 and so 2, and 3780 gives 96. A zero under a 40-byte header leaves the
    // host's value alone, while under a 64-byte header it is written as 0. Headers of 12 and 20
    // bytes end before these fields.
    int32_t WantX, WantY;  // 77: left as it was
  } cases[] = {{40, 99, 0, 3, 77}, {40, 98, 3780, 2, 96}, {64, 0, 0, 0, 0}, {20, 99, 99, 77, 77},
               {12, 0, 0, 77, 77}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.HeaderSize);
    BmpBuilder s = Spec(1, 1, 24, c.HeaderSize, 4);
    s.XPelsPerMeter = c.X;
    s.YPelsPerMeter = c.Y;
    Load load(BuildBmp(s), 1, 1, 24, 4);
    // 77 is a marker that none of the conversions in the table produces, so finding it afterwards
    // means the load did not write the field.
    load.Image().XResolution = 77;
    load.Image().YResolution = 77;
    ASSERT_EQ(load.Run(), FLT_SUCCESS);
    EXPECT_EQ(load.Image().XResolution, c.WantX);
    EXPECT_EQ(load.Image().YResolution, c.WantY);
  }
  for (int32_t order : {0, 1, 2}) {
    for (uint16_t bits : {8, 24}) {
      Load load(BuildBmp(Spec(1, 1, bits, 40, 4)), 1, 1, bits, 4);
      load.Image().Order = order;
      ASSERT_EQ(load.Run(), FLT_SUCCESS);
      // An Order of 0 or 1 set by the host is kept at both depths. The value 2 is replaced by the
      // depth's own choice: 0 at 8 bits, 1 at 24.
      EXPECT_EQ(load.Image().Order, order <= 1 ? order : (bits <= 8 ? 0 : 1));
    }
  }
}

TEST(LoadWidth, WiderHostReadsStoredRowsAtTheFileLength) {
  // File 90 pixels wide at 8 bits: 92-byte rows. The host asks for 100.
  BmpBuilder s = Spec(90, 3, 8, 40, 92);
  // The host's rows are 104 bytes. Stepping through the file by that length would start row 1 at
  // byte 104 of the pixels instead of 92, and each later row would drift 12 bytes further.
  Load load(BuildBmp(s), 100, 3, 8, 104);
  ASSERT_EQ(load.Run(), FLT_SUCCESS);
  ASSERT_EQ(load.Delivered().size(), 3u);
  for (uint32_t r = 0; r < 3; ++r) {
    Bytes want = PatternRow(92, r);
    want.resize(104, 0);  // the host's extra bytes stay zero
    EXPECT_EQ(load.Delivered()[r].Bytes, want) << "row " << r;
  }
}

TEST(LoadWidth, WiderHostOverAnRleFileStaysInStep) {
  // Two RLE8 rows of a 4-pixel file, host 8 pixels wide.
  BmpBuilder s = Spec(4, 2, 8, 40, 0);
  s.Compression = 1;
  // Two runs: four pixels of 0x11, then 00 00 to end the line, four pixels of 0x22, then 00 01 to
  // end the bitmap. The lines stop at the file's 4 pixels, not at the host's 8.
  s.Pixels = {0x04, 0x11, 0x00, 0x00, 0x04, 0x22, 0x00, 0x01};
  Load load(BuildBmp(s), 8, 2, 8, 48);
  ASSERT_EQ(load.Run(), FLT_SUCCESS);
  ASSERT_EQ(load.Delivered().size(), 2u);
  Bytes want0(48, 0), want1(48, 0);
  for (int i = 0; i < 4; ++i) want0[i] = 0x11, want1[i] = 0x22;
  EXPECT_EQ(load.Delivered()[0].Bytes, want0);
  EXPECT_EQ(load.Delivered()[1].Bytes, want1);
}

TEST(LoadWindow, DeliversTheWindowWithIndicesFromZero) {
  // Bottom-first 100 rows: top 10, count 20 is stored rows 70 to 89.
  {
    Load load(BuildBmp(Spec(1, 100, 24, 40, 4)), 1, 100, 24, 4);
    load.Request().UseRowWindow = 1;
    // RowWindowTop counts from the top of the picture, but the file starts at the bottom, so the
    // first stored row wanted is 100 - 10 - 20 = 70.
    load.Request().RowWindowTop = 10;
    load.Request().RowWindowCount = 20;
    ASSERT_EQ(load.Run(), FLT_SUCCESS);
    ASSERT_EQ(load.Delivered().size(), 20u);
    for (uint32_t i = 0; i < 20; ++i) {
      EXPECT_EQ(load.Delivered()[i].Bytes, PatternRow(4, 70 + i));
      EXPECT_EQ(load.Delivered()[i].Index, static_cast<int32_t>(i));
      // The first-row flag belongs to stored row 0, which this window does not contain. The
      // last-row flag goes to the end of the window, here stored row 89 and not row 99.
      EXPECT_EQ(load.Delivered()[i].Flags, i == 19 ? PLAIN_ROW | LINE_LAST_ROW : PLAIN_ROW);
    }
  }
  // Top-first: start 0, count 5.
  {
    Load load(BuildBmp(Spec(1, -10, 24, 40, 4)), 1, 10, 24, 4);
    load.Request().UseRowWindow = 1;
    // For a top-first file the window is placed by RowWindowStart, counted in stored rows, and not
    // by RowWindowTop.
    load.Request().RowWindowStart = 0;
    load.Request().RowWindowCount = 5;
    ASSERT_EQ(load.Run(), FLT_SUCCESS);
    ASSERT_EQ(load.Delivered().size(), 5u);
    EXPECT_EQ(load.Delivered()[0].Flags, PLAIN_ROW | LINE_FIRST_ROW);
    EXPECT_EQ(load.Delivered()[4].Flags, PLAIN_ROW | LINE_LAST_ROW);
    EXPECT_EQ(load.Delivered()[4].Bytes, PatternRow(4, 4));
  }
  // RLE images ignore the window.
  {
    BmpBuilder s = Spec(4, 3, 8, 40, 0);
    s.Compression = 1;
    // Two end-of-line codes and an end-of-bitmap code make three blank rows with no pixel data.
    s.Pixels = {0, 0, 0, 0, 0, 1};
    Load load(BuildBmp(s), 4, 3, 8, 4);
    load.Request().UseRowWindow = 1;
    load.Request().RowWindowStart = 1;
    load.Request().RowWindowCount = 1;
    ASSERT_EQ(load.Run(), FLT_SUCCESS);
    // One row was asked for and all three come, with first and last flags set for the whole image.
    ASSERT_EQ(load.Delivered().size(), 3u);
    EXPECT_EQ(load.Delivered()[0].Flags, EVERY_ROW | LINE_FIRST_ROW);
    EXPECT_EQ(load.Delivered()[1].Flags, EVERY_ROW);
    EXPECT_EQ(load.Delivered()[2].Flags, EVERY_ROW | LINE_LAST_ROW);
  }
}

TEST(LoadWindow, WindowOutsideTheStoredRowsIsRefused) {
  struct Case {
    // View is the stored height. Both ends of the window must lie within the 10 rows: 9 + 2 and 5
    // + 6 both reach 11 and are refused, as are a negative position and a negative count. The -10
    // cases are placed by Start, the others by Top.
    int32_t View, Start, Top, Count;
  } cases[] = {{-10, 0, 0, 11}, {-10, -1, 0, 2}, {-10, 9, 0, 2}, {-10, 0, 0, -1},
               {10, 0, 5, 6}, {10, 0, -1, 2}, {10, 0, 0, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.View << " " << c.Start << " " << c.Top << " " << c.Count);
    Load load(BuildBmp(Spec(1, c.View, 24, 40, 4)), 1, 10, 24, 4);
    load.Request().UseRowWindow = 1;
    load.Request().RowWindowStart = c.Start;
    load.Request().RowWindowTop = c.Top;
    load.Request().RowWindowCount = c.Count;
    EXPECT_EQ(load.Run(), FLT_ERR_INVALID_PARAMETER);
    // The window is checked before the first row goes out, so a refusal never follows a partial
    // delivery.
    EXPECT_TRUE(load.Delivered().empty());
    load.Release();
    EXPECT_TRUE(NothingAlive());
  }
  // An empty window inside the image delivers nothing and succeeds.
  Load load(BuildBmp(Spec(1, 10, 24, 40, 4)), 1, 10, 24, 4);
  load.Request().UseRowWindow = 1;
  load.Request().RowWindowTop = 3;
  EXPECT_EQ(load.Run(), FLT_SUCCESS);
  EXPECT_TRUE(load.Delivered().empty());
}

TEST(LoadShortRead, LastRowMayBeShortEarlierRowsNeedTheFlag) {
  Bytes full = BuildBmp(Spec(3, 3, 24, 40, 12));
  struct Case {
    // Bytes taken off the end of a 90-byte file, 54 of headers and 36 of pixels. Cutting 6 leaves
    // half of the last row, which is accepted. Cutting 18 leaves row 0 and half of row 1, an error
    // after one row unless the flag is set. Cutting 36 leaves no pixels, and the flag yields three
    // zero rows.
    size_t Cut;
    bool Tolerate;
    int32_t Want;
    size_t Rows;
  } cases[] = {{6, false, FLT_SUCCESS, 3}, {18, false, FLT_ERR_READ, 1}, {18, true, FLT_SUCCESS, 3},
               {36, true, FLT_SUCCESS, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Cut << " " << c.Tolerate);
    Bytes cut(full.begin(), full.end() - c.Cut);
    Load load(cut, 3, 3, 24, 12);
    load.Request().ReadBufferSize = 5;  // fills that end inside rows
    if (c.Tolerate) load.Setup->Options.Flags = LOAD_TOLERATE_SHORT_READ;
    EXPECT_EQ(load.Run(), c.Want);
    ASSERT_EQ(load.Delivered().size(), c.Rows);
    // What arrived is the file's; what did not is zero, never the last row.
    Bytes pixels(cut.begin() + 54, cut.end());
    // Padding the surviving pixels with zeros to 36 bytes gives the expected picture, which the
    // loop compares in 12-byte slices.
    pixels.resize(36, 0);
    for (size_t r = 0; r < c.Rows; ++r)
      EXPECT_EQ(load.Delivered()[r].Bytes, Bytes(pixels.begin() + 12 * r, pixels.begin() + 12 * r + 12));
    load.Release();
    EXPECT_TRUE(NothingAlive());
  }
}

TEST(LoadCallback, ResultOtherThanOneEndsTheLoadWithIt) {
  // A callback result of 1 carries on. These three values cover zero, a positive and a negative
  // result, and the load must return each one unchanged.
  for (int32_t stop : {0, 5, -7}) {
    Load load(BuildBmp(Spec(1, 8, 24, 40, 4)), 1, 8, 24, 4);
    load.Setup->Collector.StopAfter = 6;
    load.Setup->Collector.StopResult = stop;
    EXPECT_EQ(load.Run(), stop);
    // Six of the eight rows arrive, because no call follows the one that returned the stop value.
    EXPECT_EQ(load.Delivered().size(), 6u);
    load.Release();
    EXPECT_TRUE(NothingAlive());
  }
}

TEST(LoadRefusals, ResultCodesOfFilesAndTargetsThatCannotLoad) {
  struct Case {
    const char* Name;
    BmpBuilder Spec;
    int32_t TargetBits;
    int32_t Want;
  };
  std::vector<Case> cases = {
      {"target depth 2", Spec(1, 1, 24, 40, 4), 2, FLT_ERR_BITS_PER_PIXEL},
      {"file depth 2", Spec(1, 1, 2, 40, 4), 8, FLT_ERR_FORMAT},
      {"24-bit compression 4", Spec(1, 1, 24, 40, 4), 24, FLT_ERR_FORMAT},
      {"1-bit compression 5", Spec(1, 1, 1, 40, 4), 1, FLT_ERR_FORMAT},
      {"24-bit bitfields", Spec(1, 1, 24, 40, 4), 24, FLT_ERR_FORMAT},
      {"header 14", Spec(1, 1, 24, 14, 4), 24, FLT_ERR_FORMAT},
      {"data offset inside the headers", Spec(1, 1, 24, 40, 4), 24, FLT_ERR_FORMAT},
      {"1-bit bitfields (OS/2 Huffman data)", Spec(8, 1, 1, 40, 4), 1, FLT_ERR_FORMAT},
  };
  // The table gives only size, depth and header; these lines add the fault by position, so new
  // cases belong at the end of the table.
  cases[2].Spec.Compression = 4;
  cases[3].Spec.Compression = 5;
  cases[4].Spec.Compression = 3;
  // Three four-byte masks follow the header, so the bitfields case has its masks present and is
  // refused for the combination with 24 bits.
  cases[4].Spec.MasksAfter = Bytes(12, 0xFF);
  // The file header and info header end at 14 + 40 = 54, so an offset of 20 points into the info
  // header.
  cases[6].Spec.DataOffset = 20;
  cases[7].Spec.Compression = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Load load(BuildBmp(c.Spec), 1, 1, c.TargetBits, 4);
    EXPECT_EQ(load.Run(), c.Want);
    EXPECT_TRUE(load.Delivered().empty());
    EXPECT_EQ(load.Image().ColorCount, 0);  // the descriptor stays as it was
    load.Release();
    EXPECT_TRUE(NothingAlive());
  }
}

TEST(LoadRle, AnyCompressionOnFourAndEightBitsSelectsThatDepthsDecoder) {
  // 8 bits with compression 2 is RLE8; 4 bits with compression 1 is RLE4.
  BmpBuilder s8 = Spec(4, 1, 8, 40, 0);
  s8.Compression = 2;
  // Run of three 0x12 bytes, then end of bitmap. The 4-bit file below holds the same four bytes,
  // so depth alone makes the results differ.
  s8.Pixels = {0x03, 0x12, 0x00, 0x01};
  Load load8(BuildBmp(s8), 4, 1, 8, 4);
  ASSERT_EQ(load8.Run(), FLT_SUCCESS);
  EXPECT_EQ(load8.Delivered()[0].Bytes, (Bytes{0x12, 0x12, 0x12, 0}));
  EXPECT_EQ(load8.Delivered()[0].Flags, EVERY_ROW | LINE_FIRST_ROW | LINE_LAST_ROW);

  BmpBuilder s4 = Spec(8, 1, 4, 40, 0);
  s4.Compression = 1;
  s4.Pixels = {0x03, 0x12, 0x00, 0x01};
  Load load4(BuildBmp(s4), 8, 1, 4, 4);
  ASSERT_EQ(load4.Run(), FLT_SUCCESS);
  // At 4 bits the run alternates the two halves of 0x12: pixels 1, 2, 1 pack into 0x12 and 0x10,
  // and the rest of the row stays zero.
  EXPECT_EQ(load4.Delivered()[0].Bytes, (Bytes{0x12, 0x10, 0, 0}));
}

TEST(LoadIcon, PagesAreClampedAndCursorsLoadLikeIcons) {
  // Two pages: 1x1 24-bit images whose pixel tells them apart.
  auto twoPages = [](uint16_t type) {
    ByteWriter w;
    w.U16(0).U16(type).U16(2);
    // The directory takes 6 + 2 * 16 = 38 bytes, and an image takes 40 of header, 4 of colour row
    // and 4 of mask, so the images lie at 38 and 86.
    for (int p = 0; p < 2; ++p) w.U8(1).U8(1).U8(0).U8(0).U16(1).U16(24).U32(48).U32(38 + 48 * p);
    for (int p = 0; p < 2; ++p) {
      // The stored height of 2 counts the colour row and the mask row together, so the picture is
      // one row high.
      w.U32(40).I32(1).I32(2).U16(1).U16(24).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
      w.U8(0xA0 + p).U8(0xB0 + p).U8(0xC0 + p).U8(0);  // XOR row
      w.U32(0);                                         // mask row
    }
    return w.Bytes;
  };
  struct Case {
    uint16_t Type;
    // Pages count from 1. Anything below goes to the first page, so 0 and -3 give 0xA0, and
    // anything above goes to the last, so 9 gives 0xA1.
    int32_t Page;
    uint8_t Pixel;
  } cases[] = {{1, 0, 0xA0}, {1, -3, 0xA0}, {1, 2, 0xA1}, {1, 9, 0xA1}, {2, 1, 0xA0}, {2, 2, 0xA1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Type << " page " << c.Page);
    Load load(twoPages(c.Type), 1, 1, 24, 4);
    load.Setup->Options.PageNumber = c.Page;
    ASSERT_EQ(load.Run(), FLT_SUCCESS);
    ASSERT_EQ(load.Delivered().size(), 1u);
    EXPECT_EQ(load.Delivered()[0].Bytes[0], c.Pixel);
    load.Release();
    EXPECT_TRUE(NothingAlive());
  }
}

TEST(LoadIcon, StoredHeightIsHalvedAndPaletteSized) {
  // Stored height 33: 16 rows. 4-bit with colours-used 3: 3 entries stored.
  Bytes palette = GrayPalette(3);
  Bytes pixels = PatternRows(4, 16);
  Bytes mask(16 * 4, 0);
  ByteWriter w;
  w.U16(0).U16(1).U16(1).U8(2).U8(16).U8(3).U8(0).U16(1).U16(4).U32(0).U32(22);
  // Halving 33 drops the odd row and gives 16. The palette is three four-byte entries, so pixels
  // start 12 bytes after this header; assuming the full 16 entries would start 52 bytes, or 13
  // rows, too late.
  w.U32(40).I32(2).I32(33).U16(1).U16(4).U32(0).U32(0).U32(0).U32(0).U32(3).U32(0);
  w.Raw(palette).Raw(pixels).Raw(mask);
  Load load(w.Bytes, 2, 16, 4, 4);
  ASSERT_EQ(load.Run(), FLT_SUCCESS);
  ASSERT_EQ(load.Delivered().size(), 16u);
  // The last row is the telling one: it holds 00 01 02 03, whereas a start that was too late would
  // read zeros from the mask.
  EXPECT_EQ(load.Delivered()[15].Bytes, PatternRow(4, 15));
  // The count follows the depth, 2 to the power 4, and not the three entries stored.
  EXPECT_EQ(load.Image().ColorCount, 16);
}

}  // namespace
