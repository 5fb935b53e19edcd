// The host kit through its C interface only: loads of each kind of page,
// round trips of every format and depth, page edits, the PNG callbacks under
// hostile data, and the failures a host sees.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imgcore/imgcore_testing.h"
#include "kit/bmpkit.h"
#include "kit/bmpkit_png.h"
#include "support/Files.h"
#include "support/BmpBuilder.h"
#include "support/Bytes.h"

namespace {

std::string TempPath(const std::string& name) { return TestFilePath("kit", name); }

// Owns a loaded image.
struct Loaded {
  // Zeroed at the start, so the destructor also has a defined value to free after a refused load.
  BmpkitImage Image{};
  ~Loaded() { bmpkit_image_free(&Image); }
  // Rows follow each other without padding. For a 5-pixel RGBA row, pixel (1, 2) starts at (2 * 5
  // + 1) * 4 = 44. A BMPKIT_LOAD_RGB load also reports indexed 0 but has 3 bytes per pixel, so
  // tests of it read Image.pixels directly.
  const uint8_t* Pixel(int32_t x, int32_t y) const {
    size_t per = Image.indexed ? 1 : 4;
    return Image.pixels + (static_cast<size_t>(y) * Image.width + x) * per;
  }
};

// Loads from memory: the path is null and the source borrows the vector's bytes for the length of
// the call.
int32_t LoadBytes(const std::vector<uint8_t>& bytes, int32_t page, uint32_t flags, Loaded* out) {
  BmpkitSource source = {nullptr, bytes.data(), bytes.size(), nullptr};
  return bmpkit_load(&source, page, flags, nullptr, &out->Image);
}

// Every stream, block and bitmap the kit took from imgcore is back.
void ExpectNothingLive() {
  // Several tests call this while a Loaded still holds its pixels, so the buffers of a loaded
  // image must stay outside these counts.
  ImgLiveCounts live = ImgGetLiveCounts();
  EXPECT_EQ(live.Allocations, 0);
  EXPECT_EQ(live.Streams, 0);
  EXPECT_EQ(live.Bitmaps, 0);
  EXPECT_EQ(live.GlobalBlocks, 0);
}

// A picture of two colours with a transparent corner pixel: every depth
// holds it exactly (16 bits included: 0 and 255 survive 5 bits).
struct Picture {
  int32_t Width = 5, Height = 3;
  std::vector<uint8_t> Rgba;
  Picture() {
    for (int32_t y = 0; y < Height; ++y)
      for (int32_t x = 0; x < Width; ++x) {
        // A chequerboard that starts with red at (0, 0). With an odd width of 5, the colours also
        // alternate from the end of one row to the start of the next.
        bool red = (x + y) % 2 == 0;
        Rgba.insert(Rgba.end(), {uint8_t(red ? 255 : 0), 0, uint8_t(red ? 0 : 255), 255});
      }
  }
  // The image borrows Rgba, so the Picture must outlive it. Fields left at zero say RGBA pixels,
  // no palette and no resolution.
  BmpkitImage Image() {
    BmpkitImage image{};
    image.width = Width;
    image.height = Height;
    image.pixels = Rgba.data();
    return image;
  }
  // Clears the alpha of pixel (0, 0) and leaves its red in place. To a palette that stores alpha
  // this is a third colour beside opaque red and blue.
  void HideCorner() { Rgba[3] = 0; }
};

// A 2 x 2 bottom-up 24-bit BMP whose top row is red, green and bottom row blue, white.
// The file bmpkit_save_memory writes; empty when the save fails.
std::vector<uint8_t> SavedBytes(const BmpkitImage& image, int32_t format, int32_t bits) {
  uint8_t* data = nullptr;
  size_t size = 0;
  // The kit allocates the buffer, so it is copied and then handed back to bmpkit_free. On failure
  // the empty result lets callers stop with bmpkit_last_error still describing the cause.
  if (bmpkit_save_memory(&image, format, bits, &data, &size, nullptr) != FLT_SUCCESS) return {};
  std::vector<uint8_t> bytes(data, data + size);
  bmpkit_free(data);
  return bytes;
}

// Each row has 2 * 3 = 6 bytes of colour and 2 of padding. The four pixels all differ, so a
// flipped row order or swapped red and blue shows up at once.
std::vector<uint8_t> TwoByTwoBmp() {
  BmpBuilder b;
  b.Width = 2;
  b.Height = 2;
  b.Pixels = {255, 0, 0, 255, 255, 255, 0, 0,   // bottom: blue, white (BGR), padding
              0, 0, 255, 0, 255, 0, 0, 0};      // top: red, green
  return BuildBmp(b);
}

// A one-page icon of a 2 x 2 4-bit image whose AND mask hides the top-left pixel.
std::vector<uint8_t> MaskedIcon(uint16_t type = 1, uint16_t hotX = 0, uint16_t hotY = 0) {
  ByteWriter image;
  // The stored height is 4 for a picture 2 high, because an icon's header counts the colour rows
  // and the mask rows together. The later 16 is the number of palette entries.
  image.U32(40).I32(2).I32(4).U16(1).U16(4).U32(0).U32(0).U32(0).U32(0).U32(16).U32(0);
  image.Raw({0, 0, 0, 0, 255, 255, 255, 0});      // 0 black, 1 white
  // Fourteen black entries fill the palette up to the 16 the header announces; without them the
  // pixel rows would start too early.
  image.Fill(4 * 14, 0);
  // Two pixels share a byte with the left one in the high half, so 0x10 is index 1 and then index
  // 0. Each row is padded to 4 bytes.
  image.Raw({0x10, 0, 0, 0, 0x01, 0, 0, 0});      // bottom row: white, black; top: black, white
  // One bit per pixel with the leftmost in the top bit, so 0x80 in the second stored row, the
  // upper one, hides pixel (0, 0).
  image.Raw({0, 0, 0, 0, 0x80, 0, 0, 0});         // mask bottom row none, top row pixel 0
  ByteWriter file;
  file.U16(0).U16(type).U16(1);
  // The two 16-bit fields depend on the type: a cursor keeps its hotspot there, an icon its planes
  // (1) and bits per pixel (4).
  file.U8(2).U8(2).U8(16).U8(0).U16(type == 2 ? hotX : 1).U16(type == 2 ? hotY : 4);
  // The image starts at 22, behind the 6-byte directory header and one 16-byte entry.
  file.U32(static_cast<uint32_t>(image.Size())).U32(22).Raw(image.Bytes);
  return file.Bytes;
}

// The file stores blue and white first, as blue-green-red. The load has to undo both the row order
// and the byte order, and fill in an alpha of 255 that 24-bit pixels lack.
TEST(KitLoad, GivesRgbaTopRowFirstWhateverTheFileOrder) {
  Loaded loaded;
  ASSERT_EQ(LoadBytes(TwoByTwoBmp(), 1, 0, &loaded), FLT_SUCCESS) << bmpkit_last_error();
  ASSERT_EQ(loaded.Image.width, 2);
  ASSERT_EQ(loaded.Image.height, 2);
  EXPECT_EQ(loaded.Image.bits_per_pixel, 24);
  const std::vector<std::vector<uint8_t>> want = {
      {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  // Index i walks the top row and then the bottom one: i = 2 is pixel (0, 1), the blue one.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(std::vector<uint8_t>(loaded.Pixel(i % 2, i / 2), loaded.Pixel(i % 2, i / 2) + 4), want[i]) << i;
  ExpectNothingLive();
}

// The same mask bit is read back in two forms: as alpha 0 in an RGBA load, and as a separate plane
// beside the indices in an indexed load, where a pixel has no alpha of its own.
TEST(KitLoad, IconMaskBecomesAlphaOrTheHiddenPlane) {
  Loaded rgba;
  ASSERT_EQ(LoadBytes(MaskedIcon(), 1, 0, &rgba), FLT_SUCCESS) << bmpkit_last_error();
  EXPECT_EQ(rgba.Pixel(0, 0)[3], 0);
  EXPECT_EQ(rgba.Pixel(1, 0)[3], 255);
  EXPECT_EQ(rgba.Pixel(1, 0)[0], 255);  // white
  EXPECT_EQ(rgba.Pixel(1, 1)[0], 0);    // black

  Loaded indexed;
  ASSERT_EQ(LoadBytes(MaskedIcon(), 1, BMPKIT_LOAD_INDEXED, &indexed), FLT_SUCCESS) << bmpkit_last_error();
  ASSERT_EQ(indexed.Image.indexed, 1);
  EXPECT_EQ(indexed.Image.palette_count, 16);
  EXPECT_EQ(*indexed.Pixel(1, 0), 1);
  EXPECT_EQ(*indexed.Pixel(0, 1), 1);
  // Palette entries take 4 bytes, red first, so byte 4 is the red of entry 1, white.
  EXPECT_EQ(indexed.Image.palette[4], 255);
  ASSERT_NE(indexed.Image.hidden, nullptr);
  // The plane holds one byte per pixel, top row first. The sum below being 0 shows that the other
  // three pixels are visible.
  EXPECT_EQ(indexed.Image.hidden[0], 1);
  EXPECT_EQ(indexed.Image.hidden[1] + indexed.Image.hidden[2] + indexed.Image.hidden[3], 0);
  ExpectNothingLive();
}

// BMPKIT_LOAD_KEEP_INDICES is a wish where BMPKIT_LOAD_INDEXED is a demand: the 24-bit file loads
// as colours here, while the indexed load of it fails with BMPKIT_ERR_INDEXED. The 4-bit icon
// gives colours too, although an indexed load of the same icon succeeds.
TEST(KitLoad, IndicesWhereTheBitmapHasThem) {
  BmpBuilder b;
  b.Width = 2;
  b.Height = 1;
  b.Bits = 8;
  // Stored blue, green, red, 0: entry 0 is red and entry 1 green. The pixel row below is index 1,
  // index 0 and two bytes of padding.
  b.Palette = {0, 0, 255, 0, 0, 255, 0, 0};
  b.Pixels = {1, 0, 0, 0};
  struct Case {
    const char* Name;
    std::vector<uint8_t> File;
    int32_t Indexed;
  } cases[] = {{"8-bit bitmap", BuildBmp(b), 1}, {"24-bit bitmap", TwoByTwoBmp(), 0},
               {"4-bit icon", MaskedIcon(), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Loaded loaded;
    ASSERT_EQ(LoadBytes(c.File, 1, BMPKIT_LOAD_KEEP_INDICES, &loaded), FLT_SUCCESS) << bmpkit_last_error();
    EXPECT_EQ(loaded.Image.indexed, c.Indexed);
  }
  Loaded indexed;
  ASSERT_EQ(LoadBytes(BuildBmp(b), 1, BMPKIT_LOAD_KEEP_INDICES, &indexed), FLT_SUCCESS);
  EXPECT_EQ(*indexed.Pixel(0, 0), 1);
  EXPECT_EQ(indexed.Image.palette[4], 0);    // entry 1 is green
  EXPECT_EQ(indexed.Image.palette[5], 255);
}

TEST(KitLoad, PicturesAboveThePixelLimitAreRefusedFromTheirHeaders) {
  // The limit outlasts this test, so the old value is kept and put back. The checks in between are
  // EXPECT rather than ASSERT, since an ASSERT would leave the function with the limit still
  // lowered for the tests after it.
  const uint64_t kept = bmpkit_max_pixels();
  // The limit is inclusive: 2 x 2 = 4 pixels pass at 4 and are refused at 3.
  bmpkit_set_max_pixels(4);
  Loaded atLimit;
  EXPECT_EQ(LoadBytes(TwoByTwoBmp(), 1, 0, &atLimit), FLT_SUCCESS);
  bmpkit_set_max_pixels(3);
  Loaded above;
  EXPECT_EQ(LoadBytes(TwoByTwoBmp(), 1, 0, &above), BMPKIT_ERR_TOO_LARGE);
  // The message must name the size and the product, so that a host can show why the picture was
  // refused.
  EXPECT_NE(std::string(bmpkit_last_error()).find("2 x 2 = 4 pixels"), std::string::npos);
  bmpkit_set_max_pixels(kept);
  ExpectNothingLive();
}

TEST(KitInfo, DescribesPagesAndCursorHotspots) {
  BmpkitInfo info;
  // Type 2 with hotspot (1, 0). The coordinates differ, so exchanged fields would be noticed.
  std::vector<uint8_t> cursor = MaskedIcon(2, 1, 0);
  BmpkitSource source = {nullptr, cursor.data(), cursor.size(), nullptr};
  ASSERT_EQ(bmpkit_info(&source, 1, &info), FLT_SUCCESS) << bmpkit_last_error();
  EXPECT_EQ(info.format, FMT_CUR);
  EXPECT_EQ(info.width, 2);
  // The picture's height, not the doubled 4 that the icon header stores.
  EXPECT_EQ(info.height, 2);
  EXPECT_EQ(info.bits_per_pixel, 4);
  EXPECT_EQ(info.pages, 1);
  EXPECT_EQ(info.hotspot_x, 1);
  EXPECT_EQ(info.hotspot_y, 0);

  std::vector<uint8_t> icon = MaskedIcon();
  source = {nullptr, icon.data(), icon.size(), nullptr};
  ASSERT_EQ(bmpkit_info(&source, 1, &info), FLT_SUCCESS);
  EXPECT_EQ(info.format, FMT_ICO);
  // An icon has planes and bits per pixel where a cursor has its hotspot. The -1 says there is
  // none, so the stored 1 must not leak through.
  EXPECT_EQ(info.hotspot_x, -1);

  std::vector<uint8_t> bmp = TwoByTwoBmp();
  source = {nullptr, bmp.data(), bmp.size(), nullptr};
  // Page 0 is accepted here as well as page 1, and describes the bitmap's single page.
  ASSERT_EQ(bmpkit_info(&source, 0, &info), FLT_SUCCESS);
  EXPECT_EQ(info.format, FMT_BMP);
  EXPECT_EQ(info.top_down, 0);
  EXPECT_EQ(info.pages, 1);
  EXPECT_EQ(info.png_page, 0);
  ExpectNothingLive();
}

// What becomes of the picture's transparent corner.
enum Corner {
  DROPS_ALPHA,     // it comes back opaque
  KEEPS_ALPHA,     // it comes back transparent
  OPAQUE_PICTURE,  // none: a 1-bit PNG palette has no room for a third colour
};

// One row of the table: what is asked of the save, what it should report back, and what happens to
// the transparent corner.
struct RoundTrip {
  int32_t Format;
  int32_t Bits;
  int32_t WrittenFormat;  // what the module reports writing
  Corner Alpha;
};

class KitRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// The picture goes through a file and back and is compared pixel by pixel; then the same save is
// made into memory and compared with that file. Both ways of saving are thus held to the same
// bytes.
TEST_P(KitRoundTrip, SavesAndLoadsThePictureExactly) {
  const RoundTrip& c = GetParam();
  Picture picture;
  // The corner stays opaque where the format has no room for it; two opaque colours are as many as
  // a 1-bit palette holds.
  if (c.Alpha != OPAQUE_PICTURE) picture.HideCorner();
  BmpkitImage image = picture.Image();
  // Format and depth together are unique in the table, so no two instances share a file even when
  // they run side by side.
  std::string path = TempPath("roundtrip_" + std::to_string(c.Format) + "_" + std::to_string(c.Bits));
  BmpkitSave save = {c.Format, c.Bits, BMPKIT_NEW_FILE, 0, 0, 0, 0, 0, 0, 0, 0};
  BmpkitSaved saved{};
  ASSERT_EQ(bmpkit_save(path.c_str(), &image, &save, &saved), FLT_SUCCESS) << bmpkit_last_error();
  // The written format may differ from the one asked for, as with RLE at 24 bits, so it has its
  // own column.
  EXPECT_EQ(saved.format, c.WrittenFormat);
  EXPECT_EQ(saved.bits_per_pixel, c.Bits);

  Loaded loaded;
  ASSERT_EQ(bmpkit_load_file(path.c_str(), 1, &loaded.Image), FLT_SUCCESS) << bmpkit_last_error();
  ASSERT_EQ(loaded.Image.width, picture.Width);
  ASSERT_EQ(loaded.Image.height, picture.Height);
  for (int32_t y = 0; y < picture.Height; ++y)
    for (int32_t x = 0; x < picture.Width; ++x) {
      const uint8_t* want = &picture.Rgba[(static_cast<size_t>(y) * picture.Width + x) * 4];
      const uint8_t* got = loaded.Pixel(x, y);
      // For the corner just the alpha is compared: 0 where the format keeps it, 255 where it does
      // not. The colour under it is left open in both cases.
      if (x == 0 && y == 0 && c.Alpha != OPAQUE_PICTURE) {
        EXPECT_EQ(got[3], c.Alpha == KEEPS_ALPHA ? 0 : 255);
        continue;
      }
      EXPECT_EQ(std::vector<uint8_t>(got, got + 4), std::vector<uint8_t>(want, want + 4))
          << "pixel " << x << "," << y;
    }

  // The same save into memory writes the same bytes.
  uint8_t* data = nullptr;
  size_t size = 0;
  ASSERT_EQ(bmpkit_save_memory(&image, c.Format, c.Bits, &data, &size, nullptr), FLT_SUCCESS);
  // Reads the file again, so this has to come before the remove below.
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), ReadFile(path));
  bmpkit_free(data);
  remove(path.c_str());
  ExpectNothingLive();
}

// FMT_BMP_RLE at 24 bits is the one row whose written format differs: it is reported as plain
// FMT_BMP. Among the bitmaps, alpha survives only at 32 bits. The ICO and CUR rows keep the corner
// at every depth listed, while a PNG page drops it at 24 bits.
INSTANTIATE_TEST_SUITE_P(
    EveryFormatAndDepth, KitRoundTrip,
    ::testing::Values(RoundTrip{FMT_BMP, 1, FMT_BMP, DROPS_ALPHA}, RoundTrip{FMT_BMP, 4, FMT_BMP, DROPS_ALPHA},
                      RoundTrip{FMT_BMP, 8, FMT_BMP, DROPS_ALPHA}, RoundTrip{FMT_BMP, 16, FMT_BMP, DROPS_ALPHA},
                      RoundTrip{FMT_BMP, 24, FMT_BMP, DROPS_ALPHA}, RoundTrip{FMT_BMP, 32, FMT_BMP, KEEPS_ALPHA},
                      RoundTrip{FMT_BMP_RLE, 4, FMT_BMP_RLE, DROPS_ALPHA},
                      RoundTrip{FMT_BMP_RLE, 8, FMT_BMP_RLE, DROPS_ALPHA},
                      RoundTrip{FMT_BMP_RLE, 24, FMT_BMP, DROPS_ALPHA},
                      RoundTrip{FMT_OS2, 1, FMT_OS2, DROPS_ALPHA}, RoundTrip{FMT_OS2, 4, FMT_OS2, DROPS_ALPHA},
                      RoundTrip{FMT_OS2, 8, FMT_OS2, DROPS_ALPHA}, RoundTrip{FMT_OS2, 24, FMT_OS2, DROPS_ALPHA},
                      RoundTrip{FMT_OS2_2, 8, FMT_OS2_2, DROPS_ALPHA},
                      RoundTrip{FMT_OS2_2, 24, FMT_OS2_2, DROPS_ALPHA},
                      RoundTrip{FMT_ICO, 1, FMT_ICO, KEEPS_ALPHA}, RoundTrip{FMT_ICO, 4, FMT_ICO, KEEPS_ALPHA},
                      RoundTrip{FMT_ICO, 8, FMT_ICO, KEEPS_ALPHA}, RoundTrip{FMT_ICO, 24, FMT_ICO, KEEPS_ALPHA},
                      RoundTrip{FMT_ICO, 32, FMT_ICO, KEEPS_ALPHA},
                      RoundTrip{FMT_CUR, 1, FMT_CUR, KEEPS_ALPHA}, RoundTrip{FMT_CUR, 24, FMT_CUR, KEEPS_ALPHA},
                      RoundTrip{FMT_CUR, 32, FMT_CUR, KEEPS_ALPHA},
                      RoundTrip{FMT_ICO_PNG, 1, FMT_ICO_PNG, OPAQUE_PICTURE},
                      RoundTrip{FMT_ICO_PNG, 4, FMT_ICO_PNG, KEEPS_ALPHA},
                      RoundTrip{FMT_ICO_PNG, 8, FMT_ICO_PNG, KEEPS_ALPHA},
                      RoundTrip{FMT_ICO_PNG, 24, FMT_ICO_PNG, DROPS_ALPHA},
                      RoundTrip{FMT_ICO_PNG, 32, FMT_ICO_PNG, KEEPS_ALPHA}));

// No depth asked (0): a picture with transparent pixels is saved at 32 bits
// with its alpha wherever the format keeps alpha, PNG pages included, and
// comes back with the transparent pixel still transparent.
TEST(KitSave, DefaultDepthKeepsTransparentPixels) {
  // FMT_OS2_2 is the counterexample: it falls to 24 bits and the corner comes back opaque.
  const struct { int32_t Format, Bits; bool KeepsAlpha; } cases[] = {
      {FMT_BMP, 32, true}, {FMT_ICO, 32, true}, {FMT_CUR, 32, true},
      {FMT_ICO_PNG, 32, true}, {FMT_OS2_2, 24, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.Format));
    Picture picture;
    picture.HideCorner();
    BmpkitImage image = picture.Image();
    uint8_t* data = nullptr;
    size_t size = 0;
    BmpkitSaved saved{};
    // Depth 0 leaves the choice to the kit, and saved reports what it chose.
    ASSERT_EQ(bmpkit_save_memory(&image, c.Format, 0, &data, &size, &saved), FLT_SUCCESS)
        << bmpkit_last_error();
    // Copied and freed before the next ASSERT can leave the function, so a failed load does not
    // leak the buffer.
    std::vector<uint8_t> file(data, data + size);
    bmpkit_free(data);
    EXPECT_EQ(saved.bits_per_pixel, c.Bits);
    Loaded loaded;
    ASSERT_EQ(LoadBytes(file, 1, 0, &loaded), FLT_SUCCESS) << bmpkit_last_error();
    ASSERT_EQ(loaded.Image.width, picture.Width);
    EXPECT_EQ(loaded.Pixel(0, 0)[3], c.KeepsAlpha ? 0 : 255);
    // The neighbour must stay opaque, or a load that cleared every alpha would pass.
    EXPECT_EQ(loaded.Pixel(1, 0)[3], 255);
    if (c.KeepsAlpha) {
      // A load reports the depth of the file, so this confirms that the stored bitmap really has
      // 32 bits.
      EXPECT_EQ(loaded.Image.bits_per_pixel, 32);
    }
  }
  ExpectNothingLive();
}

// Rows long enough for the converters' wide steps and their scalar tails,
// every pixel a colour of its own.
TEST(KitLoad, LongRowsOfEveryDepthComeBackExactly) {
  // 37 = 2 * 16 + 5 = 4 * 8 + 5, so steps of 8 or 16 pixels leave a tail. The 37 * 3 = 111 colours
  // fit a 256-entry palette, which is why the 8-bit save can be exact too.
  const int32_t width = 37, height = 3;
  std::vector<uint8_t> rgba;
  for (int32_t i = 0; i < width * height; ++i)
    rgba.insert(rgba.end(), {uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 13 + 5), 255});
  BmpkitImage image{};
  image.width = width;
  image.height = height;
  image.pixels = rgba.data();
  for (int32_t bits : {8, 24, 32}) {
    SCOPED_TRACE(bits);
    const std::vector<uint8_t> file = SavedBytes(image, FMT_BMP, bits);
    ASSERT_FALSE(file.empty()) << bmpkit_last_error();
    Loaded loaded;
    ASSERT_EQ(LoadBytes(file, 1, 0, &loaded), FLT_SUCCESS) << bmpkit_last_error();
    // Compares the whole buffer at once, which also proves that loaded rows have no padding: a
    // 24-bit file row is 111 bytes and 1 of padding.
    EXPECT_EQ(std::vector<uint8_t>(loaded.Image.pixels, loaded.Image.pixels + rgba.size()), rgba);
  }
}

