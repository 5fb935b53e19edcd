// Byte-exact headers and palettes of every header kind, and short writes.
#include <gtest/gtest.h>

#include "support/Bytes.h"
#include "support/SaveHost.h"
#include "support/TestHost.h"
#include "common/FormatMath.h"
#include "common/Save.h"

namespace {

// One row of the table behind the parameterised tests. The first five numbers and Kind go through
// Descriptor and WriteHeaders into the code under test. Expected holds only the header bytes,
// because the palette is compared against the block that was passed in. Pieces serves twice, as
// the exact number of writes and as the range of writes made to fail.
struct HeaderCase {
  const char* Name;
  HeaderKind Kind;
  int32_t Width, Height, Depth, BytesPerLine;
  int32_t XDpi, YDpi;
  int32_t Pieces;                 // CoreWrite calls the writer makes
  std::vector<uint8_t> Expected;  // without the palette
  uint32_t PaletteEntries;
  uint32_t PaletteEntryBytes;     // 4, or 3 for OS/2 1.x
};

// A palette block: 8 head bytes that must never reach the file, then entries.
std::vector<uint8_t> PaletteBlock() {
  std::vector<uint8_t> block(PALETTE_BLOCK_HEAD, 0xEE);
  std::vector<uint8_t> entries = DistinctPalette(256);
  // A writer that zeroed or dropped the fourth byte of an entry would fail the byte comparison.
  // Three-byte palettes leave it out.
  for (size_t i = 3; i < entries.size(); i += 4) entries[i] = 0x5A;  // reserved passes through
  block.insert(block.end(), entries.begin(), entries.end());
  return block;
}

// These 14 bytes open every BMP and OS/2 layout, which is why the offsets below start from 14: 14
// + 40 = 54, 14 + 12 = 26 and 14 + 64 = 78.
ByteWriter FileHeader(uint32_t fileSize, uint32_t dataOffset) {
  ByteWriter w;
  w.Text("BM").U32(fileSize).U16(0).U16(0).U32(dataOffset);
  return w;
}

// Appends exactly 40 bytes whatever size says, so a caller stating a larger header must add the
// rest itself. The writer passed in is changed and returned for chaining.
ByteWriter& InfoHeader(ByteWriter& w, uint32_t size, int32_t width, int32_t height, int32_t bits,
                       uint32_t compression, uint32_t imageSize, uint32_t xPpm, uint32_t yPpm) {
  return w.U32(size).I32(width).I32(height).U16(1).U16(bits).U32(compression).U32(imageSize)
      .U32(xPpm).U32(yPpm).U32(0).U32(0);
}

// Headers only, although the size fields count the palette and pixels too. With n = 256 and image
// = 120 the data offset is 54 + 1024 = 1078 and the file size 1198, while the returned vector has
// 54 bytes.
std::vector<uint8_t> Bmp(uint32_t compression, int32_t w, int32_t h, int32_t bits, uint32_t n,
                         uint32_t image, uint32_t xPpm, uint32_t yPpm) {
  ByteWriter b = FileHeader(54 + 4 * n + image, 54 + 4 * n);
  return InfoHeader(b, 40, w, h, bits, compression, image, xPpm, yPpm).Bytes;
}

// A 6-byte directory head and one 16-byte entry put the image at offset 22. The entry holds the
// real height, but the info header holds twice that, since the colour rows and the mask rows are
// stacked in one bitmap. Its image size likewise covers both.
std::vector<uint8_t> Icon(uint16_t type, int32_t w, int32_t h, int32_t bits, uint8_t colours,
                          uint32_t n, uint32_t image, uint32_t mask) {
  ByteWriter b;
  b.U16(0).U16(type).U16(1);
  b.U8(w).U8(h).U8(colours).U8(0).U16(0).U16(0).U32(40 + 4 * n + image + mask).U32(22);
  return InfoHeader(b, 40, w, 2 * h, bits, 0, image + mask, 0, 0).Bytes;
}

std::vector<HeaderCase> Cases() {
  std::vector<HeaderCase> cases;
  // 96 dpi is 3780 pixels per metre, 72 dpi 2835, 1 dpi 39.
  cases.push_back({"Bmp8_10x10", HDR_BMP, 10, 10, 8, 12, 96, 72, 3,
                   Bmp(0, 10, 10, 8, 256, 120, 3780, 2835), 256, 4});
  // 1 dpi is 39.37 pixels per metre and gives 39, and 0 stays 0. Without a palette only the two
  // header writes remain.
  cases.push_back({"Bmp24_NoPalette", HDR_BMP, 3, 2, 24, 12, 1, 0, 2,
                   Bmp(0, 3, 2, 24, 0, 24, 39, 0), 0, 4});
  cases.push_back({"Bmp16_NoMasks", HDR_BMP, 3, 2, 16, 8, 0, 0, 2, Bmp(0, 3, 2, 16, 0, 16, 0, 0),
                   0, 4});
  cases.push_back({"Bmp32_NoMasks", HDR_BMP, 3, 2, 32, 12, 0, 0, 2,
                   Bmp(0, 3, 2, 32, 0, 24, 0, 0), 0, 4});
  // The size fields hold the unencoded size, 8 bytes x 2 rows = 16, as no row has been encoded
  // when the headers go out.
  cases.push_back({"Rle8_Provisional", HDR_BMP_RLE, 5, 2, 8, 8, 0, 0, 3,
                   Bmp(1, 5, 2, 8, 256, 16, 0, 0), 256, 4});
  cases.push_back({"Rle4_Provisional", HDR_BMP_RLE, 5, 2, 4, 4, 0, 0, 3,
                   Bmp(2, 5, 2, 4, 16, 8, 0, 0), 16, 4});
  {
    // OS/2 1.x, 4 bits: data offset 26 + 48 = 74, 16 entries of 3 bytes, no resolution.
    ByteWriter b = FileHeader(74 + 3 * 4, 74);
    // The 12-byte header has 16-bit dimensions. The 18 pieces are two headers and one write for
    // each of the 16 palette entries.
    b.U32(12).U16(5).U16(3).U16(1).U16(4);
    cases.push_back({"Os2_4bit", HDR_OS2, 5, 3, 4, 4, 96, 96, 2 + 16, b.Bytes, 16, 3});
  }
  {
    // OS/2 2.x, 1 bit: data offset 78 + 8 = 86.
    ByteWriter b = FileHeader(86 + 2 * 4, 86);
    // The header states 64 bytes, so 24 zero bytes follow the common 40.
    InfoHeader(b, 64, 9, 2, 1, 0, 8, 3780, 3780).Fill(24, 0);
    cases.push_back({"Os2v2_1bit", HDR_OS2_2, 9, 2, 1, 4, 96, 96, 3, b.Bytes, 2, 4});
  }
  // 32 x 32 4 bits: 40 + 64 + 512 + 128 = 744 bytes; resolutions never written.
  cases.push_back({"Ico_32x32_4bit", HDR_ICO, 32, 32, 4, 16, 96, 96, 4,
                   Icon(1, 32, 32, 4, 16, 16, 512, 128), 16, 4});
  cases.push_back({"Cur_32x32_4bit", HDR_CUR, 32, 32, 4, 16, 96, 96, 4,
                   Icon(2, 32, 32, 4, 16, 16, 512, 128), 16, 4});
  cases.push_back({"Ico_1bit", HDR_ICO, 16, 16, 1, 4, 0, 0, 4, Icon(1, 16, 16, 1, 2, 2, 64, 64),
                   2, 4});
  // 256 colours do not fit the one-byte count, which is written as 0.
  cases.push_back({"Ico_8bit_ColourCount0", HDR_ICO, 4, 4, 8, 4, 0, 0, 4,
                   Icon(1, 4, 4, 8, 0, 256, 16, 16), 256, 4});
  // 255 wide: mask rows of 32 bytes.
  cases.push_back({"Ico_24bit_255wide", HDR_ICO, 255, 1, 24, 768, 0, 0, 3,
                   Icon(1, 255, 1, 24, 0, 0, 768, 32), 0, 4});
  return cases;
}

ImageDescriptor Descriptor(const HeaderCase& c) {
  ImageDescriptor d{};
  d.Width = c.Width;
  d.Height = c.Height;
  d.BitsPerPixel = c.Depth;
  d.BytesPerLine = c.BytesPerLine;
  d.XResolution = c.XDpi;
  d.YResolution = c.YDpi;
  return d;
}

// Returns the writer's result, or -1001 or -1000 when the sizes or the stream fail before the
// writer runs. The final false means the resolutions are in dots per inch. The stream is closed
// whatever the writer returns, so a failing case leaves nothing alive.
int32_t WriteHeaders(imgcore::File& file, const HeaderCase& c, const std::vector<uint8_t>& block) {
  ImageDescriptor d = Descriptor(c);
  SaveSizes sizes;
  if (!ComputeSaveSizes(d.Width, d.Height, d.BytesPerLine, c.Depth, c.Kind, &sizes)) return -1001;
  CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_CREATE, 128);
  if (stream == -1) return -1000;
  int32_t result = WriteFileHeaders(stream, &d, c.Depth, c.Kind, sizes, block.data(), false);
  CoreCloseStream(stream);
  return result;
}

class HeaderWriterTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderWriterTest, WritesExactBytes) {
  const HeaderCase& c = GetParam();
  std::vector<uint8_t> block = PaletteBlock();
  imgcore::File file = AbsentMemoryFile();
  // Counting starts here so that only this case's writes are compared with Pieces.
  ImgResetCounts();
  ASSERT_EQ(WriteHeaders(file, c, block), FLT_SUCCESS);
  EXPECT_EQ(ImgCallCount(IMG_OP_WRITE), c.Pieces);

  std::vector<uint8_t> expected = c.Expected;
  for (uint32_t i = 0; i < c.PaletteEntries; ++i)
    for (uint32_t k = 0; k < c.PaletteEntryBytes; ++k)
      expected.push_back(block[PALETTE_BLOCK_HEAD + 4 * i + k]);
  const std::vector<uint8_t> written = file.Bytes();
  // The sizes must match before the loop below may index both vectors.
  ASSERT_EQ(written.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(written[i], expected[i]) << "at offset " << i;
  EXPECT_TRUE(NothingAlive());
}

// Each write fails once outright (-1) and once one byte short (1), so Os2_4bit runs 2 x 18 = 36
// times. A fresh file each time keeps the rounds independent.
TEST_P(HeaderWriterTest, ShortWriteOfEachPieceFails) {
  const HeaderCase& c = GetParam();
  std::vector<uint8_t> block = PaletteBlock();
  for (int32_t shortBy : {-1, 1}) {
    for (int32_t nth = 1; nth <= c.Pieces; ++nth) {
      imgcore::File file = AbsentMemoryFile();
      ImgSetFault(IMG_OP_WRITE, nth, shortBy);
      EXPECT_EQ(WriteHeaders(file, c, block), FLT_ERR_WRITE) << "piece " << nth;
      // Shows that the nth write was really reached, so the error comes from the planned fault.
      EXPECT_TRUE(ImgFaultFired());
      ImgClearFault();
    }
  }
  EXPECT_TRUE(NothingAlive());
}

INSTANTIATE_TEST_SUITE_P(Kinds, HeaderWriterTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(HeaderKindTest, FromFormat) {
  EXPECT_EQ(HeaderKindForFormat(FMT_BMP), HDR_BMP);
  EXPECT_EQ(HeaderKindForFormat(FMT_OS2), HDR_OS2);
  EXPECT_EQ(HeaderKindForFormat(FMT_BMP_RLE), HDR_BMP_RLE);
  EXPECT_EQ(HeaderKindForFormat(FMT_CUR), HDR_CUR);
  EXPECT_EQ(HeaderKindForFormat(FMT_ICO), HDR_ICO);
  EXPECT_EQ(HeaderKindForFormat(FMT_OS2_2), HDR_OS2_2);
  // An unknown format falls back to the OS/2 2.x header.
  EXPECT_EQ(HeaderKindForFormat(12345), HDR_OS2_2);
}

TEST(SaveSizesTest, RefusesWhatHeaderFieldsCannotHold) {
  SaveSizes sizes;
  // 32768 x 32769 at 32 bits wraps 32 bits.
  EXPECT_FALSE(ComputeSaveSizes(32768, 32769, 32768 * 4, 32, HDR_BMP, &sizes));
  // The largest 24-bit BMP that fits, and one row more.
  const int32_t rowBytes = 0x10000;
  // Gives 65535 rows, a file of 4294901814 bytes. One more row makes the pixels alone 2^32 bytes.
  const int32_t rows = static_cast<int32_t>((UINT32_MAX - 54) / rowBytes);
  EXPECT_TRUE(ComputeSaveSizes(rowBytes / 4, rows, rowBytes, 32, HDR_BMP, &sizes));
  EXPECT_EQ(sizes.FileSize, 54 + static_cast<uint64_t>(rowBytes) * rows);
  EXPECT_FALSE(ComputeSaveSizes(rowBytes / 4, rows + 1, rowBytes, 32, HDR_BMP, &sizes));
  // OS/2 1.x dimensions are 16-bit.
  EXPECT_TRUE(ComputeSaveSizes(65535, 1, 65536 * 3, 24, HDR_OS2, &sizes));
  EXPECT_FALSE(ComputeSaveSizes(65536, 1, 65536 * 3, 24, HDR_OS2, &sizes));
  EXPECT_FALSE(ComputeSaveSizes(1, 65536, 4, 24, HDR_OS2, &sizes));
  // RLE must leave room for rows that grow when encoded: 2 bytes a byte.
  EXPECT_TRUE(ComputeSaveSizes(50000, 50000, 50000, 8, HDR_BMP, &sizes));
  // 2,500,000,000 bytes fit 32 bits as plain rows, but the doubled 5,000,000,000 do not.
  EXPECT_FALSE(ComputeSaveSizes(50000, 50000, 50000, 8, HDR_BMP_RLE, &sizes));
  // Negative values describe nothing.
  EXPECT_FALSE(ComputeSaveSizes(-1, 1, 4, 8, HDR_BMP, &sizes));
  EXPECT_FALSE(ComputeSaveSizes(1, -1, 4, 8, HDR_BMP, &sizes));
  EXPECT_FALSE(ComputeSaveSizes(1, 1, -4, 8, HDR_BMP, &sizes));
  // An icon header stores twice the height, and doubling this value would overflow, so it has to
  // be refused first.
  EXPECT_FALSE(ComputeSaveSizes(1, INT32_MIN, 4, 8, HDR_ICO, &sizes));
}

TEST(SaveSizesTest, WriterRefusesWrappedSizesWithoutWriting) {
  ImageDescriptor d{};
  d.Width = 32768;
  d.Height = 32769;
  d.BitsPerPixel = 32;
  d.BytesPerLine = 32768 * 4;
  imgcore::File file = AbsentMemoryFile();
  CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_CREATE, 128);
  ASSERT_NE(stream, -1);
  // The sizes of a file too large to describe, as ComputeSaveSizes leaves them.
  SaveSizes sizes;
  EXPECT_FALSE(ComputeSaveSizes(d.Width, d.Height, d.BytesPerLine, 32, HDR_BMP, &sizes));
  // The writer must recognise the refused sizes by itself, before its first write, as the empty
  // file shows below.
  EXPECT_EQ(WriteFileHeaders(stream, &d, 32, HDR_BMP, sizes, nullptr, false), FLT_ERR_WRITE);
  CoreCloseStream(stream);
  EXPECT_TRUE(file.Bytes().empty());
}

// Resolution fields given in pixels per metre are written as given, every
// bit of them, in each header that holds a resolution; in dots per inch
// they are converted.
TEST(HeaderWriterResolutionTest, PixelsPerMetreAsGiven) {
  struct Case { HeaderKind Kind; int32_t Depth; int32_t X, Y; bool PerMetre; uint32_t WantX, WantY; };
  const Case cases[] = {
      {HDR_BMP, 24, 2858, 2859, true, 2858, 2859},
      {HDR_BMP, 24, 72, 300, false, 2835, 11811},
      {HDR_BMP_RLE, 8, 2858, 1, true, 2858, 1},
      {HDR_OS2_2, 24, -1, 0, true, 0xFFFFFFFFu, 0},
      {HDR_BMP_ALPHA, 32, 2858, 3937, true, 2858, 3937},
  };
  std::vector<uint8_t> block = PaletteBlock();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Kind));
    ImageDescriptor d{};
    d.Width = 2;
    d.Height = 2;
    d.BitsPerPixel = c.Depth;
    d.BytesPerLine = static_cast<int32_t>(RowBytes(2, c.Depth));
    d.XResolution = c.X;
    d.YResolution = c.Y;
    SaveSizes sizes;
    ASSERT_TRUE(ComputeSaveSizes(d.Width, d.Height, d.BytesPerLine, c.Depth, c.Kind, &sizes));
    imgcore::File file = AbsentMemoryFile();
    CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_CREATE, 128);
    ASSERT_NE(stream, -1);
    ASSERT_EQ(WriteFileHeaders(stream, &d, c.Depth, c.Kind, sizes, block.data(), c.PerMetre),
              FLT_SUCCESS);
    CoreCloseStream(stream);
    const std::vector<uint8_t> bytes = file.Bytes();
    // The vertical resolution ends at byte 42 + 4 = 46.
    ASSERT_GE(bytes.size(), 46u);
    auto u32 = [&bytes](size_t at) {
      return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
             static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
    };
    // The resolutions lie 24 and 28 bytes into the info header, after the 14-byte file header.
    EXPECT_EQ(u32(38), c.WantX);
    EXPECT_EQ(u32(42), c.WantY);
  }
}

TEST(WritePaletteTest, OneWriteOrNone) {
  std::vector<uint8_t> entries = DistinctPalette(16);
  imgcore::File file = AbsentMemoryFile();
  CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_CREATE, 128);
  ASSERT_NE(stream, -1);
  ImgResetCounts();
  EXPECT_TRUE(WritePalette(stream, entries.data(), 16));
  EXPECT_EQ(ImgCallCount(IMG_OP_WRITE), 1);
  // No entries: no write at all, since a write of 0 bytes would end the file.
  EXPECT_TRUE(WritePalette(stream, entries.data(), 0));
  EXPECT_EQ(ImgCallCount(IMG_OP_WRITE), 1);
  // The fault counts from the moment it is set, so 1 means the next write, not the one made above.
  ImgSetFault(IMG_OP_WRITE, 1, 1);
  EXPECT_FALSE(WritePalette(stream, entries.data(), 16));
  ImgClearFault();
  CoreCloseStream(stream);
  const std::vector<uint8_t> written = file.Bytes();
  // The short write may have left bytes after the first palette, so only the first 16 x 4 = 64 are
  // compared.
  ASSERT_GE(written.size(), 64u);
  EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.begin() + 64), entries);
}

}  // namespace
