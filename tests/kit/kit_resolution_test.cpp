// A save's resolution given in pixels per metre reaches the file exactly, in
// every header that holds one and in PNG's pHYs; without it, dots per inch
// are converted as before.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "kit/bmpkit.h"

namespace {

// The casts come before the shifts because a byte promotes to int, and one of 128 or more shifted
// left by 24 would not fit a signed int.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at, bool bigEndian) {
  if (bigEndian)
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
  return b[at] | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

// The two stored resolution fields of a saved file.
std::pair<uint32_t, uint32_t> Stored(const std::vector<uint8_t>& file, int32_t format) {
  // The BMP formats tested here keep the two fields little-endian at bytes 38 and 42: 14 bytes of
  // file header, then 24 and 28 into the info header.
  if (format != FMT_PNG) return {U32At(file, 38, false), U32At(file, 42, false)};
  const uint8_t kPhys[] = {'p', 'H', 'Y', 's'};
  // Chunks start after the 8-byte signature. The bound leaves room for length, type and the 9 data
  // bytes of a pHYs, so the reads below stay inside the file.
  for (size_t at = 8; at + 8 + 9 <= file.size();) {
    const uint32_t length = U32At(file, at, true);
    if (memcmp(&file[at + 4], kPhys, 4) == 0) return {U32At(file, at + 8, true), U32At(file, at + 12, true)};
    // Length, type and CRC take 12 bytes beside the data.
    at += 12 + static_cast<size_t>(length);
  }
  // No PNG case wants zeros, so a missing pHYs fails the test.
  return {0, 0};
}

TEST(KitResolution, PixelsPerMetreReachTheFileExactly) {
  struct Case {
    const char* Name;
    int32_t Format, Bits, Dpi[2];
    uint32_t PerMetre[2], Want[2];
  };
  // A zero per-metre value falls back to that axis's dpi: 72 / 0.0254 gives 2835 and 300 gives
  // 11811. 73 dpi would give 2874, so a stored 2858 can only come from the exact field.
  const Case cases[] = {
      {"BMP, 72.6 dpi", FMT_BMP, 24, {73, 73}, {2858, 2858}, {2858, 2858}},
      {"BMP, whole dpi as before", FMT_BMP, 24, {72, 300}, {0, 0}, {2835, 11811}},
      {"BMP, one axis exact", FMT_BMP, 24, {72, 300}, {2858, 0}, {2858, 11811}},
      {"BMP with alpha", FMT_BMP, 32, {0, 0}, {3937, 3938}, {3937, 3938}},
      {"RLE8", FMT_BMP_RLE, 8, {0, 0}, {2858, 1}, {2858, 1}},
      {"OS/2 2.x", FMT_OS2_2, 24, {0, 0}, {0xFFFFFFFFu, 7}, {0xFFFFFFFFu, 7}},
      {"PNG", FMT_PNG, 24, {73, 73}, {2858, 2859}, {2858, 2859}},
      {"PNG, one axis stands for both", FMT_PNG, 24, {0, 0}, {2858, 0}, {2858, 2858}},
  };
  std::vector<uint8_t> pixels(4 * 3 * 4, 200);  // RGBA
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BmpkitImage image{};
    image.width = 4;
    image.height = 3;
    image.pixels = pixels.data();
    image.x_resolution = c.Dpi[0];
    image.y_resolution = c.Dpi[1];
    image.x_pixels_per_metre = c.PerMetre[0];
    image.y_pixels_per_metre = c.PerMetre[1];
    uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(bmpkit_save_memory(&image, c.Format, c.Bits, &data, &size, nullptr), FLT_SUCCESS)
        << bmpkit_last_error();
    const std::vector<uint8_t> file(data, data + size);
    bmpkit_free(data);
    // 46 is the end of the second BMP field, 42 + 4.
    ASSERT_GE(file.size(), 46u);
    const auto stored = Stored(file, c.Format);
    EXPECT_EQ(stored.first, c.Want[0]);
    EXPECT_EQ(stored.second, c.Want[1]);
  }
}

}  // namespace
