// Bitfield pixels: which masks load, and 16-bit pixels delivered as 5-5-5.
#include <gtest/gtest.h>

#include "LoadFixtures.h"
#include "common/Load.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Packs red into bits 10 to 14, green into 5 to 9 and blue into 0 to 4. Nothing is masked, so a
// value above 31 spills into higher bits: callers pass 0 to 31 or mask the result.
uint16_t Pixel555(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint16_t>((r << 10) | (g << 5) | b);
}

// A 2x1 16-bit bitfields file holding two pixels (the row has no padding).
BmpBuilder Bitfields16(uint32_t red, uint32_t green, uint32_t blue, uint16_t p0, uint16_t p1,
                    uint32_t headerSize = 40) {
  BmpBuilder s;
  s.Width = 2;
  s.Height = 1;
  s.Bits = 16;
  // Compression 3 is BI_BITFIELDS, which makes the three channel masks part of the file.
  s.Compression = 3;
  s.HeaderSize = headerSize;
  // Headers of 52, 56, 108 and 124 bytes have fields for the masks. For the other sizes used here,
  // 40 and 64, the masks follow the header as 12 separate bytes.
  if (headerSize == 52 || headerSize == 56 || headerSize == 108 || headerSize == 124)
    s.MasksInside = {red, green, blue};
  else
    s.MasksAfter = ByteWriter().U32(red).U32(green).U32(blue).Bytes;
  s.Pixels = ByteWriter().U16(p0).U16(p1).Bytes;
  return s;
}

// Loads the file and returns its two pixels, read as little-endian 16-bit values. If masksSeen is
// given, it receives the three masks found in the request after the load.
std::pair<uint16_t, uint16_t> LoadTwoPixels(const BmpBuilder& s, uint32_t* masksSeen = nullptr) {
  Load load(BuildBmp(s), 2, 1, 16, 4);
  EXPECT_EQ(load.Run(), FLT_SUCCESS);
  // Without exactly one row there is nothing to index. No case expects 0xDEAD, so the caller's
  // comparisons fail too.
  if (load.Delivered().size() != 1) return {0xDEAD, 0xDEAD};
  if (masksSeen != nullptr)
    for (int i = 0; i < 3; ++i) masksSeen[i] = load.Request().BitfieldMasks[i];
  const Bytes& row = load.Delivered()[0].Bytes;
  return {static_cast<uint16_t>(row[0] | (row[1] << 8)), static_cast<uint16_t>(row[2] | (row[3] << 8))};
}

// In0 and In1 are pixels as stored in the file, Want0 and Want1 the same pixels as delivered. Bit
// 15 is clear in each expected value except where 5-5-5 input passes through unchanged.
struct PixelCase {
  const char* Name;
  uint32_t Red, Green, Blue;
  uint16_t In0, In1;
  uint16_t Want0, Want1;
};