// Packed RGB is the RGBA load without its alpha byte, pixel for pixel, on
// every path a load takes: rows placed directly (each depth, bottom-up rows
// of a width that ends in the converters' scalar tail), icon pages (mask
// applied afterwards), PNG data in a bitmap and a PNG file.
TEST(KitLoad, RgbLoadIsTheRgbaLoadWithoutAlpha) {
  // The first pixel alone gets alpha 0, so the icon and PNG paths have a transparent pixel to deal
  // with while its three colour bytes still have to match.
  const int32_t width = 37, height = 3;
  std::vector<uint8_t> rgba;
  for (int32_t i = 0; i < width * height; ++i)
    rgba.insert(rgba.end(), {uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 13 + 5), uint8_t(i == 0 ? 0 : 255)});
  BmpkitImage image{};
  image.width = width;
  image.height = height;
  image.pixels = rgba.data();
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
  // function that returns one. An empty file then fails at the load below.
  auto saved = [&](int32_t format, int32_t bits) {
    std::vector<uint8_t> file = SavedBytes(image, format, bits);
    EXPECT_FALSE(file.empty()) << bmpkit_last_error();
    return file;
  };
  std::vector<uint8_t> icon = saved(FMT_ICO_PNG, 32);
  BmpBuilder pngInBmp;
  pngInBmp.Width = width;
  pngInBmp.Height = height;
  // Depth 0 and compression 5 mark the pixel data as a PNG stream, which carries its own depth.
  // Width and height repeat those of the PNG.
  pngInBmp.Bits = 0;
  pngInBmp.Compression = 5;
  pngInBmp.HeaderSize = 124;
  // One page puts the PNG at 6 + 16 = 22, so everything from there on is a complete PNG file. It
  // serves both inside the bitmap and alone in the last case.
  pngInBmp.Pixels.assign(icon.begin() + 22, icon.end());
  struct Case {
    const char* Name;
    std::vector<uint8_t> File;
  } cases[] = {{"8-bit bitmap", saved(FMT_BMP, 8)},     {"16-bit bitmap", saved(FMT_BMP, 16)},
               {"24-bit bitmap", saved(FMT_BMP, 24)},   {"32-bit bitmap", saved(FMT_BMP, 32)},
               {"RLE8 bitmap", saved(FMT_BMP_RLE, 8)},  {"32-bit icon page", saved(FMT_ICO, 32)},
               {"8-bit icon page", saved(FMT_ICO, 8)},  {"PNG in a bitmap", BuildBmp(pngInBmp)},
               {"PNG file", std::vector<uint8_t>(icon.begin() + 22, icon.end())}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Loaded four, three;
    // Both loads read the same file, so any colour the save had to round, as 16 bits does, is
    // rounded alike in both and cannot upset the comparison.
    ASSERT_EQ(LoadBytes(c.File, 1, 0, &four), FLT_SUCCESS) << bmpkit_last_error();
    ASSERT_EQ(LoadBytes(c.File, 1, BMPKIT_LOAD_RGB, &three), FLT_SUCCESS) << bmpkit_last_error();
    // Packed RGB is not announced by this field: it reads 0 as for RGBA, and the caller has to
    // remember which flag it passed.
    ASSERT_EQ(three.Image.indexed, 0);
    ASSERT_EQ(three.Image.width, width);
    ASSERT_EQ(three.Image.height, height);
    std::vector<uint8_t> want;
    // Takes bytes 4i to 4i + 2 of each RGBA pixel and skips the alpha at 4i + 3.
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i)
      want.insert(want.end(), four.Image.pixels + 4 * i, four.Image.pixels + 4 * i + 3);
    EXPECT_EQ(std::vector<uint8_t>(three.Image.pixels, three.Image.pixels + want.size()), want);
  }
  // Indices still come where they are asked for.
  Loaded indices;
  // With both flags set, indices win for a file that has them, and RGB would apply to the rest.
  ASSERT_EQ(LoadBytes(saved(FMT_BMP, 8), 1, BMPKIT_LOAD_KEEP_INDICES | BMPKIT_LOAD_RGB, &indices),
            FLT_SUCCESS);
  EXPECT_EQ(indices.Image.indexed, 1);
  ExpectNothingLive();
}

