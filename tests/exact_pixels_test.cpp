// Exact pixels and the layouts read for a host that asks (LOAD_EXACT_PIXELS,
// LOAD_MORE_LAYOUTS): what the query says each load delivers, and the
// delivered pixels, worked out by hand from the bytes of tiny built files.
#include <gtest/gtest.h>

#include "LoadFixtures.h"
#include "common/FormatMath.h"
#include "common/Layouts.h"
#include "common/Load.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A few tests also ask with only one of the two flags, to show which flag a layout depends on.
constexpr uint32_t kBoth = LOAD_EXACT_PIXELS | LOAD_MORE_LAYOUTS;
// Used as the starting value of a host's info flags. All three bits are set beforehand, so a query
// that cleared any of them for a host that did not ask would show.
constexpr uint32_t kOurInfoFlags = FILE_INFO_ROWS_BGRA | FILE_INFO_ROWS_4BIT | FILE_INFO_ALPHA;

// Describes bytes with the option flags, prepares the target in the depth
// the description says the load delivers, and loads.
struct AskedLoad {
  // The unique_ptr member and the declared destructor leave this struct with neither copy nor
  // move, so the image in Setup is freed by one owner.
  std::unique_ptr<LoadSetup> Setup = std::make_unique<LoadSetup>();
  int32_t InfoResult = 0;
  // Stays 0 when the query fails, because fltLoad is then skipped. A test has to check InfoResult
  // or the delivered rows as well before it trusts this value.
  int32_t Result = 0;

  // Runs query and load in one go, so a test that needs a row window or a PNG info callback must
  // set up a LoadSetup by hand. The order matters: the option flags and the host's info flags go
  // in before DescribeFile, which reads and updates them, and the image is sized from what it
  // returned.
  AskedLoad(const Bytes& bytes, uint32_t optionFlags, uint32_t hostInfoFlags = 0,
            PngLoadCallbackFn png = nullptr) {
    Setup->Options.Flags = optionFlags;
    Setup->Info.Flags = hostInfoFlags;
    Setup->File = MemoryFile(bytes);
    Setup->Options.PageNumber = 1;
    InfoResult = DescribeFile(Setup->File, &Setup->Info, &Setup->Options);
    FileInfoRecord& described = Setup->Info;
    int32_t bits = described.BitsPerPixel;
    // The flags describe the load only for a host that asked.
    if (optionFlags != 0 && (described.Flags & FILE_INFO_ROWS_BGRA) != 0) bits = 32;
    // Without the optionFlags test, flag bits that the host had set beforehand would be taken for
    // the query's answer. With it, a 5-6-5 file that reports 16 bits gets a 32-bit target, and a
    // 2-bit file gets a 4-bit one.
    if (optionFlags != 0 && (described.Flags & FILE_INFO_ROWS_4BIT) != 0) bits = 4;
    Setup->Image.Width = described.Width;
    Setup->Image.Height = described.Height;
    Setup->Image.BitsPerPixel = bits;
    Setup->Image.Order = 2;
    // The row size follows the delivered depth and not the file's. Five pixels of 5-6-5 take 12
    // bytes in the file with padding, but 5 x 4 = 20 bytes as delivered.
    Setup->Collector.RowBytes =
        static_cast<uint32_t>(RowBytes(described.Width, bits));
    Setup->Wire();
    Setup->Request.PngLoadCallback = png;
    if (InfoResult == FLT_SUCCESS) Result = fltLoad(&Setup->Request);
  }
  ~AskedLoad() { CoreFreeBitmap(&Setup->Image); }
  const FileInfoRecord& Info() const { return Setup->Info; }
  const ImageDescriptor& Image() const { return Setup->Image; }
  const std::vector<DeliveredRow>& Rows() const { return Setup->Collector.Rows; }
};

// One row of two pixels in a given layout, with the result expected from a host that asks. The
// same table also feeds the test for hosts that do not ask, which compares against Pixels instead
// of Want.
struct ExactCase {
  const char* Name;
  uint32_t HeaderSize;
  uint16_t Bits;
  uint32_t Compression;
  std::vector<uint32_t> Masks;  // red, green, blue[, alpha]; inside a long header, else after it
  Bytes Pixels;                 // one stored row of 2 pixels
  Bytes Want;                   // 2 pixels of blue, green, red, alpha
  // Holds only the bits the query adds. The test ORs in the bit that the host had set before the
  // call.
  uint32_t WantInfoFlags;
};

// Appends to bytes.
struct ByteWriterOn {
  Bytes& Out;
  // Writes the low byte first, as BMP files store numbers: 0xF800 becomes 00 F8 00 00.
  ByteWriterOn& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) Out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
};

// Turns a table row into a file description. The header size decides where the masks go: headers
// of 52 bytes or more have room for them, while after a 40-byte header they stand between header
// and pixels.
BmpBuilder ExactFile(const ExactCase& c) {
  BmpBuilder b;
  b.Width = 2;
  b.Height = 1;
  b.Bits = c.Bits;
  b.Compression = c.Compression;
  b.HeaderSize = c.HeaderSize;
  if (c.HeaderSize >= 52) {
    b.MasksInside = c.Masks;
  } else {
    for (uint32_t m : c.Masks) ByteWriterOn{b.MasksAfter}.U32(m);
  }
  b.Pixels = c.Pixels;
  // Fills or cuts the pixels to exactly one stored row. Two 16-bit pixels already make 4 bytes and
  // two 32-bit pixels make 8, so this only changes a case that is given another number of bytes.
  b.Pixels.resize(RowBytes(2, c.Bits), 0);
  return b;
}

