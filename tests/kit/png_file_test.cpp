// PNG files out of the kit: bmpkit_save and bmpkit_save_memory at FMT_PNG,
// the PNG page callback, and an icon's PNG page copied out. One writer makes
// them all, so the same picture gives the same bytes on every path, and
// libspng decodes each to the source pixels.
#include <gtest/gtest.h>
#include <spng.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/Core.h"
#include "core/CoreGlobal.h"
#include "kit/bmpkit.h"
#include "kit/bmpkit_png.h"
#include "support/Files.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string TempPath(const std::string& name) { return TestFilePath("pngfile", name); }

// RGBA pixels of a photograph-like gradient with grain, and (translucent) an
// alpha that varies.
Bytes MakeRgba(int32_t width, int32_t height, bool translucent) {
  // The cast comes before the multiplications, so the size is worked out in size_t and not in
  // int32_t.
  Bytes rgba(static_cast<size_t>(width) * height * 4);
  uint32_t seed = 7;
  for (size_t i = 0; i < rgba.size() / 4; ++i) {
    // Unsigned arithmetic wraps by definition and the seed is fixed, so a given size always yields
    // the same pixels. The byte comparisons between paths rest on that.
    seed = seed * 1103515245u + 12345u;
    const size_t x = i % width, y = i / width;
    // The top three bits of the seed add 0 to 7, and the cast wraps: x = 255 with grain 7 is 262,
    // stored as 6.
    rgba[4 * i + 0] = static_cast<uint8_t>(x + (seed >> 29));
    rgba[4 * i + 1] = static_cast<uint8_t>(y * 2 + (seed >> 30));
    rgba[4 * i + 2] = static_cast<uint8_t>(x + y);
    // Translucent alpha runs from 56 to 255 and never reaches 0. At x = 10, y = 5 it is 255 - 35 =
    // 220.
    rgba[4 * i + 3] = translucent ? static_cast<uint8_t>(255 - (x * 3 + y) % 200) : 255;
  }
  return rgba;
}

// The image borrows the vector's storage, so the vector must outlive it and must not be resized
// while it is in use. The resolution of 72 is the one ThroughCallback gives its bitmap, so that
// both paths describe the same picture.
BmpkitImage View(int32_t width, int32_t height, Bytes* rgba) {
  BmpkitImage image;
  std::memset(&image, 0, sizeof image);
  image.width = width;
  image.height = height;
  image.pixels = rgba->data();
  image.x_resolution = image.y_resolution = 72;
  return image;
}

// Decoded by libspng with every check, as RGBA.
bool SpngRgba(const Bytes& png, Bytes* rgba, uint32_t* width, uint32_t* height) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  // A wrong CRC fails the decode in critical and ancillary chunks alike; nothing damaged is
  // skipped over.
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0) return false;
  spng_ihdr ihdr;
  size_t size = 0;
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0)
    return false;
  rgba->resize(size);
  *width = ihdr.width;
  *height = ihdr.height;
  // SPNG_DECODE_TRNS applies transparency held in a tRNS chunk, which would otherwise be missing
  // from the alpha compared.
  return spng_decode_image(ctx.get(), rgba->data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0;
}

Bytes SaveMemory(const BmpkitImage& image, int32_t format, int32_t bits) {
  uint8_t* data = nullptr;
  size_t size = 0;
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. If the save fails with data still null and size 0, the result is an empty vector and
  // the caller's comparison fails too.
  EXPECT_EQ(bmpkit_save_memory(&image, format, bits, &data, &size, nullptr), FLT_SUCCESS) << bmpkit_last_error();
  Bytes bytes(data, data + size);
  bmpkit_free(data);
  return bytes;
}