// PNG data inside a bitmap (compression 5) arrives as the PNG decoder's
// rows, alpha and all, in place of the rows the header's depth announced.
TEST(KitLoad, PngInsideABitmapKeepsItsAlpha) {
  Picture picture;
  picture.HideCorner();
  BmpkitImage image = picture.Image();
  uint8_t* icon = nullptr;
  size_t size = 0;
  ASSERT_EQ(bmpkit_save_memory(&image, FMT_ICO_PNG, 32, &icon, &size, nullptr), FLT_SUCCESS);
  std::vector<uint8_t> png(icon + 22, icon + size);  // the stream behind the one directory entry
  bmpkit_free(icon);
  BmpBuilder b;
  b.Width = picture.Width;
  b.Height = picture.Height;
  b.Bits = 0;
  b.Compression = 5;
  b.HeaderSize = 124;
  b.Pixels = png;
  Loaded loaded;
  ASSERT_EQ(LoadBytes(BuildBmp(b), 1, 0, &loaded), FLT_SUCCESS) << bmpkit_last_error();
  // The whole picture is compared, corner included, so the red under alpha 0 has to survive as
  // well: the first pixel is 255, 0, 0, 0.
  EXPECT_EQ(std::vector<uint8_t>(loaded.Image.pixels, loaded.Image.pixels + picture.Rgba.size()),
            picture.Rgba);
  EXPECT_EQ(loaded.Image.bits_per_pixel, 32);
  Loaded indexed;
  // A PNG page of colours has no indices to give, so the demand for them is refused rather than
  // met by making a palette.
  EXPECT_EQ(LoadBytes(BuildBmp(b), 1, BMPKIT_LOAD_INDEXED, &indexed), BMPKIT_ERR_INDEXED);
  ExpectNothingLive();
}