TEST(Bitfields, SixteenBitPixelsBecome555) {
  const PixelCase cases[] = {
      {"5-5-5 passes through as stored", 0x7C00, 0x3E0, 0x1F, 0xFFFF, 0x1234, 0xFFFF, 0x1234},
      {"5-6-5 all set and red only", 0xF800, 0x7E0, 0x1F, 0xFFFF, 0xF800, 0x7FFF, 0x7C00},
      {"5-6-5 green only and lowest green bit", 0xF800, 0x7E0, 0x1F, 0x07E0, 0x0020, 0x03E0, 0},
      // Narrow channels span the 5-bit range: v becomes round(v x 31 / 15).
      {"4-4-4 all set and 1-2-3", 0xF00, 0xF0, 0xF, 0x0FFF, 0x0123, Pixel555(31, 31, 31),
       Pixel555(2, 4, 6)},
      {"4-4-4 middle values 7 and 8", 0xF00, 0xF0, 0xF, 0x0787, 0x0878, Pixel555(14, 17, 14),
       Pixel555(17, 14, 17)},
      {"2-3-1 full intensity stays full", 0x30, 0xE, 0x1, 0x003F, 0x0012, Pixel555(31, 31, 31),
       Pixel555(10, 4, 0)},
      {"6-bit blue", 0xF800, 0x7C0, 0x3F, 0x003F, 0x0020, Pixel555(0, 0, 31), Pixel555(0, 0, 16)},
      {"zero red mask is an absent channel", 0, 0x3E0, 0x1F, 0xFFFF, 0x7C00, Pixel555(0, 31, 31), 0},
      {"masks above the pixel read as 0", 0xFFFF0000u, 0x80000000u, 0x1F, 0xFFFF, 0x0001,
       Pixel555(0, 0, 31), Pixel555(0, 0, 1)},
      {"full-width mask keeps its top bits", 0xFFFFFFFFu, 0, 0, 0xFFFF, 0x8000, Pixel555(0, 0, 0),
       Pixel555(0, 0, 0)},
      {"non-contiguous mask counts its lowest run", 0x7C01, 0x3E0, 0x1E, 0x0001, 0x001E,
       Pixel555(31, 0, 0), Pixel555(0, 0, 31)},
      {"bits above the lowest run are not the channel's", 0x7C01, 0x3E0, 0x1E, 0x7C00, 0x7C01,
       Pixel555(0, 0, 0), Pixel555(31, 0, 0)},
  };
  // Worked values: in 4-4-4 a 7 gives 14.47, so 14, and an 8 gives 16.53, so 17. In 2-3-1 the
  // pixel 0x12 holds red 1 of 3 and green 1 of 7, which become 10 and 4. The mask 0x7C01 has bit 0
  // as its lowest run, a one-bit channel, so the pixel 0x0001 is full red while 0x7C00 has none.
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto got = LoadTwoPixels(Bitfields16(c.Red, c.Green, c.Blue, c.In0, c.In1));
    EXPECT_EQ(got.first, c.Want0);
    EXPECT_EQ(got.second, c.Want1);
  }
  EXPECT_TRUE(NothingAlive());
}

TEST(Bitfields, MasksInsideLongHeadersAndAfterTheOthers) {
  // The masks are 5-6-5 wherever they sit; the pixel bytes follow at once.
  for (uint32_t size : {40u, 52u, 56u, 64u, 108u, 124u}) {
    SCOPED_TRACE(size);
    uint32_t seen[3] = {};
    auto got = LoadTwoPixels(Bitfields16(0xF800, 0x7E0, 0x1F, 0xF800, 0x001F, size), seen);
    EXPECT_EQ(got.first, 0x7C00);
    EXPECT_EQ(got.second, 0x001F);
    // The request keeps the masks as the file states them, although the pixels were delivered as
    // 5-5-5.
    EXPECT_EQ(seen[0], 0xF800u);
    EXPECT_EQ(seen[1], 0x7E0u);
    EXPECT_EQ(seen[2], 0x1Fu);
  }
}

TEST(Bitfields, ThirtyTwoBitsTakeOnlyTheOneLayout) {
  struct Case {
    uint32_t Red, Green, Blue;
    uint32_t Header;
    int32_t Want;
  } cases[] = {{0xFF0000, 0xFF00, 0xFF, 40, FLT_SUCCESS}, {0xFF0000, 0xFF00, 0xFF, 124, FLT_SUCCESS},
               {0xFF, 0xFF00, 0xFF0000, 40, FLT_ERR_FORMAT}, {0xFF, 0xFF00, 0xFF0000, 108, FLT_ERR_FORMAT}};
  for (const Case& c : cases) {
    // Takes over the placement of the masks from the 16-bit builder, then replaces depth, width
    // and pixels to make one 32-bit pixel.
    BmpBuilder s = Bitfields16(c.Red, c.Green, c.Blue, 0, 0, c.Header);
    s.Bits = 32;
    s.Width = 1;
    s.Pixels = {1, 2, 3, 4};
    Load load(BuildBmp(s), 1, 1, 32, 4);
    EXPECT_EQ(load.Run(), c.Want);
    if (c.Want == FLT_SUCCESS) {
      // The accepted layout is already the stored byte order, so the pixel must arrive unchanged.
      EXPECT_EQ(load.Delivered()[0].Bytes, (Bytes{1, 2, 3, 4}));
    }
  }
  // Starts as true so that a write by the refused call would show. The masks are the ones accepted
  // at 32 bits, which leaves the depth of 24 as the reason for the refusal.
  bool convert = true;
  const uint32_t masks[3] = {0xFF0000, 0xFF00, 0xFF};
  EXPECT_EQ(CheckBitfieldMasks(masks, &convert, 24), FLT_ERR_FORMAT);
  EXPECT_TRUE(convert);  // left alone
}