Bytes U16s(std::initializer_list<uint32_t> values) {
  ByteWriter w;
  for (uint32_t v : values) w.U16(v);
  return w.Bytes;
}
Bytes U32s(std::initializer_list<uint32_t> values) {
  ByteWriter w;
  for (uint32_t v : values) w.U32(v);
  return w.Bytes;
}

// Rows come as four bytes per pixel, but the fourth is a constant 0xFF because the file has no
// alpha of its own. The constant below is for files whose alpha mask is used.
const uint32_t kBgra = FILE_INFO_ROWS_BGRA;
const uint32_t kBgraAlpha = FILE_INFO_ROWS_BGRA | FILE_INFO_ALPHA;

// Each channel of w bits: v becomes round(v x 255 / (2^w - 1)).
const ExactCase kExactCases[] = {
    {"16-bit without masks is 5-5-5: 31 is 255, 1 is 8", 40, 16, 0, {}, U16s({0x7FFF, 0x0421}),
     {0xFF, 0xFF, 0xFF, 0xFF, 8, 8, 8, 0xFF}, kBgra},
    {"the unused top bit of 5-5-5 is not alpha", 40, 16, 0, {}, U16s({0x8000, 0x801F}),
     {0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF}, kBgra},
    {"5-6-5: a green of 1 in 6 bits is 4", 40, 16, 3, {0xF800, 0x7E0, 0x1F}, U16s({0xFFFF, 0x0020}),
     {0xFF, 0xFF, 0xFF, 0xFF, 0, 4, 0, 0xFF}, kBgra},
    {"2-3-1: full intensity is 255, 1 of 2 bits is 85", 40, 16, 3, {0x30, 0xE, 0x1},
     U16s({0x003F, 0x0010}), {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 85, 0xFF}, kBgra},
    {"4-4-4-4 with alpha: 8 of 4 bits is 136, 1-2-3 is 17-34-51", 124, 16, 3,
     {0xF00, 0xF0, 0xF, 0xF000}, U16s({0x8F00, 0x0123}), {0, 0, 0xFF, 136, 51, 34, 17, 0},
     kBgraAlpha},
    {"1-5-5-5 with alpha", 56, 16, 3, {0x7C00, 0x3E0, 0x1F, 0x8000}, U16s({0x8000, 0x7C00}),
     {0, 0, 0, 0xFF, 0, 0, 0xFF, 0}, kBgraAlpha},
    {"an alpha mask of a 40-byte header is not read", 40, 16, 3, {0x7C00, 0x3E0, 0x1F},
     U16s({0x8000, 0x0000}), {0, 0, 0, 0xFF, 0, 0, 0, 0xFF}, kBgra},
    {"32-bit without masks: the fourth byte is unused, so opaque", 40, 32, 0, {},
     {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x00}, {0x10, 0x20, 0x30, 0xFF, 0x50, 0x60, 0x70, 0xFF},
     kBgra},
    {"8-8-8 masks after the header", 40, 32, 3, {0xFF0000, 0xFF00, 0xFF},
     {0x10, 0x20, 0x30, 0x40, 1, 2, 3, 4}, {0x10, 0x20, 0x30, 0xFF, 1, 2, 3, 0xFF}, kBgra},
    {"X-B-G-R in a 124-byte header", 124, 32, 3, {0xFF000000, 0xFF0000, 0xFF00, 0},
     U32s({0x11223344, 0xFF000000}), {0x33, 0x22, 0x11, 0xFF, 0, 0, 0xFF, 0xFF}, kBgra},
    {"R-A-G-B order with alpha", 124, 32, 3, {0xFF000000, 0xFF00, 0xFF, 0xFF0000},
     U32s({0x11223344, 0x00FF0000}), {0x44, 0x33, 0x11, 0x22, 0, 0, 0, 0xFF}, kBgraAlpha},
    {"alpha masks in a 56-byte header", 56, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
     U32s({0x80112233, 0x00FFFFFF}), {0x33, 0x22, 0x11, 0x80, 0xFF, 0xFF, 0xFF, 0}, kBgraAlpha},
    {"red, green, blue, alpha bytes", 124, 32, 3, {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
     U32s({0x80332211, 0x00FFFFFF}), {0x33, 0x22, 0x11, 0x80, 0xFF, 0xFF, 0xFF, 0}, kBgraAlpha},
    {"52-byte header holds three masks", 52, 32, 3, {0xFF, 0xFF00, 0xFF0000},
     U32s({0x00332211, 0xFF000000}), {0x33, 0x22, 0x11, 0xFF, 0, 0, 0, 0xFF}, kBgra},
    {"compression 6 takes four masks after a 40-byte header", 40, 32, 6,
     {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {0x10, 0x20, 0x30, 0x40, 1, 2, 3, 0},
     {0x10, 0x20, 0x30, 0x40, 1, 2, 3, 0}, kBgraAlpha},
    {"11-11-10: red 1024 of 2047 is 128", 40, 32, 3, {0xFFE00000, 0x1FFC00, 0x3FF},
     U32s({0xFFFFFFFF, 0x80000000}), {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 128, 0xFF}, kBgra},
    {"6-17-5: green 65535 of 131071 is 127", 40, 32, 3, {0xFC00000, 0x3FFFE0, 0x1F},
     U32s({0x001FFFE0, 0xFFFFFFFF}), {0, 127, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kBgra},
    {"10-10-10-2 with alpha: alpha 1 of 2 bits is 85", 124, 32, 3,
     {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, U32s({0x7FF00000, 0x000003FF}),
     {0, 0, 0xFF, 85, 0xFF, 0, 0, 0}, kBgraAlpha},
    {"a zero mask is a black channel", 40, 32, 3, {0, 0xFF00, 0xFF}, U32s({0xFFFFFFFF, 0}),
     {0xFF, 0xFF, 0, 0xFF, 0, 0, 0, 0xFF}, kBgra},
};

// Wide channels show the rounding. In the 11-11-10 case 0x80000000 holds red 0x80000000 >> 21 =
// 1024, and 1024 x 255 / 2047 = 127.56 gives 128. In the 6-17-5 case 0x001FFFE0 holds green 65535,
// and 65535 x 255 / 131071 = 127.499 gives 127.
TEST(ExactPixels, EveryBitfieldsLayoutAsBlueGreenRedAlpha) {
  for (const ExactCase& c : kExactCases) {
    SCOPED_TRACE(c.Name);
    AskedLoad load(BuildBmp(ExactFile(c)), LOAD_EXACT_PIXELS, 0x1);
    ASSERT_EQ(load.InfoResult, FLT_SUCCESS);
    EXPECT_EQ(load.Info().BitsPerPixel, c.Bits);  // still the file's own depth
    EXPECT_EQ(load.Info().Flags, 0x1 | c.WantInfoFlags);  // the host's bit stays
    ASSERT_EQ(load.Result, FLT_SUCCESS);
    ASSERT_EQ(load.Rows().size(), 1u);
    EXPECT_EQ(load.Rows()[0].Bytes, c.Want);
  }
  EXPECT_TRUE(NothingAlive());
}

// Rows of whole-byte layouts go 4 pixels at a time where the processor can
// shuffle bytes, the rest pixel by pixel: 7 pixels take both ways. Each
// delivered byte is picked from the stored byte its mask names.
TEST(ExactPixels, WholeByteLayoutsOverBlocksAndTails) {
  struct Layout {
    const char* Name;
    uint32_t Masks[4];  // red, green, blue, alpha
  };
  const Layout kLayouts[] = {
      {"blue, green, red, unused", {0xFF0000, 0xFF00, 0xFF, 0}},
      {"red, green, blue, alpha", {0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
      {"red, green, blue, unused", {0xFF, 0xFF00, 0xFF0000, 0}},
      {"unused, blue, green, red", {0xFF000000, 0xFF0000, 0xFF00, 0}},
      {"alpha, red, green, blue", {0xFF00, 0xFF0000, 0xFF000000, 0xFF}},
      {"red twice: overlapping masks", {0xFF, 0xFF, 0xFF0000, 0xFF000000}},
      {"8-bit channels off byte boundaries", {0xFF0, 0xFF000, 0xFF00000, 0}},
  };
  constexpr uint32_t kPixels = 7;
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.Name);
    Bytes row(kPixels * 4);
    // Gives all 28 bytes different values: 00, 11, 22 up to EE for the first 15, then 01, 12, 23
    // and so on. A byte picked from the wrong place or the wrong pixel therefore cannot match by
    // chance.
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(0x11 * (i % 15) + i / 15);
    Bytes want(row.size());
    for (uint32_t x = 0; x < kPixels; ++x) {
      const uint32_t unit = GetU32(row.data() + x * 4);
      // Maps a delivered byte to its mask. Bytes go out as blue, green, red, alpha while the masks
      // are listed red, green, blue, alpha, so byte 0 uses mask 2.
      const int channelOf[4] = {2, 1, 0, 3};
      for (int b = 0; b < 4; ++b) {
        const uint32_t mask = l.Masks[channelOf[b]];
        // Counts the zero bits below the mask. The loop's test for a zero mask is needed because
        // such a mask has no set bit to stop at.
        uint32_t shift = 0;
        while (mask != 0 && ((mask >> shift) & 1) == 0) ++shift;
        // These channels are 8 bits wide, so a shift is enough and no scaling is needed. The first
        // pixel, bytes 00 11 22 33, is the unit 0x33221100; a red mask of 0xFF0 gives 0x100 >> 4 =
        // 0x10, which is no stored byte. Without a mask a colour is 0 and alpha is 0xFF.
        want[x * 4 + b] = mask == 0 ? (b == 3 ? 0xFF : 0) : static_cast<uint8_t>((unit & mask) >> shift);
      }
    }
    auto layout = std::make_unique<ExactLayout>();
    PrepareExactLayout(l.Masks, 32, layout.get());
    // Converts in place, so the expected bytes have to be worked out from the row before this
    // call.
    ConvertRowToBgra(layout.get(), row.data(), kPixels);
    EXPECT_EQ(row, want);
  }
}

// Runs the same table with no option flags. AskedLoad then keeps the file's own depth for the
// target, even though the info flags passed in already contain the row format bits.
TEST(ExactPixels, HostsThatDoNotAskGetTheStoredForms) {
  for (const ExactCase& c : kExactCases) {
    SCOPED_TRACE(c.Name);
    AskedLoad load(BuildBmp(ExactFile(c)), 0, kOurInfoFlags);
    // Our bits of a host's record are not touched for a host that does not ask.
    EXPECT_EQ(load.Info().Flags, kOurInfoFlags);
    if (load.InfoResult != FLT_SUCCESS || load.Result != FLT_SUCCESS) {
      // Refused: only 32-bit layouts other than 8-8-8 and the alpha form.
      EXPECT_EQ(c.Bits, 32);
      continue;
    }
    ASSERT_EQ(load.Rows().size(), 1u);
    // As stored, or 5-5-5 for 16-bit rows.
    EXPECT_EQ(load.Rows()[0].Bytes.size(), c.Bits == 16 ? 4u : 8u);
    // The bytes of 16-bit rows are not compared, because a layout other than 5-5-5 is converted
    // and no longer equals the stored pixels.
    if (c.Bits == 32) {
      EXPECT_EQ(load.Rows()[0].Bytes, c.Pixels);
    }
  }
  EXPECT_TRUE(NothingAlive());
}

TEST(ExactPixels, MasksWithoutAColourInsideThePixelAreRefused) {
  // Red and green lie above bit 15 and blue is zero, so no colour has a bit inside a 16-bit pixel.
  // A single zero mask is accepted when other colours remain, as the last case of the table shows.
  ExactCase c{"", 40, 16, 3, {0x10000, 0x20000, 0, 0}, U16s({0, 0}), {}, 0};
  AskedLoad load(BuildBmp(ExactFile(c)), LOAD_EXACT_PIXELS);
  EXPECT_EQ(load.InfoResult, FLT_ERR_FORMAT);
  EXPECT_TRUE(NothingAlive());
}

TEST(ExactPixels, WideRowsAndWindowsConvertWholeRows) {
  // 5 pixels of 5-6-5 in two rows (padding unit included) and a window of the top row.
  BmpBuilder b;
  b.Width = 5;
  b.Height = 2;
  b.Bits = 16;
  b.Compression = 3;
  b.MasksAfter = U32s({0xF800, 0x7E0, 0x1F});
  // Each stored row is six 16-bit units: five pixels make 10 bytes, padded to 12. The sixth unit,
  // 0xABCD, is padding and must not turn up in the delivered rows.
  b.Pixels = U16s({0x001F, 0x07E0, 0xF800, 0xFFFF, 0x0000, 0xABCD, 0xF800, 0xF800, 0xF800, 0xF800,
                   0xF800, 0xABCD});
  const Bytes blueGreenRedWhiteBlack = {0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0xFF};
  {
    AskedLoad load(BuildBmp(b), LOAD_EXACT_PIXELS);
    ASSERT_EQ(load.Result, FLT_SUCCESS);
    ASSERT_EQ(load.Rows().size(), 2u);
    EXPECT_EQ(load.Rows()[0].Bytes, blueGreenRedWhiteBlack);
    EXPECT_EQ(Bytes(load.Rows()[1].Bytes.begin(), load.Rows()[1].Bytes.begin() + 4),
              Bytes({0, 0, 0xFF, 0xFF}));
  }
  // Set up by hand, because AskedLoad loads inside its constructor and leaves no chance to set a
  // window. The depth of 32 and the row size of 5 x 4 = 20 bytes therefore have to be given here.
  LoadSetup setup;
  setup.Options.Flags = LOAD_EXACT_PIXELS;
  PrepareLoad(setup, BuildBmp(b));
  setup.Image.BitsPerPixel = 32;
  setup.Collector.RowBytes = 20;
  setup.Request.UseRowWindow = 1;
  // Window row 1 with a count of 1 yields the row that is stored first, the same one that arrived
  // as Rows()[0] in the full load above.
  setup.Request.RowWindowTop = 1;
  setup.Request.RowWindowCount = 1;
  ASSERT_EQ(fltLoad(&setup.Request), FLT_SUCCESS);
  ASSERT_EQ(setup.Collector.Rows.size(), 1u);
  EXPECT_EQ(setup.Collector.Rows[0].Bytes, blueGreenRedWhiteBlack);
  CoreFreeBitmap(&setup.Image);
  EXPECT_TRUE(NothingAlive());
}

// --- Layouts read for LOAD_MORE_LAYOUTS -------------------------------------

TEST(MoreLayouts, TwoBitImagesArriveAsFourBitRowsWithTheirColours) {
  BmpBuilder b;
  b.Width = 5;
  b.Height = 2;
  b.Bits = 2;
  b.ColorsUsed = 4;
  b.Palette = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
  // Indices 0 1 2 3 0, then 3 3 2 1 1.
  b.Pixels = {0x1B, 0x00, 0, 0, 0xF9, 0x40, 0, 0};
  for (uint32_t flags : {uint32_t(LOAD_MORE_LAYOUTS), kBoth}) {
    AskedLoad load(BuildBmp(b), flags);
    ASSERT_EQ(load.InfoResult, FLT_SUCCESS);
    EXPECT_EQ(load.Info().BitsPerPixel, 2);
    EXPECT_EQ(load.Info().Flags, uint32_t(FILE_INFO_ROWS_4BIT));
    ASSERT_EQ(load.Result, FLT_SUCCESS);
    ASSERT_EQ(load.Rows().size(), 2u);
    EXPECT_EQ(load.Rows()[0].Bytes, Bytes({0x01, 0x23, 0x00, 0x00}));
    EXPECT_EQ(load.Rows()[1].Bytes, Bytes({0x33, 0x21, 0x10, 0x00}));
    // The palette is sized for the delivered 4-bit rows, 16 entries, and not for the four colours
    // that the file holds.
    ASSERT_EQ(load.Image().ColorCount, 16);
    EXPECT_EQ(Bytes(load.Image().Palette, load.Image().Palette + 16),
              Bytes({1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0}));
    EXPECT_EQ(load.Image().Palette[4 * 15], 0);  // entries past the file's are black
  }
  // Exact pixels alone do not open up this layout; it takes LOAD_MORE_LAYOUTS.
  AskedLoad refused(BuildBmp(b), LOAD_EXACT_PIXELS);
  EXPECT_EQ(refused.InfoResult, FLT_ERR_FORMAT);
  EXPECT_TRUE(NothingAlive());
}

// OS/2 2.x RLE24: a 64-byte header, compression 4, 24 bits.
TEST(MoreLayouts, Rle24RunsLiteralsAndDeltas) {
  BmpBuilder b;
  b.Width = 4;
  b.Height = 3;
  b.Bits = 24;
  b.Compression = 4;
  b.HeaderSize = 64;
  // The literal run has 9 bytes, so one pad byte follows. Taking that pad for the start of a code
  // would shift every later code by one byte.
  b.Pixels = {
      0x02, 1, 2, 3,                             // run of 2 pixels 01 02 03
      0x00, 0x03, 4, 5, 6, 7, 8, 9, 10, 11, 12,  // 3 literal pixels, 9 bytes
      0x00,                                      // pad: odd literal byte count
      0x00, 0x00,                                // end of line (row 0 cut at column 4)
      0x00, 0x02, 0x01, 0x01,                    // delta: right 1, one row on: row 1 blank
      0x05, 0xAA, 0xBB, 0xCC,                    // run of 5 from column 1, cut at the row end
      0x00, 0x01,                                // end of bitmap
  };
  AskedLoad load(BuildBmp(b), LOAD_MORE_LAYOUTS);
  ASSERT_EQ(load.InfoResult, FLT_SUCCESS);
  EXPECT_EQ(load.Info().Format, FMT_OS2_2);
  ASSERT_EQ(load.Result, FLT_SUCCESS);
  ASSERT_EQ(load.Rows().size(), 3u);
  // Two run pixels and three literals make five, one more than the width, so the last literal 10
  // 11 12 is dropped and does not spill into the next row.
  EXPECT_EQ(load.Rows()[0].Bytes, Bytes({1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(load.Rows()[1].Bytes, Bytes(12, 0));
  // The delta moves from row 1, column 0 to row 2, column 1. The skipped pixel stays zero, and
  // three of the five run pixels fit in columns 1 to 3.
  EXPECT_EQ(load.Rows()[2].Bytes, Bytes({0, 0, 0, 0xAA, 0xBB, 0xCC, 0xAA, 0xBB, 0xCC, 0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(load.Rows()[0].Flags & LINE_NOT_RLE, 0u);
  AskedLoad refused(BuildBmp(b), 0);
  EXPECT_EQ(refused.InfoResult, FLT_ERR_FORMAT);
  EXPECT_TRUE(NothingAlive());
}

// A packed DIB: the info header first, then masks or colours and the rows.
Bytes PackedDib(const BmpBuilder& b) {
  ByteWriter w;
  w.Raw(BuildInfoHeader(b)).Raw(b.MasksAfter).Raw(b.Palette).Raw(b.Pixels);
  return w.Bytes;
}

TEST(MoreLayouts, PackedDibFiles) {
  BmpBuilder rgb;
  rgb.Width = 1;
  rgb.Height = 2;
  rgb.Bits = 24;
  rgb.Pixels = {1, 2, 3, 0, 4, 5, 6, 0};
  BmpBuilder masked = rgb;
  masked.Bits = 16;
  masked.Compression = 3;
  masked.MasksAfter = U32s({0xF800, 0x7E0, 0x1F});
  masked.Pixels = U16s({0xF800, 0, 0x001F, 0});
  BmpBuilder indexed = rgb;
  indexed.Bits = 8;
  indexed.ColorsUsed = 2;
  indexed.Palette = {9, 8, 7, 0, 6, 5, 4, 0};
  indexed.Pixels = {1, 0, 0, 0, 0, 0, 0, 0};
  BmpBuilder v5 = masked;
  v5.HeaderSize = 124;
  // The copy still carries the masks meant to follow the header. Left in, those 12 bytes would
  // stand where the pixels should begin.
  v5.MasksAfter.clear();
  v5.MasksInside = {0xF800, 0x7E0, 0x1F, 0};

  struct DibCase {
    const char* Name;
    BmpBuilder File;
    Bytes WantRow0;
  } cases[] = {
      {"24-bit", rgb, {1, 2, 3, 0}},
      {"5-6-5 with its masks after the header", masked, {0, 0, 0xFF, 0xFF}},
      {"5-6-5 in a 124-byte header", v5, {0, 0, 0xFF, 0xFF}},
      {"8-bit with two colours", indexed, {1, 0, 0, 0}},
  };
  for (const DibCase& c : cases) {
    SCOPED_TRACE(c.Name);
    AskedLoad load(PackedDib(c.File), kBoth);
    ASSERT_EQ(load.InfoResult, FLT_SUCCESS);
    EXPECT_EQ(load.Info().Format, FMT_DIB);
    EXPECT_EQ(load.Info().Width, 1);
    EXPECT_EQ(load.Info().Height, 2);
    ASSERT_EQ(load.Result, FLT_SUCCESS);
    ASSERT_EQ(load.Rows().size(), 2u);
    EXPECT_EQ(load.Rows()[0].Bytes, c.WantRow0);
    if (c.File.Bits == 8) {
      // Byte 4 is the blue of entry 1, the entry that the first row's index refers to.
      EXPECT_EQ(load.Image().Palette[4], 6);
    }
    AskedLoad refused(PackedDib(c.File), LOAD_EXACT_PIXELS);
    EXPECT_EQ(refused.InfoResult, FLT_ERR_FORMAT);
  }
  // Not a plausible info header: one plane is required, and a known size.
  BmpBuilder twoPlanes = rgb;
  Bytes bad = PackedDib(twoPlanes);
  // Byte 12 is the low byte of the plane count, which follows the size, width and height fields of
  // 4 bytes each.
  bad[12] = 2;
  AskedLoad planes(bad, kBoth);
  EXPECT_EQ(planes.InfoResult, FLT_ERR_FORMAT);
  BmpBuilder oddSize = rgb;
  oddSize.HeaderSize = 44;
  AskedLoad size(PackedDib(oddSize), kBoth);
  EXPECT_EQ(size.InfoResult, FLT_ERR_FORMAT);
  EXPECT_TRUE(NothingAlive());
}

// Fake PNG decoder: a 2 x 1 32-bit picture whatever the bytes, after
// checking what it was handed.
Bytes gPngSeen;
int32_t gPngFormatSeen = 0;
// Records the bytes and the format code it was given, so the test can check both after the load.
// Its picture does not depend on the input, which is why a PNG stream cut off after its first 16
// bytes is enough.
int32_t FLT_CALL DecodePng(const uint8_t* png, ImageDescriptor* image, int32_t, uint32_t, int32_t,
                           uint32_t size, int32_t, FileInfoRecord* info) {
  gPngSeen.assign(png, png + size);
  gPngFormatSeen = info->Format;
  if (CoreCreateBitmap(image, IMAGE_DESCRIPTOR_SIZE, 1, 2, 1, 32, 0, nullptr, VIEW_TOP_LEFT, 0, 0) != 1)
    return -99;
  const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CorePutRow(image, pixels, 0, 8);
  return FLT_SUCCESS;
}

// Leaves Format and ImageSize alone, so the values the test finds there must come from
// DescribeFile.
int32_t FLT_CALL DescribePng(const uint8_t* png, FileInfoRecord* info, int32_t, uint32_t size,
                             int32_t, int32_t) {
  gPngSeen.assign(png, png + size);
  info->Width = 2;
  info->Height = 1;
  info->BitsPerPixel = 32;
  info->ViewPerspective = VIEW_TOP_LEFT;
  return FLT_SUCCESS;
}

TEST(MoreLayouts, PngInsideABitmapGoesToTheHostsDecoder) {
  const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  BmpBuilder b;
  b.Width = 2;
  b.Height = 1;
  b.Bits = 0;
  b.Compression = 5;
  b.HeaderSize = 124;
  b.Pixels = png;
  Bytes file = BuildBmp(b);
  gPngSeen.clear();
  {
    // DecodePng does not help here: AskedLoad calls DescribeFile without an info callback, the
    // query fails and the load is never tried.
    AskedLoad load(file, kBoth, 0, DecodePng);
    EXPECT_EQ(load.InfoResult, FLT_ERR_INVALID_PARAMETER);  // no PngInfoCallback
  }
  {
    // The query hands the stream to the host's PNG decoder, as for an icon page.
    imgcore::File described = MemoryFile(file);
    FileInfoRecord info{};
    LoadOptions options{};
    options.Flags = kBoth;
    EXPECT_EQ(DescribeFile(described, &info, &options, DescribePng), FLT_SUCCESS);
    EXPECT_EQ(gPngSeen, png);
    EXPECT_EQ(info.Format, FMT_OS2_2);  // a 124-byte header
    EXPECT_EQ(info.Width, 2);
    EXPECT_EQ(info.Height, 1);
    EXPECT_EQ(info.BitsPerPixel, 32);  // the header's 0 gives way to the decoder's
    // Worked out from the decoder's answer: 2 pixels x 4 bytes x 1 row.
    EXPECT_EQ(info.ImageSize, 8);
  }
  LoadSetup setup;
  setup.Options.Flags = kBoth;
  setup.File = MemoryFile(file);
  setup.Image.Width = 2;
  setup.Image.Height = 1;
  setup.Image.BitsPerPixel = 32;
  // The host's code for the file goes in before the load. The decoder must see FMT_PNG in this
  // same record, and the load has to put this value back afterwards.
  setup.Info.Format = FMT_OS2_2;
  setup.Collector.RowBytes = 8;
  setup.Wire();
  setup.Request.PngLoadCallback = DecodePng;
  ASSERT_EQ(fltLoad(&setup.Request), FLT_SUCCESS);
  EXPECT_EQ(gPngSeen, png);
  EXPECT_EQ(gPngFormatSeen, FMT_PNG);
  EXPECT_EQ(setup.Info.Format, FMT_OS2_2);  // the host's code again afterwards
  EXPECT_EQ(setup.Info.Flags, uint32_t(FILE_INFO_PNG_LOAD_FLAGS));
  ASSERT_EQ(setup.Collector.Rows.size(), 1u);
  EXPECT_EQ(setup.Collector.Rows[0].Bytes, Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
  CoreFreeBitmap(&setup.Image);

  // Same file and same decoder, but no option flags are set, so the load refuses the layout
  // although a callback is there.
  LoadSetup plain;
  plain.File = MemoryFile(file);
  plain.Image = setup.Image;
  plain.Info.Format = FMT_OS2_2;
  plain.Wire();
  plain.Request.PngLoadCallback = DecodePng;
  EXPECT_EQ(fltLoad(&plain.Request), FLT_ERR_FORMAT);
  EXPECT_TRUE(NothingAlive());
}

// A 2 x 2 1-bit icon whose header is hs bytes long, with a mask of maskBytes.
Bytes LongHeaderIcon(uint32_t headerSize, size_t maskBytes, uint32_t claimedSize = 0) {
  BmpBuilder image;
  image.Width = 2;
  // An icon's header counts the colour rows and the mask rows together, so a picture of 2 rows
  // states a height of 4.
  image.Height = 4;
  image.Bits = 1;
  image.HeaderSize = headerSize;
  Bytes header = BuildInfoHeader(image);
  Bytes palette = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
  Bytes pixels = {0x80, 0, 0, 0, 0x40, 0, 0, 0};
  Bytes mask = {0x40, 0, 0, 0, 0x80, 0, 0, 0};
  // Cuts the two 4-byte mask rows to the wanted length: 8 keeps both, 6 leaves half of the second,
  // 0 leaves none.
  mask.resize(maskBytes);
  ByteWriter w;
  w.U16(0).U16(1).U16(1);
  uint32_t size = static_cast<uint32_t>(header.size() + palette.size() + pixels.size() + mask.size());
  // The directory entry: 2 x 2 pixels, 2 colours, 1 plane, 1 bit, then the page's size and its
  // offset, 6 + 16 = 22. A claimed size changes only what the directory says; the bytes written
  // stay the same.
  w.U8(2).U8(2).U8(2).U8(0).U16(1).U16(1).U32(claimedSize != 0 ? claimedSize : size).U32(22);
  w.Raw(header).Raw(palette).Raw(pixels).Raw(mask);
  return w.Bytes;
}

// One byte per pixel for each row. A row without transparency data gives an empty vector, which
// differs from a row of zeros, so the test can tell a missing plane from a fully opaque one.
std::vector<Bytes> Transparency(const ImageDescriptor& image) {
  std::vector<Bytes> rows;
  for (int32_t r = 0; r < image.Height; ++r) {
    const uint8_t* t = ImgTransparencyRow(&image, r);
    rows.push_back(t != nullptr ? Bytes(t, t + image.Width) : Bytes());
  }
  return rows;
}

TEST(MoreLayouts, IconPagesWithLongHeadersAndShortMasks) {
  const std::vector<Bytes> wholeMask = {{0, 1}, {1, 0}};
  // A mask row that is not there in full counts as opaque. With 6 mask bytes the second row's 0x80
  // is present, yet the row stays 0 0 because two of its four bytes are missing.
  const std::vector<Bytes> firstRowOnly = {{0, 1}, {0, 0}};
  struct IconCase {
    const char* Name;
    Bytes File;
    int32_t WantPlain;  // what a host that does not ask gets from the load
    std::vector<Bytes> WantTransparency;
  } cases[] = {
      {"40-byte header", LongHeaderIcon(40, 8), FLT_SUCCESS, wholeMask},
      {"108-byte header", LongHeaderIcon(108, 8), FLT_ERR_FORMAT, wholeMask},
      {"124-byte header", LongHeaderIcon(124, 8), FLT_ERR_FORMAT, wholeMask},
      {"mask cut inside its second row", LongHeaderIcon(40, 6), FLT_ERR_READ, firstRowOnly},
      {"no mask at all", LongHeaderIcon(40, 0), FLT_ERR_READ, {{0, 0}, {0, 0}}},
      // The directory says the page ends inside the mask; the bytes after
      // it are not the page's.
      {"page ends inside the mask", LongHeaderIcon(40, 8, 40 + 8 + 8 + 4), FLT_SUCCESS,
       firstRowOnly},
  };
  for (const IconCase& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      AskedLoad load(c.File, LOAD_MORE_LAYOUTS);
      ASSERT_EQ(load.InfoResult, FLT_SUCCESS);
      EXPECT_EQ(load.Info().Format, FMT_ICO);
      ASSERT_EQ(load.Result, FLT_SUCCESS);
      ASSERT_EQ(load.Rows().size(), 2u);
      EXPECT_EQ(load.Rows()[0].Bytes[0], 0x80);
      EXPECT_EQ(Transparency(load.Image()), c.WantTransparency);
    }
    LoadSetup plain;
    plain.File = MemoryFile(c.File);
    plain.Image.Width = 2;
    // The target has the picture's own height of 2 and not the 4 stated in the header.
    plain.Image.Height = 2;
    plain.Image.BitsPerPixel = 1;
    plain.Wire();
    EXPECT_EQ(fltLoad(&plain.Request), c.WantPlain);
    CoreFreeBitmap(&plain.Image);
  }
  EXPECT_TRUE(NothingAlive());
}

TEST(MoreLayouts, ThirtyTwoBitIconPagesSayTheirFourthByteIsAlpha) {
  Bytes pixels = {1, 2, 3, 0x80, 4, 5, 6, 0};
  Bytes file = BuildIcon(1, 2, 32, {}, pixels, Bytes(8, 0));
  // Either flag alone is enough for the query to report the row format and the alpha.
  for (uint32_t flags : {uint32_t(LOAD_EXACT_PIXELS), uint32_t(LOAD_MORE_LAYOUTS)}) {
    AskedLoad load(file, flags);
    ASSERT_EQ(load.Result, FLT_SUCCESS);
    EXPECT_EQ(load.Info().Flags, kBgraAlpha);
    ASSERT_EQ(load.Rows().size(), 2u);
    EXPECT_EQ(load.Rows()[0].Bytes, Bytes({1, 2, 3, 0x80}));  // as stored
  }
  EXPECT_TRUE(NothingAlive());
}

// --- Mends: every host --------------------------------------------------------

TEST(DataOffset, InsideTheColourTableReadsThePixelsAfterIt) {
  // 1-bit, 2 colours: a writer that left the colour table out of the offset.
  BmpBuilder b;
  b.Width = 8;
  b.Height = 2;
  b.Bits = 1;
  b.Palette = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
  b.Pixels = {0xF0, 0, 0, 0, 0x0F, 0, 0, 0};
  Bytes file = BuildBmp(b);
  ByteWriter patch{file};
  // The data offset is the field at byte 10 of the file header. 14 + 40 = 54 is where the 8 bytes
  // of colours begin, while the pixels start at 62. Rows read from 54 would begin with the black
  // palette entry instead of 0xF0.
  patch.PatchU32(10, 14 + 40);
  file = patch.Bytes;
  {
    Load load(file, 8, 2, 1, 4);
    ASSERT_EQ(load.Run(), FLT_SUCCESS);
    ASSERT_EQ(load.Delivered().size(), 2u);
    EXPECT_EQ(load.Delivered()[0].Bytes, Bytes({0xF0, 0, 0, 0}));
    EXPECT_EQ(load.Delivered()[1].Bytes, Bytes({0x0F, 0, 0, 0}));
  }

  // An OS/2 1.x file has no colour count: its table ends where its data
  // offset says, and the rows are read from there.
  BmpBuilder os2 = b;
  os2.HeaderSize = 12;
  os2.Bits = 8;
  os2.Width = 4;
  // Entries are 3 bytes here, so the table takes 6 bytes. Reading all 256 entries would need 768
  // bytes and run on through the pixels.
  os2.Palette = {1, 1, 1, 2, 2, 2};  // 2 of 256 entries
  os2.Pixels = {1, 0, 1, 0, 0, 1, 0, 1};
  {
    Load load(BuildBmp(os2), 4, 2, 8, 4);
    ASSERT_EQ(load.Run(), FLT_SUCCESS);
    ASSERT_EQ(load.Delivered().size(), 2u);
    EXPECT_EQ(load.Delivered()[0].Bytes, Bytes({1, 0, 1, 0}));
    EXPECT_EQ(load.Delivered()[1].Bytes, Bytes({0, 1, 0, 1}));
    // The two stored entries, and black where the rows begin.
    EXPECT_EQ(Bytes(load.Image().Palette, load.Image().Palette + 12),
              Bytes({1, 1, 1, 0, 2, 2, 2, 0, 0, 0, 0, 0}));
  }
  EXPECT_TRUE(NothingAlive());
}

}  // namespace