// The callback's PNG of the picture, as another host's module asks for it.
Bytes ThroughCallback(int32_t width, int32_t height, const Bytes& rgba, int32_t bits) {
  // The descriptor is built by hand and the rows go in one at a time, top row first to agree with
  // VIEW_TOP_LEFT. The bitmap stays this function's to free, whatever the callback returns.
  ImageDescriptor bitmap;
  std::memset(&bitmap, 0, sizeof bitmap);
  EXPECT_EQ(CoreCreateBitmap(&bitmap, IMAGE_DESCRIPTOR_SIZE, 1, width, height, 32, 0, nullptr, VIEW_TOP_LEFT, 0, 0), 1);
  bitmap.XResolution = bitmap.YResolution = 72;
  Bytes row(static_cast<size_t>(width) * 4);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      uint8_t* q = &row[4 * static_cast<size_t>(x)];
      // Core rows hold blue first, so red and blue change places: RGBA {10, 20, 30, 255} is put as
      // {30, 20, 10, 255}.
      q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
    }
    EXPECT_EQ(CorePutRow(&bitmap, row.data(), y, static_cast<uint32_t>(row.size())), 1);
  }
  FltGlobalHandle block = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(bmpkit_png_save_callback(&block, &bitmap, FMT_ICO_PNG, bits, 0, &size, 0), FLT_SUCCESS)
      << bmpkit_png_last_error();
  Bytes png;
  if (block != nullptr) {
    // The handle gives a pointer only while locked, so the bytes are copied out before the unlock
    // and the free. Their count is the size the callback reported, not one asked of the block.
    const uint8_t* bytes = static_cast<const uint8_t*>(CoreGlobalLock(block));
    png.assign(bytes, bytes + size);
    CoreGlobalUnlock(block);
    CoreGlobalFree(block);
  }
  CoreFreeBitmap(&bitmap);
  return png;
}

// Every path, at every depth, writes the same bytes, which decode to the
// source (at 24 bits without its alpha; indexed with the exact colours).
TEST(PngFile, EveryPathWritesTheSameBytes) {
  const struct {
    int32_t Width, Height;
    bool Translucent;
  } pictures[] = {{31, 17, true}, {256, 256, false}, {200, 120, true}};
  for (const auto& p : pictures) {
    Bytes rgba = MakeRgba(p.Width, p.Height, p.Translucent);
    const BmpkitImage image = View(p.Width, p.Height, &rgba);
    // The 31 x 17 picture takes all five depths and the two larger ones only 32 and 24, nine
    // rounds in all.
    for (int32_t bits : {32, 24, 8, 4, 1}) {
      // Palettes (a quantizer's work) on the small picture only.
      if (bits < 24 && p.Width > 100) continue;
      SCOPED_TRACE(std::to_string(p.Width) + " x " + std::to_string(p.Height) + " at " + std::to_string(bits));
      // The bytes saved to memory are the reference that the file and the callback's PNG are both
      // held against.
      const Bytes memory = SaveMemory(image, FMT_PNG, bits);
      const std::string path = TempPath("same.png");
      {
        // A longer file at the path: what the PNG does not cover must go.
        std::ofstream longer(path, std::ios::binary);
        // The filler is 4096 bytes longer than the PNG, so a leftover tail would show in the
        // comparison below. The inner scope closes the stream, which flushes it before the save
        // opens the same path.
        longer << std::string(memory.size() + 4096, 'x');
      }
      BmpkitSave save;
      std::memset(&save, 0, sizeof save);
      save.format = FMT_PNG;
      save.bits_per_pixel = bits;
      BmpkitSaved saved;
      // ASSERT, since saved is not initialised here and may be read only after a successful save.
      ASSERT_EQ(bmpkit_save(path.c_str(), &image, &save, &saved), FLT_SUCCESS) << bmpkit_last_error();
      EXPECT_EQ(saved.format, FMT_PNG);
      EXPECT_EQ(saved.bits_per_pixel, bits);
      EXPECT_EQ(ReadFile(path), memory);
      unlink(path.c_str());
      EXPECT_EQ(ThroughCallback(p.Width, p.Height, rgba, bits), memory);
      if (bits < 24) continue;  // a quality palette is not the source
      Bytes decoded;
      uint32_t w = 0, h = 0;
      ASSERT_TRUE(SpngRgba(memory, &decoded, &w, &h));
      ASSERT_EQ(w, static_cast<uint32_t>(p.Width));
      ASSERT_EQ(h, static_cast<uint32_t>(p.Height));
      Bytes want = rgba;
      // A 24-bit PNG carries no alpha and decodes as opaque, so the expected alpha bytes become
      // 255. This matters for the translucent pictures; the opaque one is unchanged.
      if (bits == 24)
        for (size_t i = 3; i < want.size(); i += 4) want[i] = 255;
      EXPECT_EQ(decoded, want);
    }
  }
}