TEST(KitSave, IndexedPictureKeepsItsOwnPalette) {
  // Three colours in an order no sorting palette would choose.
  uint8_t indices[6] = {2, 0, 1, 1, 2, 0};
  BmpkitImage image{};
  image.width = 3;
  image.height = 2;
  image.indexed = 1;
  image.pixels = indices;
  // Three entries of red, green, blue and alpha are the 12 bytes copied below. The alphas are 255,
  // so the loaded palette can be compared whole.
  image.palette_count = 3;
  const uint8_t palette[12] = {10, 20, 30, 255, 200, 100, 0, 255, 1, 2, 3, 255};
  memcpy(image.palette, palette, sizeof palette);
  std::string path = TempPath("indexed.bmp");
  // At 4 bits there is room for 16 entries, so the three fit without any reduction. On loading,
  // the packed half bytes must come back as one byte per pixel.
  ASSERT_EQ(bmpkit_save_file(path.c_str(), &image, FMT_BMP, 4), FLT_SUCCESS) << bmpkit_last_error();
  Loaded loaded;
  BmpkitSource source = {path.c_str(), nullptr, 0, nullptr};
  ASSERT_EQ(bmpkit_load(&source, 1, BMPKIT_LOAD_INDEXED, nullptr, &loaded.Image), FLT_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(loaded.Image.pixels, loaded.Image.pixels + 6),
            std::vector<uint8_t>(indices, indices + 6));
  EXPECT_EQ(std::vector<uint8_t>(loaded.Image.palette, loaded.Image.palette + 12),
            std::vector<uint8_t>(palette, palette + 12));
  remove(path.c_str());
}

