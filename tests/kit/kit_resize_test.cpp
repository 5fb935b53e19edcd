// The kit's resize: refusals that write nothing, exact copies and flat
// colours, and premultiplied alpha (a transparent pixel's colour never
// reaches a visible one). Its closeness to a box-filtered picture beside
// Pillow's is resize_quality_check.py's.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kit/bmpkit.h"

namespace {

std::vector<uint8_t> Flat(int32_t w, int32_t h, std::vector<uint8_t> pixel) {
  std::vector<uint8_t> p;
  for (int32_t i = 0; i < w * h; ++i) p.insert(p.end(), pixel.begin(), pixel.end());
  return p;
}

TEST(KitResize, RefusesWhatNamesNoPixelsAndWritesNothing) {
  const std::vector<uint8_t> in = Flat(4, 4, {1, 2, 3, 4});
  struct Case {
    const char* Name;
    bool NullIn, NullOut;
    int32_t W, H, OutW, OutH, Stride;
  } cases[] = {
      {"no picture", true, false, 4, 4, 2, 2, 0},
      {"no output", false, true, 4, 4, 2, 2, 0},
      {"width 0", false, false, 0, 4, 2, 2, 0},
      {"negative height", false, false, 4, -4, 2, 2, 0},
      {"output width 0", false, false, 4, 4, 0, 2, 0},
      {"output height 0", false, false, 4, 4, 2, 0, 0},
      {"stride shorter than a row", false, false, 4, 4, 2, 2, 7},
      {"negative stride", false, false, 4, 4, 2, 2, -8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> out(64, 0xEE);
    EXPECT_EQ(bmpkit_resize_rgba(c.NullIn ? nullptr : in.data(), c.W, c.H, c.NullOut ? nullptr : out.data(),
                                 c.OutW, c.OutH, c.Stride),
              FLT_ERR_INVALID_PARAMETER);
    EXPECT_NE(std::string(bmpkit_last_error()), "");
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE));
  }
}

// Same size: the pixels as they are; any size: a flat colour stays exactly
// that colour; only the output rows' pixels are written, never the stride's
// rest.
TEST(KitResize, CopiesAndKeepsFlatColoursExactly) {
  std::vector<uint8_t> in(5 * 3 * 4);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 37 + 5);
  std::vector<uint8_t> out(3 * 28, 0xEE);
  ASSERT_EQ(bmpkit_resize_rgba(in.data(), 5, 3, out.data(), 5, 3, 28), FLT_SUCCESS);
  for (size_t y = 0; y < 3; ++y) {
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + y * 28, out.begin() + y * 28 + 20),
              std::vector<uint8_t>(in.begin() + y * 20, in.begin() + y * 20 + 20));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + y * 28 + 20, out.begin() + y * 28 + 28),
              std::vector<uint8_t>(8, 0xEE));
  }
  const std::vector<uint8_t> pixel = {10, 200, 30, 255}, glass = {90, 80, 70, 128};
  const int32_t sizes[][4] = {{64, 64, 16, 16}, {300, 7, 3, 200}, {1, 1, 256, 256}, {17, 5, 16, 4}};
  for (const auto& s : sizes) {
    for (const auto& colour : {pixel, glass}) {
      SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " to " << s[2] << "x" << s[3]
                                      << " alpha " << int(colour[3]));
      const std::vector<uint8_t> flat = Flat(s[0], s[1], colour);
      std::vector<uint8_t> scaled(static_cast<size_t>(s[2]) * s[3] * 4, 0);
      ASSERT_EQ(bmpkit_resize_rgba(flat.data(), s[0], s[1], scaled.data(), s[2], s[3], 0), FLT_SUCCESS);
      EXPECT_EQ(scaled, Flat(s[2], s[3], colour));
    }
  }
}

// Left half transparent red, right half opaque blue: every visible output
// pixel is pure blue (unpremultiplied filters turn the seam purple), and the
// seam's alpha falls between.
TEST(KitResize, TransparentColourNeverBleeds) {
  const int32_t w = 32, h = 8;
  std::vector<uint8_t> in;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const bool left = x < w / 2;
      in.insert(in.end(), {static_cast<uint8_t>(left ? 255 : 0), 0, static_cast<uint8_t>(left ? 0 : 255),
                           static_cast<uint8_t>(left ? 0 : 255)});
    }
  for (int32_t ow : {5, 8, 13, 64}) {
    SCOPED_TRACE(ow);
    std::vector<uint8_t> out(static_cast<size_t>(ow) * 3 * 4, 0xEE);
    ASSERT_EQ(bmpkit_resize_rgba(in.data(), w, h, out.data(), ow, 3, 0), FLT_SUCCESS);
    bool partial = false;
    for (size_t i = 0; i < out.size(); i += 4) {
      if (out[i + 3] == 0) {
        EXPECT_EQ(out[i] | out[i + 1] | out[i + 2], 0) << "pixel " << i / 4;
        continue;
      }
      partial = partial || out[i + 3] != 255;
      EXPECT_EQ(out[i], 0) << "pixel " << i / 4;
      EXPECT_EQ(out[i + 2], 255) << "pixel " << i / 4;
    }
    EXPECT_EQ(out[3], 0);                  // the far left stays clear
    EXPECT_EQ(out[out.size() - 1], 255);   // the far right opaque
    EXPECT_TRUE(partial);
  }
}

}  // namespace