// Depth 0 chooses as the picture needs, and says what it wrote; the level
// and thread choices are checked.
TEST(PngFile, ChosenDepthLevelAndThreads) {
  Bytes opaque = MakeRgba(40, 30, false), translucent = MakeRgba(40, 30, true);
  const struct {
    Bytes* Pixels;
    int32_t Want;
  } cases[] = {{&opaque, 24}, {&translucent, 32}};
  for (const auto& c : cases) {
    const BmpkitImage image = View(40, 30, c.Pixels);
    uint8_t* data = nullptr;
    size_t size = 0;
    BmpkitSaved saved;
    ASSERT_EQ(bmpkit_save_memory(&image, FMT_PNG, 0, &data, &size, &saved), FLT_SUCCESS);
    EXPECT_EQ(saved.bits_per_pixel, c.Want);
    EXPECT_EQ(saved.kept_alpha, c.Want == 32 ? 1 : 0);
    const Bytes chosen(data, data + size);
    bmpkit_free(data);
    // Asking for the chosen depth outright must give identical bytes, so depth 0 affects nothing
    // but the choice of depth.
    EXPECT_EQ(chosen, SaveMemory(image, FMT_PNG, c.Want));
  }
  const BmpkitImage image = View(40, 30, &opaque);
  BmpkitSave save;
  std::memset(&save, 0, sizeof save);
  save.format = FMT_PNG;
  for (int32_t level : {BMPKIT_PNG_LEVEL_FAST, BMPKIT_PNG_LEVEL_BEST}) {
    save.png_level = level;
    save.threads = 2;
    uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(bmpkit_save_memory_as(&image, &save, &data, &size, nullptr), FLT_SUCCESS);
    Bytes decoded;
    uint32_t w, h;
    // The temporary vector lives until the end of the full expression, long enough for libspng,
    // which reads from the buffer it was given without copying it.
    EXPECT_TRUE(SpngRgba(Bytes(data, data + size), &decoded, &w, &h));
    // Levels may compress to different bytes, so the decoded pixels are compared.
    EXPECT_EQ(decoded, opaque);
    bmpkit_free(data);
  }
  EXPECT_EQ(bmpkit_png_level_named("best"), BMPKIT_PNG_LEVEL_BEST);
  EXPECT_EQ(bmpkit_png_level_named("fast"), BMPKIT_PNG_LEVEL_FAST);
  EXPECT_EQ(bmpkit_png_level_named("default"), BMPKIT_PNG_LEVEL_DEFAULT);
  EXPECT_EQ(bmpkit_png_level_named("quick"), -1);
  // Misuse is refused, and nothing is left behind.
  uint8_t* data = nullptr;
  size_t size = 0;
  // Each row has one bad setting and fills all four fields, so nothing carries over from the row
  // before or from the level loop above.
  const struct {
    const char* Name;
    int32_t Level, Threads, Edit, Bits;
    int32_t Code;
  } refused[] = {
      {"an unknown level", 7, 0, BMPKIT_NEW_FILE, 0, FLT_ERR_INVALID_PARAMETER},
      {"negative threads", 0, -1, BMPKIT_NEW_FILE, 0, FLT_ERR_INVALID_PARAMETER},
      {"a page edit", 0, 0, BMPKIT_ADD_PAGE, 0, FLT_ERR_INVALID_PARAMETER},
      {"16 bits", 0, 0, BMPKIT_NEW_FILE, 16, FLT_ERR_BITS_PER_PIXEL},
  };
  for (const auto& r : refused) {
    save.png_level = r.Level;
    save.threads = r.Threads;
    save.edit = r.Edit;
    save.bits_per_pixel = r.Bits;
    EXPECT_EQ(bmpkit_save_memory_as(&image, &save, &data, &size, nullptr), r.Code) << r.Name;
    EXPECT_EQ(data, nullptr) << r.Name;
    // A page edit is tried only through memory; the file save below is for the rows that ask for a
    // new file.
    if (r.Edit != BMPKIT_NEW_FILE) continue;
    const std::string path = TempPath("refused.png");
    EXPECT_EQ(bmpkit_save(path.c_str(), &image, &save, nullptr), r.Code) << r.Name;
    EXPECT_NE(access(path.c_str(), F_OK), 0) << r.Name << ": a file was left";
  }
  EXPECT_GE(bmpkit_usable_cores(), 1u);
  // The share is rounded down: 15 / 4 gives 3, and four workers then use 12 threads, never more
  // than 15.
  EXPECT_EQ(bmpkit_threads_per_worker(15, 4), 3u);
}

