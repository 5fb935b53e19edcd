// Palettes of the kit's saves: a colour count, no dithering, and black and
// white at 1 bit unless a count asks for the picture's two best colours;
// misused counts refused as bad requests.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "kit/bmpkit.h"

namespace {

// A horizontal ramp from dark warm to light warm colours: no two pixels of
// a row alike, and no black or white among them.
std::vector<uint8_t> Ramp(int32_t w, int32_t h) {
  std::vector<uint8_t> p;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int v = 40 + x * 170 / (w - 1);
      p.insert(p.end(), {static_cast<uint8_t>(v + 20), static_cast<uint8_t>(v), static_cast<uint8_t>(v - 30 + y), 255});
    }
  return p;
}

BmpkitImage View(int32_t w, int32_t h, std::vector<uint8_t>* pixels) {
  BmpkitImage image{};
  image.width = w;
  image.height = h;
  image.pixels = pixels->data();
  return image;
}

BmpkitSave Choice(int32_t format, int32_t bits, int32_t colors, int32_t noDither) {
  BmpkitSave save;
  memset(&save, 0, sizeof save);
  save.format = format;
  save.bits_per_pixel = bits;
  save.colors = colors;
  save.no_dither = noDither;
  return save;
}

// The saved file loaded back as RGBA, each pixel packed in one word.
std::vector<uint32_t> SavedPixels(const BmpkitImage& image, const BmpkitSave& save) {
  uint8_t* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(bmpkit_save_memory_as(&image, &save, &data, &size, nullptr), FLT_SUCCESS) << bmpkit_last_error();
  if (data == nullptr) return {};
  BmpkitSource source{nullptr, data, size, nullptr};
  BmpkitImage loaded{};
  std::vector<uint32_t> pixels;
  EXPECT_EQ(bmpkit_load(&source, 1, 0, nullptr, &loaded), FLT_SUCCESS) << bmpkit_last_error();
  for (int32_t i = 0; loaded.pixels != nullptr && i < loaded.width * loaded.height; ++i) {
    const uint8_t* p = loaded.pixels + 4 * i;
    pixels.push_back(static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]);
  }
  bmpkit_image_free(&loaded);
  bmpkit_free(data);
  return pixels;
}

// Colour changes along each row: a dithered picture changes often, an
// undithered ramp once per step of its palette.
int32_t MostChangesInARow(const std::vector<uint32_t>& pixels, int32_t w) {
  int32_t most = 0;
  for (size_t row = 0; row + w <= pixels.size(); row += w) {
    int32_t changes = 0;
    for (int32_t x = 1; x < w; ++x) changes += pixels[row + x] != pixels[row + x - 1];
    most = std::max(most, changes);
  }
  return most;
}