// The RGBA save is the reference: the test does not say what the file should contain, just that
// the layout of the source pixels makes no difference to it.
TEST(KitSave, PackedRgbPictureSavesAsItsRgbaTwin) {
  // Widths whose rows need 0 to 3 bytes of padding; every depth and format
  // that a colour picture can take, the 24-bit BMP being the swap-only path.
  const struct { int32_t Format, Bits; } targets[] = {
      {FMT_BMP, 0}, {FMT_BMP, 24}, {FMT_BMP, 32}, {FMT_BMP, 16}, {FMT_BMP, 8},
      {FMT_BMP, 4}, {FMT_BMP_RLE, 8}, {FMT_OS2_2, 24}, {FMT_ICO, 24}, {FMT_ICO_PNG, 0}};
  // The 24-bit rows have 12, 15, 18 and 21 bytes and so need 0, 1, 2 and 3 bytes of padding.
  for (int32_t width : {4, 5, 6, 7}) {
    const int32_t height = 3;
    std::vector<uint8_t> rgba, rgb;
    for (int32_t i = 0; i < width * height; ++i) {
      // Green falls by 11 per pixel and stays unique up to the last, i = 20, where it is 35.
      // Widths 6 and 7 thus have 18 and 21 colours, more than a 4-bit palette holds, so both
      // layouts must also go through the same colour reduction.
      const uint8_t pixel[3] = {static_cast<uint8_t>(37 * i), static_cast<uint8_t>(255 - 11 * i),
                                static_cast<uint8_t>(i % 2 ? 3 : 250)};
      rgb.insert(rgb.end(), pixel, pixel + 3);
      rgba.insert(rgba.end(), pixel, pixel + 3);
      rgba.push_back(255);
    }
    BmpkitImage fromRgba{};
    fromRgba.width = width;
    fromRgba.height = height;
    fromRgba.pixels = rgba.data();
    fromRgba.x_resolution = fromRgba.y_resolution = 96;
    // Copying the struct keeps size and resolution equal, so the layout mark and the pixel pointer
    // are all that differs between the twins.
    BmpkitImage fromRgb = fromRgba;
    fromRgb.indexed = BMPKIT_PIXELS_RGB;
    fromRgb.pixels = rgb.data();
    for (const auto& t : targets) {
      SCOPED_TRACE("width " + std::to_string(width) + ", format " + std::to_string(t.Format) +
                   ", bits " + std::to_string(t.Bits));
      // An empty reference stops the test here; otherwise two failed saves would compare equal and
      // pass.
      const std::vector<uint8_t> expected = SavedBytes(fromRgba, t.Format, t.Bits);
      ASSERT_FALSE(expected.empty()) << bmpkit_last_error();
      EXPECT_EQ(SavedBytes(fromRgb, t.Format, t.Bits), expected);
    }
  }
  ExpectNothingLive();
}

