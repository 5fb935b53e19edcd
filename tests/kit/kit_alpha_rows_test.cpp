// 32-bit bitmaps with alpha go straight into the caller's pixels, their
// alpha kept, and alpha that is 0 everywhere shows opaque: each load checked
// pixel for pixel against what the file's bytes say.
#include <gtest/gtest.h>

#include <vector>

#include "imgcore/imgcore_testing.h"
#include "kit/bmpkit.h"
#include "support/BmpBuilder.h"

namespace {

// A w x h 32-bit bitmap with an alpha mask (blue, green, red, alpha in
// memory), bottom-up unless topDown; pixel (x, y) of the picture, top row
// first, has colour from x and y and alpha alphaOf(x, y).
template <typename AlphaOf>
std::vector<uint8_t> AlphaBitmap(int32_t w, int32_t h, bool topDown, AlphaOf alphaOf) {
  BmpBuilder b;
  b.Width = w;
  b.Height = topDown ? -h : h;
  b.Bits = 32;
  b.HeaderSize = 124;
  b.Compression = 3;
  b.MasksInside = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  for (int32_t s = 0; s < h; ++s) {
    const int32_t y = topDown ? s : h - 1 - s;
    for (int32_t x = 0; x < w; ++x)
      b.Pixels.insert(b.Pixels.end(), {static_cast<uint8_t>(3 * x + y), static_cast<uint8_t>(x ^ y),
                                       static_cast<uint8_t>(200 - y), alphaOf(x, y)});
  }
  return BuildBmp(b);
}

// The picture's RGBA, rows beyond rows all 0 (missing from a cut file); the
// alpha as stored, or 255 everywhere when opaque.
template <typename AlphaOf>
std::vector<uint8_t> Expected(int32_t w, int32_t h, int32_t rows, bool opaque, AlphaOf alphaOf) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      if (y < rows) {
        p[0] = static_cast<uint8_t>(200 - y);
        p[1] = static_cast<uint8_t>(x ^ y);
        p[2] = static_cast<uint8_t>(3 * x + y);
        p[3] = alphaOf(x, y);
      }
      if (opaque) p[3] = 255;
    }
  return rgba;
}

TEST(KitAlphaRows, ThirtyTwoBitAlphaLoadsPixelForPixel) {
  const auto ramp = [](int32_t x, int32_t y) { return static_cast<uint8_t>(x * 16 + y); };
  const auto zero = [](int32_t, int32_t) { return uint8_t{0}; };
  // Alpha 0 but for one pixel in the last stored row: the scan must reach it.
  const auto oneLast = [](int32_t x, int32_t y) { return static_cast<uint8_t>(x == 6 && y == 0 ? 9 : 0); };
  struct Case {
    const char* Name;
    bool TopDown;
    bool Opaque;  // every alpha byte 0: shown opaque
    uint8_t (*Alpha)(int32_t, int32_t);
  } cases[] = {
      {"bottom-up, alpha kept", false, false, ramp},
      {"top-down, alpha kept", true, false, ramp},
      {"alpha 0 everywhere: opaque", false, true, zero},
      {"alpha 0 everywhere, top-down: opaque", true, true, zero},
      {"alpha 0 but one pixel in the last stored row", false, false, oneLast},
  };
  const int32_t w = 7, h = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<uint8_t> bytes = AlphaBitmap(w, h, c.TopDown, c.Alpha);
    BmpkitSource source{nullptr, bytes.data(), bytes.size(), nullptr};
    BmpkitImage image{};
    ASSERT_EQ(bmpkit_load(&source, 1, 0, nullptr, &image), FLT_SUCCESS) << bmpkit_last_error();
    ASSERT_EQ(image.width, w);
    ASSERT_EQ(image.height, h);
    EXPECT_EQ(image.indexed, 0);
    EXPECT_EQ(image.bits_per_pixel, 32);
    EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + w * h * 4), Expected(w, h, h, c.Opaque, c.Alpha));
    bmpkit_image_free(&image);
    BmpkitInfo info;
    ASSERT_EQ(bmpkit_describe_page(&source, 1, &info), FLT_SUCCESS);
    EXPECT_EQ(info.has_alpha, c.Opaque ? BMPKIT_ALPHA_NONE : BMPKIT_ALPHA_REAL);

    // Packed RGB: the colours alone.
    ASSERT_EQ(bmpkit_load(&source, 1, BMPKIT_LOAD_RGB, nullptr, &image), FLT_SUCCESS);
    const std::vector<uint8_t> rgba = Expected(w, h, h, true, c.Alpha);
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + w * h * 3), rgb);
    bmpkit_image_free(&image);

    // Cut after three stored rows: the missing rows are 0, and opaque black
    // when no delivered pixel has alpha.
    const std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 2 * w * 4);
    BmpkitSource cutSource{nullptr, cut.data(), cut.size(), nullptr};
    ASSERT_EQ(bmpkit_load(&cutSource, 1, BMPKIT_LOAD_ROWS_PARTIAL, nullptr, &image), FLT_SUCCESS)
        << bmpkit_last_error();
    // Bottom-up files lose the picture's top rows (oneLast's pixel among
    // them), top-down ones its bottom rows.
    std::vector<uint8_t> want;
    if (c.TopDown) {
      want = Expected(w, h, 3, c.Opaque, c.Alpha);
    } else {
      std::vector<uint8_t> full = Expected(w, h, h, false, c.Alpha);
      want.assign(full.size(), 0);
      bool any = false;
      for (int32_t y = 2; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const size_t at = (static_cast<size_t>(y) * w + x) * 4;
          for (int k = 0; k < 4; ++k) want[at + k] = full[at + k];
          any = any || full[at + 3] != 0;
        }
      if (!any)
        for (size_t i = 3; i < want.size(); i += 4) want[i] = 255;
    }
    EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + w * h * 4), want);
    bmpkit_image_free(&image);
  }
  ImgLiveCounts live = ImgGetLiveCounts();
  EXPECT_EQ(live.Allocations, 0);
  EXPECT_EQ(live.Bitmaps, 0);
}

}  // namespace
