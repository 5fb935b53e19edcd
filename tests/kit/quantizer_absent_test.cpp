// The kit loads its quantizer library on the first palette that has to be
// quantized. Here that library cannot be loaded (the kit is built in and
// pointed at a name that does not exist, before any palette is made): every
// call that needs it fails cleanly, naming the library; exact palettes need
// no library and still work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/KitInternal.h"
#include "kit/bmpkit.h"
#include "kit/bmpkit_png.h"

namespace {

const char kAbsent[] = "libimagequant-absent.so.0";

class QuantizerAbsent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bmpkit::gImagequantLibrary = kAbsent; }

  // colors distinct opaque colours over a 64 x 64 picture.
  BmpkitImage Picture(int32_t colors) {
    rgba_.clear();
    for (int32_t i = 0; i < 64 * 64; ++i) {
      const int32_t c = i % colors;
      rgba_.insert(rgba_.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c * 3), 255});
    }
    BmpkitImage image{};
    image.width = 64;
    image.height = 64;
    image.pixels = rgba_.data();
    return image;
  }

  std::vector<uint8_t> rgba_;
};

TEST_F(QuantizerAbsent, QuantizingFailsNamingTheLibrary) {
  BmpkitImage image = Picture(4096);
  BmpkitImage indexed{};
  EXPECT_EQ(bmpkit_quantize(&image, 16, 0, &indexed), BMPKIT_ERR_FAILURE);
  EXPECT_EQ(indexed.pixels, nullptr);
  EXPECT_NE(std::string(bmpkit_last_error()).find(std::string("cannot load ") + kAbsent), std::string::npos)
      << bmpkit_last_error();
}

TEST_F(QuantizerAbsent, SavesThatNeedAPaletteFailNamingTheLibrary) {
  BmpkitImage image = Picture(4096);
  // An 8-bit bitmap, an 8-bit icon page and a 4-bit PNG page: the module's
  // conversion and the PNG writer each ask for the palette.
  const struct {
    int32_t Format;
    int32_t Bits;
  } saves[] = {{FMT_BMP, 8}, {FMT_ICO, 8}, {FMT_ICO_PNG, 4}};
  for (const auto& s : saves) {
    SCOPED_TRACE(s.Format);
    uint8_t* data = nullptr;
    size_t size = 0;
    EXPECT_NE(bmpkit_save_memory(&image, s.Format, s.Bits, &data, &size, nullptr), FLT_SUCCESS);
    EXPECT_EQ(data, nullptr);
    EXPECT_NE(std::string(bmpkit_last_error()).find(kAbsent), std::string::npos) << bmpkit_last_error();
  }
}

TEST_F(QuantizerAbsent, ExactPalettesNeedNoLibrary) {
  BmpkitImage image = Picture(200);
  BmpkitImage indexed{};
  ASSERT_EQ(bmpkit_quantize(&image, 256, 0, &indexed), FLT_SUCCESS) << bmpkit_last_error();
  EXPECT_EQ(indexed.palette_count, 200);
  bmpkit_image_free(&indexed);
  uint8_t* data = nullptr;
  size_t size = 0;
  ASSERT_EQ(bmpkit_save_memory(&image, FMT_BMP, 8, &data, &size, nullptr), FLT_SUCCESS) << bmpkit_last_error();
  bmpkit_free(data);
}

}  // namespace