// A 24-bit bitmap loaded as packed RGB and saved back from it: the bytes of
// each pixel exchanged and nothing else, at widths below, at and past the
// byte shuffle's five-pixel steps (each with its own row padding, stored as
// 0xEE so no padding byte can pass for a pixel), from bottom-up and
// top-down rows. The RGB load is the RGBA load without its alpha; the save
// of it is the RGBA picture's save, byte for byte.
TEST(KitSave, PackedRgbRoundTripOfA24BitBitmap) {
  const int32_t height = 3;
  for (int32_t width : {1, 2, 5, 6, 7, 10, 11, 16, 37}) {
    for (bool topDown : {false, true}) {
      SCOPED_TRACE("width " + std::to_string(width) + (topDown ? ", top-down" : ", bottom-up"));
      // Rounds the row up to a multiple of 4: width 5 gives 15 + 3 = 18, then 18 / 4 * 4 = 16, so
      // one byte of padding.
      const size_t rowBytes = (3 * static_cast<size_t>(width) + 3) / 4 * 4;
      std::vector<uint8_t> rgb;  // top row first
      BmpBuilder b;
      b.Width = width;
      // A negative height is how a bitmap header says that the top row is stored first.
      b.Height = topDown ? -height : height;
      b.Pixels.assign(rowBytes * height, 0xEE);
      for (int32_t y = 0; y < height; ++y) {
        // Picture row y goes to file row y when top-down, else to height - 1 - y, so the top row
        // of a bottom-up file is the third one stored.
        uint8_t* stored = b.Pixels.data() + rowBytes * static_cast<size_t>(topDown ? y : height - 1 - y);
        for (int32_t x = 0; x < width; ++x) {
          // The three formulas differ in x and in y, so a pixel shifted by one, a wrong row or
          // exchanged channels all change the bytes.
          const uint8_t r = static_cast<uint8_t>(13 * x + 5 + y), g = static_cast<uint8_t>(255 - x - 40 * y),
                        blue = static_cast<uint8_t>(7 * x + 3 * y);
          rgb.insert(rgb.end(), {r, g, blue});
          stored[3 * x] = blue;
          stored[3 * x + 1] = g;
          stored[3 * x + 2] = r;
        }
      }
      const std::vector<uint8_t> file = BuildBmp(b);
      Loaded three, four;
      // The same file is loaded in both layouts, and each result is checked against the source
      // colours rather than just against the other.
      ASSERT_EQ(LoadBytes(file, 1, BMPKIT_LOAD_RGB, &three), FLT_SUCCESS) << bmpkit_last_error();
      ASSERT_EQ(LoadBytes(file, 1, 0, &four), FLT_SUCCESS) << bmpkit_last_error();
      ASSERT_EQ(three.Image.width, width);
      ASSERT_EQ(three.Image.height, height);
      EXPECT_EQ(std::vector<uint8_t>(three.Image.pixels, three.Image.pixels + rgb.size()), rgb);
      std::vector<uint8_t> rgba;
      for (size_t i = 0; i < rgb.size(); i += 3) rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
      EXPECT_EQ(std::vector<uint8_t>(four.Image.pixels, four.Image.pixels + rgba.size()), rgba);

      // A shallow copy that borrows three's pixels. It is a bare BmpkitImage and not a Loaded, so
      // the buffer is freed once, by three.
      BmpkitImage packed = three.Image;
      // The load left indexed at 0, which a save takes as 4 bytes per pixel. Without this mark the
      // save would read past the end of the 3-byte pixels.
      packed.indexed = BMPKIT_PIXELS_RGB;
      const std::vector<uint8_t> fromRgb = SavedBytes(packed, FMT_BMP, 24);
      ASSERT_FALSE(fromRgb.empty()) << bmpkit_last_error();
      EXPECT_EQ(fromRgb, SavedBytes(four.Image, FMT_BMP, 24));
      // Loads the saved file once more, so the swap on the way out is checked against the original
      // colours and not just against the RGBA save.
      Loaded again;
      ASSERT_EQ(LoadBytes(fromRgb, 1, BMPKIT_LOAD_RGB, &again), FLT_SUCCESS) << bmpkit_last_error();
      EXPECT_EQ(std::vector<uint8_t>(again.Image.pixels, again.Image.pixels + rgb.size()), rgb);
    }
  }
  ExpectNothingLive();
}