// An icon holding a PNG page (the callback's) and a classic one.
Bytes IconWithPngPage(Bytes* page) {
  Bytes rgba = MakeRgba(48, 48, true);
  const BmpkitImage image = View(48, 48, &rgba);
  const std::string path = TempPath("pages.ico");
  // With no old file at the path, the first added page becomes page 1.
  unlink(path.c_str());
  EXPECT_EQ(bmpkit_add_page(path.c_str(), &image, -1, 0, 32), FLT_SUCCESS) << bmpkit_last_error();
  // The two calls differ only in their fourth argument. Their order matters: the test below
  // expects the classic page as page 1 and the PNG as page 2.
  EXPECT_EQ(bmpkit_add_page(path.c_str(), &image, -1, 1, 32), FLT_SUCCESS) << bmpkit_last_error();
  Bytes icon = ReadFile(path);
  unlink(path.c_str());
  *page = SaveMemory(image, FMT_PNG, 32);
  return icon;
}

// On failure data stays null and size 0, so the assign empties out even when it still holds an
// earlier page. The source borrows the file's bytes for the length of the call.
int32_t Copy(const Bytes& file, int32_t page, Bytes* out) {
  const BmpkitSource source = {nullptr, file.data(), file.size(), nullptr};
  uint8_t* data = nullptr;
  size_t size = 0;
  const int32_t rc = bmpkit_copy_png_page(&source, page, &data, &size);
  out->assign(data, data + size);
  bmpkit_free(data);
  if (rc != FLT_SUCCESS) {
    EXPECT_EQ(data, nullptr);
  }
  return rc;
}

TEST(PngPageCopy, TheVerifiedPageComesOutUnchanged) {
  Bytes png;
  const Bytes icon = IconWithPngPage(&png);
  Bytes out;
  ASSERT_EQ(Copy(icon, 2, &out), FLT_SUCCESS) << bmpkit_last_error();
  EXPECT_EQ(out, png);
  // The page's place in the directory: entry 2's byte count and offset.
  uint32_t bytes = 0, offset = 0;
  // An icon has a 6-byte header and 16-byte directory entries, with the byte count at 8 and the
  // offset at 12 within an entry. For entry 2 that is bytes 30 and 34. The values are
  // little-endian and copied as they stand, so this expects a little-endian host.
  std::memcpy(&bytes, &icon[6 + 16 + 8], 4);
  std::memcpy(&offset, &icon[6 + 16 + 12], 4);
  ASSERT_EQ(bytes, png.size());

  // Flips one bit at a position within the PNG page, on a copy of the icon. The case below uses
  // png.size() - 30: the last 12 bytes are the IEND chunk and the 4 before them the IDAT CRC, so
  // the change falls in compressed data.
  const auto damaged = [&](size_t at) {
    Bytes copy = icon;
    copy[offset + at] ^= 0x40;
    return copy;
  };
  // One byte short of the page's end, while the directory still states the full count.
  Bytes cut(icon.begin(), icon.begin() + offset + bytes - 1);
  const Bytes notIcon(png);
  struct Case {
    const char* Name;
    Bytes File;
    int32_t Page;
    int32_t Code;
    const char* Says;
  } cases[] = {
      {"a classic page", icon, 1, BMPKIT_ERR_PNG, "not stored as PNG"},
      {"no such page", icon, 3, FLT_ERR_PAGE_RANGE, "no page 3"},
      {"page 0", icon, 0, FLT_ERR_PAGE_RANGE, "no page 0"},
      {"a file that is no icon", notIcon, 1, BMPKIT_ERR_NOT_ICON, "not an icon"},
      {"cut inside the page", cut, 2, FLT_ERR_FORMAT, "ends before its size"},
      {"a changed byte in the image data", damaged(png.size() - 30), 2, FLT_ERR_FORMAT,
       "the PNG page does not decode: the CRC of the IDAT chunk does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Copy(c.File, c.Page, &out), c.Code);
    EXPECT_TRUE(out.empty());
    // The message is read after Copy has called bmpkit_free, so freeing must not disturb the last
    // error.
    EXPECT_NE(std::string(bmpkit_last_error()).find(c.Says), std::string::npos) << bmpkit_last_error();
  }
  // A page past the picture limit is refused before it is inflated.
  const uint64_t limit = bmpkit_max_pixels();
  // The limit becomes 2303 pixels, one below the page's 2304. It is global to the kit, so it is
  // put back before the test ends, and the check between is an EXPECT so that a failure cannot
  // skip that.
  bmpkit_set_max_pixels(48 * 48 - 1);
  EXPECT_EQ(Copy(icon, 2, &out), BMPKIT_ERR_TOO_LARGE);
  bmpkit_set_max_pixels(limit);
  EXPECT_TRUE(out.empty());
}

}  // namespace