TEST(KitPalette, CountsDitheringAndBlackAndWhite) {
  const int32_t w = 64, h = 8;
  std::vector<uint8_t> ramp = Ramp(w, h);
  const BmpkitImage image = View(w, h, &ramp);
  const std::set<uint32_t> blackAndWhite = {0x000000, 0xFFFFFF};
  struct Case {
    const char* Name;
    int32_t Format, Bits, Colors, NoDither;
    size_t MostColours;
    bool BlackAndWhite;
    int32_t MostChanges;  // 0: not looked at
  } cases[] = {
      {"1 bit: black and white, dithered", FMT_BMP, 1, 0, 0, 2, true, 0},
      {"1 bit undithered: one edge a row", FMT_BMP, 1, 0, 1, 2, true, 1},
      {"1 bit, 2 colours asked: the picture's own two", FMT_BMP, 1, 2, 1, 2, false, 1},
      {"1 bit icon: black and white too", FMT_ICO, 1, 0, 1, 2, true, 1},
      {"8 bits, 4 colours", FMT_BMP, 8, 4, 0, 4, false, 0},
      {"8 bits, 4 colours undithered: three edges a row", FMT_BMP, 8, 4, 1, 4, false, 3},
      {"4 bits, 16 colours as without a count", FMT_BMP, 4, 16, 0, 16, false, 0},
      {"RLE8, 3 colours", FMT_BMP_RLE, 8, 3, 1, 3, false, 2},
      {"OS/2, 8 colours at 4 bits", FMT_OS2, 4, 8, 0, 8, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<uint32_t> pixels = SavedPixels(image, Choice(c.Format, c.Bits, c.Colors, c.NoDither));
    ASSERT_EQ(pixels.size(), static_cast<size_t>(w * h));
    const std::set<uint32_t> colours(pixels.begin(), pixels.end());
    EXPECT_LE(colours.size(), c.MostColours);
    EXPECT_GE(colours.size(), 2u);
    if (c.BlackAndWhite) {
      EXPECT_EQ(colours, blackAndWhite);
    } else {
      EXPECT_EQ(colours.count(0x000000) + colours.count(0xFFFFFF), 0u);
    }
    if (c.MostChanges > 0) {
      EXPECT_LE(MostChangesInARow(pixels, w), c.MostChanges);
    }
  }
  // Dithered black and white mixes both along the ramp's middle.
  const std::vector<uint32_t> dithered = SavedPixels(image, Choice(FMT_BMP, 1, 0, 0));
  EXPECT_GT(MostChangesInARow(dithered, w), 4);
}

// Whatever fits is kept: a picture of two colours stays those two at 1 bit.
TEST(KitPalette, ExactColoursAreKept) {
  std::vector<uint8_t> pixels;
  for (int i = 0; i < 16; ++i) pixels.insert(pixels.end(), {uint8_t(i % 3 ? 200 : 10), 30, uint8_t(i % 3 ? 40 : 220), 255});
  const BmpkitImage image = View(4, 4, &pixels);
  for (int32_t noDither : {0, 1}) {
    const std::vector<uint32_t> saved = SavedPixels(image, Choice(FMT_BMP, 1, 0, noDither));
    EXPECT_EQ(std::set<uint32_t>(saved.begin(), saved.end()), (std::set<uint32_t>{0xC81E28, 0x0A1EDC}));
  }
}

TEST(KitPalette, MisusedCountsAreBadRequests) {
  std::vector<uint8_t> ramp = Ramp(8, 2);
  const BmpkitImage image = View(8, 2, &ramp);
  const BmpkitSave cases[] = {
      Choice(FMT_BMP, 8, 257, 0), Choice(FMT_BMP, 4, 17, 0), Choice(FMT_BMP, 1, 3, 0),
      Choice(FMT_BMP, 8, 1, 0),   Choice(FMT_BMP, 8, -4, 0), Choice(FMT_BMP, 24, 16, 0),
      Choice(FMT_BMP, 32, 0, 1),  Choice(FMT_BMP, 8, 0, 2),  Choice(FMT_PNG, 8, 16, 0),
      Choice(FMT_PNG, 0, 0, 1),   Choice(FMT_ICO_PNG, 8, 16, 0),
  };
  for (const BmpkitSave& save : cases) {
    SCOPED_TRACE(testing::Message() << save.format << " at " << save.bits_per_pixel << ": " << save.colors
                                    << " colours, no_dither " << save.no_dither);
    uint8_t* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(bmpkit_save_memory_as(&image, &save, &data, &size, nullptr), FLT_ERR_INVALID_PARAMETER);
    EXPECT_EQ(data, nullptr);
    BmpkitFailure failure;
    bmpkit_last_failure(&failure);
    EXPECT_EQ(failure.kind, BMPKIT_KIND_BAD_REQUEST);
  }
}

// bmpkit_quantize without dithering: nearest colours, so a ramp mapped on
// two has one edge a row.
TEST(KitPalette, QuantizeWithoutDithering) {
  const int32_t w = 64, h = 4;
  std::vector<uint8_t> ramp = Ramp(w, h);
  const BmpkitImage image = View(w, h, &ramp);
  for (uint32_t flags : {0u, uint32_t(BMPKIT_QUANTIZE_NO_DITHER)}) {
    SCOPED_TRACE(flags);
    BmpkitImage indexed{};
    ASSERT_EQ(bmpkit_quantize(&image, 2, flags, &indexed), FLT_SUCCESS) << bmpkit_last_error();
    std::vector<uint32_t> indices(indexed.pixels, indexed.pixels + w * h);
    if (flags != 0) {
      EXPECT_EQ(MostChangesInARow(indices, w), 1);
    } else {
      EXPECT_GT(MostChangesInARow(indices, w), 1);
    }
    bmpkit_image_free(&indexed);
  }
}

}  // namespace
