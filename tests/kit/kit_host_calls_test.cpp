// The kit calls bmptool stands on beside the common ones: a cursor hotspot
// carried over from another page, the module's own record of a refused
// file, and the resize's refusal of pictures it cannot hold.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/bmpkit.h"
#include "kit/bmpkit_record.h"
#include "kit/bmpkit_resize.h"
#include "support/Files.h"
#include "support/BmpBuilder.h"

namespace {

std::string TempPath(const std::string& name) { return TestFilePath("kit_host_calls", name); }

// An opaque w x h RGBA picture.
std::vector<uint8_t> Picture(int32_t w, int32_t h) { return std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 255); }

BmpkitImage ImageOf(std::vector<uint8_t>* pixels, int32_t w, int32_t h) {
  BmpkitImage image{};
  image.width = w;
  image.height = h;
  image.pixels = pixels->data();
  return image;
}

TEST(KitSave, AKeptHotspotIsWrittenWhereverItLies) {
  const std::string path = TempPath("kept.cur");
  remove(path.c_str());
  std::vector<uint8_t> pixels = Picture(16, 16);
  const BmpkitImage image = ImageOf(&pixels, 16, 16);
  // (hotspot_given, x, y, the save's result): a new hotspot must lie on the
  // 16 x 16 page, a kept one is the file's as it was, within the entry's
  // 16-bit fields.
  struct Case {
    int32_t Given, X, Y, Result;
  } cases[] = {
      {1, 10, 20, FLT_ERR_INVALID_PARAMETER},
      {BMPKIT_HOTSPOT_KEPT, 10, 20, FLT_SUCCESS},
      {BMPKIT_HOTSPOT_KEPT, 300, 2, FLT_SUCCESS},
      {BMPKIT_HOTSPOT_KEPT, -1, 2, FLT_ERR_INVALID_PARAMETER},
      {BMPKIT_HOTSPOT_KEPT, 3, 70000, FLT_ERR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Given) + ": " + std::to_string(c.X) + "," + std::to_string(c.Y));
    remove(path.c_str());
    BmpkitSave save{};
    save.format = FMT_CUR;
    save.hotspot_given = c.Given;
    save.hotspot_x = c.X;
    save.hotspot_y = c.Y;
    ASSERT_EQ(bmpkit_save(path.c_str(), &image, &save, nullptr), c.Result) << bmpkit_last_error();
    if (c.Result != FLT_SUCCESS) continue;
    const BmpkitSource source = {path.c_str(), nullptr, 0, nullptr};
    BmpkitInfo info;
    ASSERT_EQ(bmpkit_info(&source, 1, &info), FLT_SUCCESS) << bmpkit_last_error();
    EXPECT_EQ(info.hotspot_x, c.X);
    EXPECT_EQ(info.hotspot_y, c.Y);
  }
  remove(path.c_str());
}

TEST(KitRecord, ARefusedFileKeepsWhatTheModuleRead) {
  // Headers the module refuses: what it read before it refused stays in the
  // record, the failure is the kit's description's.
  BmpBuilder huge;
  huge.Width = 100000;
  huge.Height = 100000;
  huge.Pixels.assign(16, 0);
  const std::vector<uint8_t> bytes = BuildBmp(huge);
  const BmpkitSource source = {nullptr, bytes.data(), bytes.size(), nullptr};
  FileInfoRecord record;
  BmpkitInfo facts;
  const int32_t result = bmpkit_describe_record(&source, 1, &record, &facts);
  EXPECT_EQ(result, FLT_ERR_FORMAT) << bmpkit_last_error();
  EXPECT_EQ(record.Format, FMT_BMP);
  EXPECT_EQ(record.Width, 100000);
  EXPECT_EQ(record.Height, 100000);
  EXPECT_EQ(record.BitsPerPixel, 24);
  BmpkitInfo described;
  EXPECT_EQ(bmpkit_info(&source, 1, &described), result);

  // A bitmap it reads: the record as fltInfo fills it, and the facts.
  BmpBuilder small;
  small.Width = 3;
  small.Height = -2;
  small.Pixels.assign(24, 7);
  const std::vector<uint8_t> plain = BuildBmp(small);
  const BmpkitSource readable = {nullptr, plain.data(), plain.size(), nullptr};
  ASSERT_EQ(bmpkit_describe_record(&readable, 1, &record, &facts), FLT_SUCCESS) << bmpkit_last_error();
  EXPECT_EQ(record.Width, 3);
  EXPECT_EQ(record.Height, 2);
  EXPECT_EQ(record.ViewPerspective, VIEW_TOP_LEFT);
  EXPECT_EQ(record.ImageSize, 24);
  EXPECT_STREQ(facts.kind_name, "BMP");
}

TEST(KitRecord, APngFileIsDescribedFromItsHeaderChunks) {
  std::vector<uint8_t> pixels = Picture(5, 4);
  const BmpkitImage image = ImageOf(&pixels, 5, 4);
  uint8_t* data = nullptr;
  size_t size = 0;
  ASSERT_EQ(bmpkit_save_memory(&image, FMT_PNG, 24, &data, &size, nullptr), FLT_SUCCESS) << bmpkit_last_error();
  const BmpkitSource source = {nullptr, data, size, nullptr};
  FileInfoRecord record;
  BmpkitInfo facts;
  EXPECT_EQ(bmpkit_describe_record(&source, 1, &record, &facts), FLT_SUCCESS) << bmpkit_last_error();
  EXPECT_EQ(record.Format, FMT_PNG);
  EXPECT_EQ(record.Width, 5);
  EXPECT_EQ(record.Height, 4);
  EXPECT_EQ(record.BitsPerPixel, 24);
  EXPECT_EQ(record.TotalPages, 0);
  EXPECT_STREQ(facts.kind_name, "PNG");
  EXPECT_EQ(facts.hotspot_x, -1);
  bmpkit_free(data);
}

TEST(KitResize, RefusesWhatCannotHoldAPicture) {
  std::vector<uint8_t> pixels = Picture(4, 4);
  std::vector<uint8_t> out(2 * 2 * 4, 7);
  // (width, height, out width, out height, out stride)
  const int32_t refused[][5] = {{0, 4, 2, 2, 0}, {4, 4, 0, 2, 0}, {4, -1, 2, 2, 0}, {4, 4, 2, 2, 7}};
  for (const auto& c : refused) {
    EXPECT_EQ(bmpkit_resize_rgba(pixels.data(), c[0], c[1], out.data(), c[2], c[3], c[4]), FLT_ERR_INVALID_PARAMETER);
    EXPECT_EQ(out, std::vector<uint8_t>(2 * 2 * 4, 7));
  }
  EXPECT_EQ(bmpkit_resize_rgba(nullptr, 4, 4, out.data(), 2, 2, 0), FLT_ERR_INVALID_PARAMETER);
}

}  // namespace