// The -1 for an unreadable file matches no real count, so a failure shows up in the comparison
// itself.
int32_t Pages(const std::string& path) {
  BmpkitInfo info;
  return bmpkit_info_file(path.c_str(), 1, &info) == FLT_SUCCESS ? info.pages : -1;
}

// Pages count from 1. The tests give their images different widths and use them to tell which page
// stands where.
int32_t PageWidth(const std::string& path, int32_t page) {
  BmpkitInfo info;
  return bmpkit_info_file(path.c_str(), page, &info) == FLT_SUCCESS ? info.width : -1;
}

// Fills with 255, an opaque white. The image points into the caller's vector, which must stay
// alive and unresized while the image is in use.
BmpkitImage Solid(std::vector<uint8_t>* rgba, int32_t width, int32_t height) {
  rgba->assign(static_cast<size_t>(width) * height * 4, 255);
  BmpkitImage image{};
  image.width = width;
  image.height = height;
  image.pixels = rgba->data();
  return image;
}

TEST(KitPages, AddReplaceAndDeleteEditTheFileInPlace) {
  std::string path = TempPath("pages.ico");
  // The first add below is to create the file, so one left by an earlier run has to go first.
  remove(path.c_str());
  std::vector<uint8_t> a, b, c;
  BmpkitImage wide = Solid(&a, 8, 4), narrow = Solid(&b, 3, 3), png = Solid(&c, 6, 6);
  // Position -1 appends and a positive number inserts before that page. The widths go from 8, to
  // 3, 8 after the insert at 1, to 3, 8, 6 after the PNG page is appended.
  ASSERT_EQ(bmpkit_add_page(path.c_str(), &wide, -1, 0, 0), FLT_SUCCESS) << bmpkit_last_error();
  ASSERT_EQ(bmpkit_add_page(path.c_str(), &narrow, 1, 0, 4), FLT_SUCCESS) << bmpkit_last_error();
  ASSERT_EQ(bmpkit_add_page(path.c_str(), &png, -1, 1, 32), FLT_SUCCESS) << bmpkit_last_error();
  ASSERT_EQ(Pages(path), 3);
  EXPECT_EQ(PageWidth(path, 1), 3);
  EXPECT_EQ(PageWidth(path, 2), 8);
  BmpkitInfo info;
  ASSERT_EQ(bmpkit_info_file(path.c_str(), 3, &info), FLT_SUCCESS);
  EXPECT_EQ(info.png_page, 1);

  // The same image goes in as an ordinary 8-bit page this time, the PNG argument being 0. The
  // widths are now 3, 6, 6.
  ASSERT_EQ(bmpkit_replace_page(path.c_str(), 2, &png, 0, 8), FLT_SUCCESS) << bmpkit_last_error();
  EXPECT_EQ(PageWidth(path, 2), 6);
  // Page 4 of 3 is refused, and the message has to give the real count.
  EXPECT_EQ(bmpkit_replace_page(path.c_str(), 4, &png, 0, 8), FLT_ERR_PAGE_RANGE);
  EXPECT_NE(std::string(bmpkit_last_error()).find("the file has 3"), std::string::npos);

  // Pages behind a deleted one move up, so deleting page 1 twice takes away the first two and
  // leaves one.
  ASSERT_EQ(bmpkit_delete_page(path.c_str(), 1), FLT_SUCCESS) << bmpkit_last_error();
  ASSERT_EQ(bmpkit_delete_page(path.c_str(), 1), FLT_SUCCESS) << bmpkit_last_error();
  EXPECT_EQ(Pages(path), 1);
  // An icon must keep at least one page, so the last one is refused with a code of its own.
  EXPECT_EQ(bmpkit_delete_page(path.c_str(), 1), FLT_ERR_LAST_PAGE);
  remove(path.c_str());
  ExpectNothingLive();
}

TEST(KitPages, EditsFollowTheFileKind) {
  std::string cursor = TempPath("kind.cur");
  remove(cursor.c_str());
  std::vector<uint8_t> a;
  BmpkitImage image = Solid(&a, 4, 4);
  // The file does not exist yet, so the .cur in its name is what makes the new file a cursor.
  ASSERT_EQ(bmpkit_add_page(cursor.c_str(), &image, -1, 0, 0), FLT_SUCCESS) << bmpkit_last_error();
  BmpkitInfo info;
  ASSERT_EQ(bmpkit_info_file(cursor.c_str(), 1, &info), FLT_SUCCESS);
  EXPECT_EQ(info.format, FMT_CUR);
  // A PNG page is refused in a cursor. The page count below shows that the refused edit added
  // nothing.
  EXPECT_EQ(bmpkit_add_page(cursor.c_str(), &image, -1, 1, 32), FLT_ERR_FORMAT);
  EXPECT_EQ(Pages(cursor), 1);

  std::string bitmap = TempPath("kind.bmp");
  WriteFile(bitmap, TwoByTwoBmp());
  EXPECT_EQ(bmpkit_add_page(bitmap.c_str(), &image, -1, 0, 0), BMPKIT_ERR_NOT_ICON);
  // The refused edit must leave the bitmap as it was, byte for byte.
  EXPECT_EQ(ReadFile(bitmap), TwoByTwoBmp());
  remove(cursor.c_str());
  remove(bitmap.c_str());
}

// An icon with one PNG page of the given bytes.
std::vector<uint8_t> PngPageIcon(const std::vector<uint8_t>& png) {
  ByteWriter file;
  // One entry of type 1. A width and height of 0 stand for 256 in an icon directory, so the real
  // size has to come from the PNG's own header.
  file.U16(0).U16(1).U16(1).U8(0).U8(0).U8(0).U8(0).U16(1).U16(32);
  file.U32(static_cast<uint32_t>(png.size())).U32(22).Raw(png);
  return file.Bytes;
}