// fltInfo's result for a host that does not ask for more.
int32_t Describe(const Bytes& bytes) {
  imgcore::File file = MemoryFile(bytes);
  FileInfoRecord record{};
  LoadOptions options{};
  options.PageNumber = 1;
  return DescribeFile(file, &record, &options);
}

// The query describes only what the load reads: masks the stored form
// cannot take are refused by both, with the same code.
TEST(Bitfields, TheQueryRefusesTheMasksTheLoadRefuses) {
  struct Case {
    const char* Name;
    uint16_t Bits;
    uint32_t Header;
    uint32_t Red, Green, Blue;
    int32_t Want;
  } cases[] = {
      {"8-8-8 after a 40-byte header", 32, 40, 0xFF0000, 0xFF00, 0xFF, FLT_SUCCESS},
      {"8-8-8 inside a 124-byte header", 32, 124, 0xFF0000, 0xFF00, 0xFF, FLT_SUCCESS},
      {"red, green, blue bytes after a 40-byte header", 32, 40, 0xFF, 0xFF00, 0xFF0000, FLT_ERR_FORMAT},
      {"red, green, blue bytes inside a 124-byte header", 32, 124, 0xFF, 0xFF00, 0xFF0000,
       FLT_ERR_FORMAT},
      {"X-B-G-R inside a 108-byte header", 32, 108, 0xFF000000, 0xFF0000, 0xFF00, FLT_ERR_FORMAT},
      {"10-10-10 inside a 56-byte header", 32, 56, 0x3FF00000, 0xFFC00, 0x3FF, FLT_ERR_FORMAT},
      {"5-6-5 is read as 5-5-5", 16, 40, 0xF800, 0x7E0, 0x1F, FLT_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BmpBuilder s = Bitfields16(c.Red, c.Green, c.Blue, 0, 0, c.Header);
    s.Bits = c.Bits;
    s.Width = 1;
    // Four bytes fill one stored row at either depth: one 32-bit pixel, or one 16-bit pixel and
    // two bytes of padding.
    s.Pixels = {1, 2, 3, 4};
    const Bytes bytes = BuildBmp(s);
    // The query and the load get identical bytes, so a difference in their results can only come
    // from the two checks disagreeing.
    EXPECT_EQ(Describe(bytes), c.Want);
    Load load(bytes, 1, 1, c.Bits, 4);
    EXPECT_EQ(load.Run(), c.Want);
  }
  EXPECT_TRUE(NothingAlive());
}

TEST(Bitfields, PaddingUnitAndWindowRowsConvertToo) {
  // Width 1: the row holds one pixel and one padding unit, both converted.
  BmpBuilder s = Bitfields16(0xF800, 0x7E0, 0x1F, 0xFFFF, 0xFFFF);
  s.Width = 1;
  s.Height = 50;
  s.Pixels.clear();
  // Each row stores its own number in the five red bits, modulo 32 because the shifted value is
  // cut to a byte: row 40 gives 0x40, which is red 8. The second unit is padding with all bits
  // set.
  for (int r = 0; r < 50; ++r) s.Pixels.insert(s.Pixels.end(), {0x00, static_cast<uint8_t>(r << 3), 0xFF, 0xFF});
  Load load(BuildBmp(s), 1, 50, 16, 4);
  // The window counts from the top of the picture while the file is stored bottom-up, so its first
  // ten rows are the last ten stored.
  load.Request().UseRowWindow = 1;
  load.Request().RowWindowTop = 0;
  load.Request().RowWindowCount = 10;  // stored rows 40 to 49
  ASSERT_EQ(load.Run(), FLT_SUCCESS);
  ASSERT_EQ(load.Delivered().size(), 10u);
  for (uint32_t i = 0; i < 10; ++i) {
    const Bytes& row = load.Delivered()[i].Bytes;
    uint16_t pixel = static_cast<uint16_t>(row[0] | (row[1] << 8));
    // Rows arrive in stored order, beginning with 40. The mask drops the bit that a number above
    // 31 pushes out of red: 40 becomes 8 and 49 becomes 17.
    EXPECT_EQ(pixel, Pixel555(40 + i, 0, 0) & 0x7FFF) << i;
    // The padding unit goes from 0xFFFF to 0x7FFF, which shows that the conversion covers the
    // whole stored row and not just the picture's width.
    EXPECT_EQ(row[2] | (row[3] << 8), 0x7FFF);
  }
}

}  // namespace