// A PNG signature and IHDR claiming the given size, with a correct CRC and no data.
std::vector<uint8_t> PngHeaderOnly(uint32_t width, uint32_t height) {
  // The 8 signature bytes, then the chunk's length of 13 and its type. PNG numbers are big-endian,
  // so the loops below push the high byte first.
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (uint32_t v : {width, height})
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(v >> s));
  // Eight bits per channel, colour type 6 for RGBA, then the standard compression and filter
  // methods and no interlacing.
  png.insert(png.end(), {8, 6, 0, 0, 0});
  uint32_t crc = 0xFFFFFFFFu;
  // The CRC covers the chunk's type and data but not its length, so it starts at 8 + 4 = 12 and
  // runs over 4 + 13 = 17 bytes.
  for (size_t i = 12; i < png.size(); ++i) {
    crc ^= png[i];
    // The subtraction turns the low bit into a mask of all ones or all zeros, so the polynomial is
    // applied exactly when a 1 is shifted out.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(crc >> s));
  return png;
}

TEST(KitPng, HostilePngPagesFailCleanly) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Png;
  } cases[] = {
      {"larger than the limits", PngHeaderOnly(100000, 100000)},
      {"no image data", PngHeaderOnly(16, 16)},
      {"cut inside the signature", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Loaded loaded;
    int32_t rc = LoadBytes(PngPageIcon(c.Png), 1, 0, &loaded);
    // Any failure code will do; what matters is that there are no pixels, that a reason is given
    // and that nothing stays allocated.
    EXPECT_NE(rc, FLT_SUCCESS);
    EXPECT_EQ(loaded.Image.pixels, nullptr);
    EXPECT_STRNE(bmpkit_last_error(), "");
    // Checked inside the loop, so a leak is reported under the case that caused it.
    ExpectNothingLive();
  }
}

TEST(KitPng, CallbacksRefuseWhatTheyCannotServe) {
  FileInfoRecord info{};
  std::vector<uint8_t> png = PngHeaderOnly(4, 4);
  // A record size other than FILE_INFO_SIZE is refused. The same call with the right size succeeds
  // just below, so the size is the cause.
  EXPECT_EQ(bmpkit_png_info_callback(png.data(), &info, 100, static_cast<uint32_t>(png.size()), 0, 0),
            FLT_ERR_INVALID_PARAMETER);
  EXPECT_EQ(bmpkit_png_info_callback(png.data(), &info, FILE_INFO_SIZE, static_cast<uint32_t>(png.size()), 0, 0),
            FLT_SUCCESS);
  EXPECT_EQ(info.Width, 4);
  // Four channels of 8 bits, as the header built above declares them.
  EXPECT_EQ(info.BitsPerPixel, 32);
  FltGlobalHandle block = nullptr;
  uint32_t size = 0;
  ImageDescriptor image{};
  // First a depth the callback does not write, then a depth it does write with an image descriptor
  // that is all zeros. Both have to leave block null, so the caller has nothing to release.
  EXPECT_EQ(bmpkit_png_save_callback(&block, &image, FMT_PNG, 16, 0, &size, 0), FLT_ERR_BITS_PER_PIXEL);
  EXPECT_EQ(bmpkit_png_save_callback(&block, &image, FMT_PNG, 32, 0, &size, 0), FLT_ERR_INVALID_PARAMETER);
  EXPECT_EQ(block, nullptr);
}

TEST(KitErrors, EveryFailureHasACodeAndAReason) {
  std::string folder = ::testing::TempDir();
  std::string missing = TempPath("missing.bmp");
  std::vector<uint8_t> garbage(64, 0x5A);
  std::vector<uint8_t> bmp = TwoByTwoBmp();
  // The 14-byte file header and 6 bytes of the next one. This load reports FLT_ERR_FORMAT for it.
  std::vector<uint8_t> cut(bmp.begin(), bmp.begin() + 20);
  struct Case {
    const char* Name;
    // The sources hold bare pointers into the strings and vectors above, which therefore have to
    // outlive the table.
    BmpkitSource Source;
    int32_t Page;
    uint32_t Flags;
    int32_t Want;
  } cases[] = {
      {"missing file", {missing.c_str(), nullptr, 0, nullptr}, 1, 0, FLT_ERR_OPEN},
      {"folder", {folder.c_str(), nullptr, 0, nullptr}, 1, 0, FLT_ERR_OPEN},
      {"not a bitmap", {nullptr, garbage.data(), garbage.size(), nullptr}, 1, 0, FLT_ERR_FORMAT},
      {"cut header", {nullptr, cut.data(), cut.size(), nullptr}, 1, 0, FLT_ERR_FORMAT},
      {"page beyond the file", {nullptr, bmp.data(), bmp.size(), nullptr}, 2, 0, FLT_ERR_PAGE_RANGE},
      {"indexed load of 24 bits", {nullptr, bmp.data(), bmp.size(), nullptr}, 1, BMPKIT_LOAD_INDEXED, BMPKIT_ERR_INDEXED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Loaded loaded;
    EXPECT_EQ(bmpkit_load(&c.Source, c.Page, c.Flags, nullptr, &loaded.Image), c.Want);
    // After a refused load there must be no pixels for the host to find.
    EXPECT_EQ(loaded.Image.pixels, nullptr);
    EXPECT_STRNE(bmpkit_last_error(), "");
    // Every code in the table needs a text of its own, so a new code added here needs one too.
    EXPECT_STRNE(bmpkit_result_text(c.Want), "unknown error");
  }
  // No width, no height and no pixels: refused as a parameter error before format and depth
  // matter.
  BmpkitImage empty{};
  EXPECT_EQ(bmpkit_save_file(TempPath("empty.bmp").c_str(), &empty, FMT_BMP, 24), FLT_ERR_INVALID_PARAMETER);
  ExpectNothingLive();
}

// Stands in for the module's info entry point and must match its signature, calling convention
// included. It never looks at the request.
int32_t FLT_CALL RefusingInfo(InfoRequest*) { return FLT_ERR_READ; }

TEST(KitModule, CallsTheEntryPointsItIsGiven) {
  // Just the first entry is replaced; load, save and delete stay the real ones.
  BmpkitModule module = {RefusingInfo, fltLoad, fltSave, fltDeletePage};
  bmpkit_use_module(&module);
  BmpkitInfo info;
  std::vector<uint8_t> bmp = TwoByTwoBmp();
  BmpkitSource source = {nullptr, bmp.data(), bmp.size(), nullptr};
  // The bitmap is intact, as the last check shows, so a read error can come only from the replaced
  // entry point.
  EXPECT_EQ(bmpkit_info(&source, 1, &info), FLT_ERR_READ);
  // Null puts the default entry points back. This has to happen before module goes out of scope
  // and before other tests run, so the check above is an EXPECT that cannot skip it.
  bmpkit_use_module(nullptr);
  EXPECT_EQ(bmpkit_info(&source, 1, &info), FLT_SUCCESS);
}

}  // namespace
