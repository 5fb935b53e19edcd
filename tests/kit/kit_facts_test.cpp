// What the kit tells a host of files and pages (header versions, alpha,
// directory entries, listings), why it refused one (code, kind, feature),
// its format table, inputs read through one descriptor and cursor hotspots
// written by a save: each checked against the bytes of files built here.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "imgcore/imgcore_testing.h"
#include "imgcore/imgcore.h"
#include "kit/bmpkit.h"
#include "kit/bmpkit_png.h"
#include "kit/bmpkit_record.h"
#include "support/Files.h"
#include "support/BmpBuilder.h"
#include "support/Bytes.h"

namespace {

// Tests here share one "kit_facts" area, so each test needs its own file name. The names "missing"
// and "not-there.bmp" must never be created, because the failure tests rely on ENOENT for them.
std::string TempPath(const std::string& name) { return TestFilePath("kit_facts", name); }

// Puts the low byte first, so bytes 34 12 (hex) give 0x1234. The index is unchecked: at + 1 must
// lie inside the vector.
uint16_t U16At(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
// Joins two little-endian halves, low half first, and needs four bytes from at on. The cast comes
// before the shift because a uint16_t promotes to int, and a high half of 0x8000 or more shifted
// by 16 would not fit one.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  return U16At(b, at) | (static_cast<uint32_t>(U16At(b, at + 2)) << 16);
}

// The source borrows the vector's buffer, with path and input left null. The vector must outlive
// every call made through the source and must not be resized meanwhile, so don't pass a temporary.
BmpkitSource Memory(const std::vector<uint8_t>& bytes) {
  return BmpkitSource{nullptr, bytes.data(), bytes.size(), nullptr};
}

// Call this last, after images, listings and inputs are released. It also covers the refused calls
// before it: a stream or bitmap left open on an error path shows up here as a count other than 0.
void ExpectNothingLive() {
  ImgLiveCounts live = ImgGetLiveCounts();
  EXPECT_EQ(live.Allocations, 0);
  EXPECT_EQ(live.Streams, 0);
  EXPECT_EQ(live.Bitmaps, 0);
}

// An RGBA picture of w x h whose alpha is alpha everywhere but the first
// pixel's, which is transparent.
struct Rgba {
  int32_t Width, Height;
  std::vector<uint8_t> Pixels;
  // Every pixel gets the alpha passed in, the first included; a test that wants a transparent one
  // sets it afterwards, as Pixels[3] = 0. Pixel 1 is 40, 245, 90, alpha. The explicit casts wrap:
  // red of pixel 7 is 280, stored as 24.
  Rgba(int32_t w, int32_t h, uint8_t alpha = 255) : Width(w), Height(h) {
    for (int32_t i = 0; i < w * h; ++i)
      Pixels.insert(Pixels.end(), {uint8_t(i * 40), uint8_t(255 - i * 10), 90, alpha});
  }
  // The image points into Pixels, so the Rgba must stay alive while it is used, and the image must
  // not go to bmpkit_image_free: the vector owns the memory. Fields not set here stay zero.
  BmpkitImage Image() {
    BmpkitImage image{};
    image.width = Width;
    image.height = Height;
    image.pixels = Pixels.data();
    return image;
  }
};

// Copies the kit's buffer into a vector and gives the buffer back with bmpkit_free. A refused save
// yields an empty vector, which the format table test reads as "this depth is not written".
std::vector<uint8_t> Saved(BmpkitImage image, int32_t format, int32_t bits) {
  uint8_t* data = nullptr;
  size_t size = 0;
  if (bmpkit_save_memory(&image, format, bits, &data, &size, nullptr) != FLT_SUCCESS) return {};
  std::vector<uint8_t> bytes(data, data + size);
  bmpkit_free(data);
  return bytes;
}

// A classic icon image: a 40-byte header (height counting the mask), the
// pixels as given and an all-visible AND mask.
std::vector<uint8_t> ClassicImage(int32_t w, int32_t h, uint16_t bits, const std::vector<uint8_t>& pixels,
                                  uint32_t headerSize = 40) {
  // The caller supplies a palette, if the depth has one, and rows already padded to 4 bytes. For 2
  // x 2 at 24 bits a row of 6 bytes becomes 8, hence the 16-byte vectors the tests pass.
  ByteWriter image;
  image.U32(headerSize).I32(w).I32(2 * h).U16(1).U16(bits).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
  // A headerSize below 40 changes only the size field: the 40 bytes written above stay, so the
  // page is whole apart from the size it claims. A larger one is padded with zeros.
  image.Bytes.resize(headerSize < 40 ? 40 : headerSize, 0);
  image.Raw(pixels);
  // The mask has one bit per pixel in rows padded to 4 bytes, so 4 * h bytes are enough up to a
  // width of 32.
  image.Fill(static_cast<size_t>(4 * h), 0);
  return image.Bytes;
}

// The directory of images (each behind the last), of type 1 or 2; a
// cursor entry holds the page's hotspot (page number, page number + 1).
std::vector<uint8_t> IconFile(const std::vector<std::vector<uint8_t>>& images, uint16_t type = 1,
                              size_t gap = 0) {
  // Builds the 6-byte header, one 16-byte entry per image, the optional gap and then the images in
  // order. Tests read the same positions back with U16At and U32At, so the layout here and their
  // offsets must change together.
  ByteWriter file;
  file.U16(0).U16(type).U16(static_cast<uint32_t>(images.size()));
  // The first image starts behind header, entries and gap: three images with a gap of 10 give 6 +
  // 48 + 10 = 64. Each entry then advances the offset by its image's size.
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size() + gap);
  for (size_t i = 0; i < images.size(); ++i) {
    // A PNG signature has 'P' as its second byte. In a classic image that byte belongs to the
    // header size, and is 0 for the sizes used here.
    const bool png = images[i].size() > 4 && images[i][1] == 'P';
    // The width from the info header serves as both width and height of the entry, so classic
    // images passed in must be square. A PNG gets 0, which a directory reads as 256, whatever its
    // real size.
    const uint8_t size = png ? 0 : static_cast<uint8_t>(U32At(images[i], 4));
    file.U8(size).U8(size).U8(0).U8(0);
    // The two fields an icon uses for planes and bit count hold a cursor's hotspot. Page 1 gets
    // 1,2 and page 2 gets 2,3. A PNG in an icon is entered as 32 bits whatever its chunks say, and
    // one alpha case depends on that.
    if (type == 2)
      file.U16(static_cast<uint32_t>(i + 1)).U16(static_cast<uint32_t>(i + 2));
    else
      file.U16(1).U16(png ? 32 : U16At(images[i], 14));
    file.U32(static_cast<uint32_t>(images[i].size())).U32(offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  // Filler that is not zero, so a reader landing in the gap doesn't find plausible empty fields.
  file.Fill(gap, 0xEE);
  for (const auto& image : images) file.Raw(image);
  return file.Bytes;
}

// The PNG page of a one-page ICO-PNG file the kit saved.
std::vector<uint8_t> PngOf(const std::vector<uint8_t>& icoPng) {
  // The single entry starts at byte 6 and its image offset is 12 bytes in, hence 18. Everything
  // from there to the end is the PNG because no page follows. The save must have succeeded: an
  // empty vector has no entry to read.
  return std::vector<uint8_t>(icoPng.begin() + U32At(icoPng, 18), icoPng.end());
}

// Sixteen bytes of pixels are enough for 2 x 2 at 24 bits, with rows of 6 padded to 8, and at 32
// bits as well.
std::vector<uint8_t> BitmapWithHeader(uint32_t size) {
  BmpBuilder b;
  b.Width = 2;
  b.Height = 2;
  b.HeaderSize = size;
  b.Pixels.assign(16, 0x40);
  return BuildBmp(b);
}

// The builder is given a different header size in each case and nothing else changes, so the name
// has to follow from the size. The sizes are not in family order: 64 is the OS/2 header although
// it lies between the 56 of v3 and the 108 of v4.
TEST(KitFacts, NamesEachHeaderVersion) {
  struct Case {
    uint32_t Size;
    int32_t Header;
    const char* Name;
  } cases[] = {
      {12, BMPKIT_HEADER_CORE, "OS/2 1.x"}, {40, BMPKIT_HEADER_INFO, "BMP"},
      {52, BMPKIT_HEADER_V2, "BMP v2"},     {56, BMPKIT_HEADER_V3, "BMP v3"},
      {108, BMPKIT_HEADER_V4, "BMP v4"},    {124, BMPKIT_HEADER_V5, "BMP v5"},
      {64, BMPKIT_HEADER_OS2V2, "OS/2 2.x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    std::vector<uint8_t> bytes = BitmapWithHeader(c.Size);
    BmpkitSource source = Memory(bytes);
    BmpkitInfo info;
    ASSERT_EQ(bmpkit_describe_page(&source, 1, &info), FLT_SUCCESS) << bmpkit_last_error();
    EXPECT_EQ(info.header, c.Header);
    EXPECT_EQ(info.header_size, c.Size);
    EXPECT_STREQ(info.kind_name, c.Name);
    EXPECT_EQ(info.page_kind, BMPKIT_PAGE_NONE);
    EXPECT_EQ(info.has_alpha, BMPKIT_ALPHA_NONE);
    // The short description says the same of the headers.
    BmpkitInfo brief;
    ASSERT_EQ(bmpkit_info(&source, 1, &brief), FLT_SUCCESS);
    EXPECT_EQ(brief.header, c.Header);
    EXPECT_STREQ(brief.kind_name, c.Name);
  }
  // A PNG file has no info header; bmpkit_info, as before, does not read PNG files.
  Rgba picture(3, 2);
  std::vector<uint8_t> png = PngOf(Saved(picture.Image(), FMT_ICO_PNG, 24));
  BmpkitSource source = Memory(png);
  BmpkitInfo info;
  ASSERT_EQ(bmpkit_describe_page(&source, 1, &info), FLT_SUCCESS) << bmpkit_last_error();
  EXPECT_EQ(info.format, FMT_PNG);
  EXPECT_EQ(info.width, 3);
  EXPECT_EQ(info.height, 2);
  EXPECT_EQ(info.header, BMPKIT_HEADER_NONE);
  EXPECT_STREQ(info.kind_name, "PNG");
  EXPECT_EQ(info.pages, 1);
  EXPECT_EQ(bmpkit_info(&source, 1, &info), FLT_ERR_FORMAT);
  EXPECT_STREQ(bmpkit_kind_name(FMT_ICO_PNG, BMPKIT_HEADER_INFO), "ICO");
  EXPECT_STREQ(bmpkit_kind_name(FMT_CUR, BMPKIT_HEADER_INFO), "CUR");
  ExpectNothingLive();
}

// 32-bit pixels of w x h, blue, green, red, alpha.
std::vector<uint8_t> Bgra(int32_t w, int32_t h, uint8_t alpha) {
  // Colours are fixed and alpha alone varies, so a change in the alpha verdict can't come from the
  // colour bytes. Four bytes per pixel need no row padding.
  std::vector<uint8_t> pixels;
  for (int32_t i = 0; i < w * h; ++i) pixels.insert(pixels.end(), {10, 20, 30, alpha});
  return pixels;
}

// The module's own record, asked as the kit asks.
FileInfoRecord ModuleRecord(const std::vector<uint8_t>& bytes, int32_t page) {
  // Goes to the module directly, giving CarriesTheModulesOwnRecord something to compare the kit's
  // answer with. The options and the PNG callback belong to the question: if the kit starts asking
  // with others, change them here too, or the two records answer different questions.
  ImgFile* file = ImgFileInMemory(bytes.data(), bytes.size());
  CoreStream stream = CoreOpenStream(ImgHandle(file), STREAM_READ, 256);
  FileInfoRecord record{};
  record.StructSize = FILE_INFO_SIZE;
  LoadOptions options{};
  options.PageNumber = page;
  options.Flags = LOAD_EXACT_PIXELS | LOAD_MORE_LAYOUTS;
  InfoRequest request{};
  request.Stream = stream;
  request.FileInfo = &record;
  request.Options = &options;
  request.PngInfoCallback = bmpkit_png_info_callback;
  // An ASSERT can't be used in a function that returns a value, and with EXPECT the stream and the
  // file are still released after a failure.
  EXPECT_EQ(fltInfo(&request), FLT_SUCCESS);
  // The stream was opened on the file's handle, so it is closed first and the file is released
  // after it.
  CoreCloseStream(stream);
  ImgFileRelease(file);
  return record;
}

TEST(KitFacts, CarriesTheModulesOwnRecord) {
  Rgba picture(3, 2);
  BmpBuilder rle;
  rle.Width = 2;
  // A negative height marks a bitmap stored top row first, so order and perspective are compared
  // for that layout as well.
  rle.Height = -2;
  // 3780 pixels per metre is about 96 per inch (3780 x 0.0254 = 96.01), which gives the resolution
  // comparison a real value to carry.
  rle.XPelsPerMeter = 3780;
  // Each file comes with the page to ask for. The last asks for page 2 of two pages with different
  // sizes and depths, so an answer about page 1 would not match.
  std::vector<std::pair<std::vector<uint8_t>, int32_t>> files = {
      {BuildBmp(rle), 1}, {BitmapWithHeader(64), 1}, {Saved(picture.Image(), FMT_ICO_PNG, 32), 1},
      {IconFile({ClassicImage(2, 2, 24, std::vector<uint8_t>(16, 7)), ClassicImage(4, 4, 32, Bgra(4, 4, 3))}), 2}};
  for (const auto& [bytes, page] : files) {
    const FileInfoRecord record = ModuleRecord(bytes, page);
    SCOPED_TRACE(record.Format);
    BmpkitSource source = Memory(bytes);
    BmpkitInfo info;
    ASSERT_EQ(bmpkit_describe_page(&source, page, &info), FLT_SUCCESS) << bmpkit_last_error();
    EXPECT_EQ(info.format, record.Format);
    EXPECT_EQ(info.image_size, record.ImageSize);
    EXPECT_EQ(info.view_perspective, record.ViewPerspective);
    EXPECT_EQ(info.order, record.Order);
    EXPECT_EQ(info.described_page, record.PageNumber);
    EXPECT_EQ(info.described_pages, record.TotalPages);
    EXPECT_EQ(info.described_x_resolution, record.XResolution);
    EXPECT_EQ(info.described_flags, record.Flags);
    // Stops at the record's terminating zero or after 20 elements, whichever comes first.
    for (int i = 0; i < 20 && record.Compression[i] != 0; ++i)
      EXPECT_EQ(info.described_compression[i], record.Compression[i]);
  }
  // A PNG file is no page of the module's.
  std::vector<uint8_t> png = PngOf(Saved(picture.Image(), FMT_ICO_PNG, 24));
  BmpkitSource source = Memory(png);
  BmpkitInfo info;
  ASSERT_EQ(bmpkit_describe_page(&source, 1, &info), FLT_SUCCESS);
  // Page and page count of 0 mark facts that came from no module record, since real pages count
  // from 1. The compression text is filled in all the same.
  EXPECT_EQ(info.described_page, 0);
  EXPECT_EQ(info.described_pages, 0);
  EXPECT_EQ(info.described_compression[0], 'P');
  ExpectNothingLive();
}

// Both variants have the 124-byte header, which has room for an alpha mask. Compression 3 puts the
// masks to use; with 0 the fourth byte of a pixel is just padding, so alpha 77 without a mask must
// be reported as none.
std::vector<uint8_t> AlphaBitmap(uint8_t alpha, bool alphaMask) {
  BmpBuilder b;
  b.Width = 2;
  b.Height = 2;
  b.Bits = 32;
  b.HeaderSize = 124;
  b.Compression = alphaMask ? 3 : 0;
  if (alphaMask) b.MasksInside = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  b.Pixels = Bgra(2, 2, alpha);
  return BuildBmp(b);
}

// A bitmap whose pixel data is a PNG stream (compression 5).
std::vector<uint8_t> PngInBitmap(const std::vector<uint8_t>& png) {
  BmpBuilder b;
  // A PNG holds its width at bytes 16 to 19 and its height at 20 to 23, high byte first. Listing
  // them backwards lets the little-endian U32At read them: 00 00 00 04 becomes 04 00 00 00, which
  // is 4.
  b.Width = static_cast<int32_t>(U32At(std::vector<uint8_t>{png[19], png[18], png[17], png[16]}, 0));
  b.Height = static_cast<int32_t>(U32At(std::vector<uint8_t>{png[23], png[22], png[21], png[20]}, 0));
  // With PNG data inside a bitmap the header gives no depth of its own, so the bit count is 0 and
  // the alpha answer has to come from the PNG.
  b.Bits = 0;
  b.Compression = 5;
  b.HeaderSize = 124;
  b.Pixels = png;
  return BuildBmp(b);
}

// A 16-bit 1-5-5-5 bitmap with an alpha mask whose pixels hold alpha bits.
std::vector<uint8_t> Alpha16Bitmap(uint16_t alpha) {
  BmpBuilder b;
  b.Width = 2;
  b.Height = 2;
  b.Bits = 16;
  b.HeaderSize = 124;
  b.Compression = 3;
  b.MasksInside = {0x7C00, 0x3E0, 0x1F, 0x8000};
  for (int i = 0; i < 4; ++i) {
    // Pass 0 or 0x8000. The colour 0x1234 leaves the top bit clear, so 0x8000 gives 0x9234, stored
    // as 34 92, and 0 leaves the alpha bit unset. Two such pixels fill a 4-byte row, so no padding
    // is added.
    const uint16_t pixel = static_cast<uint16_t>(alpha | 0x1234);
    b.Pixels.push_back(static_cast<uint8_t>(pixel));
    b.Pixels.push_back(static_cast<uint8_t>(pixel >> 8));
  }
  return BuildBmp(b);
}

TEST(KitFacts, SaysWhetherThePixelsCarryAlpha) {
  Rgba see(4, 4, 200);
  // Byte 3 is the first pixel's alpha, so the picture mixes one transparent pixel with fifteen at
  // 200.
  see.Pixels[3] = 0;
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    int32_t Want;
  } cases[] = {
      {"32-bit icon page with alpha", IconFile({ClassicImage(2, 2, 32, Bgra(2, 2, 128))}), BMPKIT_ALPHA_REAL},
      {"32-bit icon page whose alpha bytes are all 0", IconFile({ClassicImage(2, 2, 32, Bgra(2, 2, 0))}),
       BMPKIT_ALPHA_NONE},
      {"24-bit icon page", IconFile({ClassicImage(2, 2, 24, std::vector<uint8_t>(16, 7))}), BMPKIT_ALPHA_NONE},
      {"icon the kit saved at 32 bits", Saved(see.Image(), FMT_ICO, 32), BMPKIT_ALPHA_REAL},
      {"PNG page with alpha", Saved(see.Image(), FMT_ICO_PNG, 32), BMPKIT_ALPHA_REAL},
      {"PNG page without", Saved(see.Image(), FMT_ICO_PNG, 24), BMPKIT_ALPHA_NONE},
      {"bitmap with an alpha mask", AlphaBitmap(77, true), BMPKIT_ALPHA_REAL},
      {"bitmap with an alpha mask, alpha 0 everywhere", AlphaBitmap(0, true), BMPKIT_ALPHA_NONE},
      {"32-bit bitmap without an alpha mask", AlphaBitmap(77, false), BMPKIT_ALPHA_NONE},
      {"16-bit bitmap with an alpha mask", Alpha16Bitmap(0x8000), BMPKIT_ALPHA_REAL},
      {"16-bit bitmap with an alpha mask, alpha 0 everywhere", Alpha16Bitmap(0), BMPKIT_ALPHA_NONE},
      {"PNG file with alpha", PngOf(Saved(see.Image(), FMT_ICO_PNG, 32)), BMPKIT_ALPHA_REAL},
      // The entry says 32 bits; the PNG's own chunks hold no alpha.
      {"RGB PNG page whose entry claims 32 bits", IconFile({PngOf(Saved(see.Image(), FMT_ICO_PNG, 24))}),
       BMPKIT_ALPHA_NONE},
      {"PNG with alpha inside a bitmap", PngInBitmap(PngOf(Saved(see.Image(), FMT_ICO_PNG, 32))),
       BMPKIT_ALPHA_REAL},
      {"RGB PNG inside a bitmap", PngInBitmap(PngOf(Saved(see.Image(), FMT_ICO_PNG, 24))), BMPKIT_ALPHA_NONE},
  };
  // The answer follows the pixel data, not the declared depth: 32 bits with alpha bytes that are
  // all 0 count as none, and so does an RGB PNG behind a 32-bit entry.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Saved gives an empty vector when a save is refused; stopping here shows that as a setup
    // failure and not as a wrong alpha answer.
    ASSERT_FALSE(c.Bytes.empty());
    BmpkitSource source = Memory(c.Bytes);
    BmpkitInfo info;
    ASSERT_EQ(bmpkit_describe_page(&source, 1, &info), FLT_SUCCESS) << bmpkit_last_error();
    EXPECT_EQ(info.has_alpha, c.Want);
    // The listing works it out by the same rule.
    BmpkitListing listing;
    // Plain bitmaps and PNG files have no directory, so listing them fails and the comparison is
    // skipped. For icons both routes must agree, so a change to the alpha rule has to reach both.
    if (bmpkit_list_pages(&source, BMPKIT_LIST_ALPHA, &listing) == FLT_SUCCESS) {
      ASSERT_EQ(listing.count, 1);
      EXPECT_EQ(listing.pages[0].has_alpha, c.Want);
      bmpkit_listing_free(&listing);
    }
  }
  ExpectNothingLive();
}

TEST(KitFacts, ListsEveryPageAsTheDirectorySaysIt) {
  Rgba picture(3, 3);
  std::vector<uint8_t> png = PngOf(Saved(picture.Image(), FMT_ICO_PNG, 32));
  // The three pages differ in kind, size and depth, so values taken from a neighbouring page show.
  // The 8-bit page carries a palette of 256 x 4 = 1024 bytes and then 4 rows of 4 bytes.
  std::vector<std::vector<uint8_t>> images = {ClassicImage(2, 2, 32, Bgra(2, 2, 9)), png,
                                              ClassicImage(4, 4, 8, std::vector<uint8_t>(1024 + 16, 1))};
  for (uint16_t type : {uint16_t(1), uint16_t(2)}) {
    SCOPED_TRACE(type);
    // Pages behind a gap, so an offset counted from the directory's end is wrong.
    std::vector<uint8_t> file = IconFile(images, type, 10);
    BmpkitSource source = Memory(file);
    BmpkitListing listing;
    ASSERT_EQ(bmpkit_list_pages(&source, 0, &listing), FLT_SUCCESS) << bmpkit_last_error();
    EXPECT_EQ(listing.format, type == 2 ? FMT_CUR : FMT_ICO);
    ASSERT_EQ(listing.count, 3);
    for (int32_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const BmpkitPage& page = listing.pages[i];
      // Expected values are read from the file's own bytes: page i + 1 has its entry at 6 + 16 *
      // i, with the size at +8 and the offset at +12.
      const size_t entry = 6 + 16 * static_cast<size_t>(i);
      EXPECT_EQ(page.page, i + 1);
      EXPECT_EQ(page.offset, U32At(file, entry + 12));
      EXPECT_EQ(page.bytes, U32At(file, entry + 8));
      EXPECT_EQ(page.bytes, images[static_cast<size_t>(i)].size());
      EXPECT_EQ(page.kind, i == 1 ? BMPKIT_PAGE_PNG : BMPKIT_PAGE_CLASSIC);
      // The entry's claim is reported beside the measured size, not replaced by it. The PNG page
      // has 0 in its entry, so entry_width is 256 while width is 3.
      EXPECT_EQ(page.entry_width, file[entry] == 0 ? 256 : file[entry]);
      // An icon has no hotspot and reports -1, since 0 is a valid hotspot coordinate.
      EXPECT_EQ(page.hotspot_x, type == 2 ? i + 1 : -1);
      EXPECT_EQ(page.hotspot_y, type == 2 ? i + 2 : -1);
      // In a cursor these two bytes are the hotspot's y, so entry_bits must be 0 and not that
      // number.
      EXPECT_EQ(page.entry_bits, type == 2 ? 0 : U16At(file, entry + 6));
      // Called without BMPKIT_LIST_ALPHA, the listing leaves the question open and doesn't answer
      // "none".
      EXPECT_EQ(page.has_alpha, BMPKIT_ALPHA_UNKNOWN);
    }
    EXPECT_EQ(listing.pages[0].width, 2);
    EXPECT_EQ(listing.pages[0].height, 2);
    EXPECT_EQ(listing.pages[0].bits_per_pixel, 32);
    EXPECT_EQ(listing.pages[0].header, BMPKIT_HEADER_INFO);
    EXPECT_EQ(listing.pages[1].width, 3);
    EXPECT_EQ(listing.pages[1].bits_per_pixel, 32);
    EXPECT_EQ(listing.pages[1].header, BMPKIT_HEADER_NONE);
    EXPECT_EQ(listing.pages[2].bits_per_pixel, 8);
    bmpkit_listing_free(&listing);

    // One page described says what its entry in the listing says.
    BmpkitInfo info;
    if (type == 1) {
      ASSERT_EQ(bmpkit_describe_page(&source, 3, &info), FLT_SUCCESS) << bmpkit_last_error();
      EXPECT_EQ(info.page_kind, BMPKIT_PAGE_CLASSIC);
      // Page 3's entry starts at 6 + 2 * 16 = 38; size and offset are read from there.
      EXPECT_EQ(info.page_offset, U32At(file, 6 + 32 + 12));
      EXPECT_EQ(info.page_bytes, U32At(file, 6 + 32 + 8));
      EXPECT_EQ(info.entry_width, 4);
      EXPECT_EQ(info.entry_bits, 8);
      EXPECT_STREQ(info.kind_name, "ICO");
      EXPECT_EQ(info.header, BMPKIT_HEADER_INFO);
      ASSERT_EQ(bmpkit_describe_page(&source, 2, &info), FLT_SUCCESS) << bmpkit_last_error();
      EXPECT_EQ(info.page_kind, BMPKIT_PAGE_PNG);
      EXPECT_EQ(info.png_page, 1);
    }
  }
  ExpectNothingLive();
}

// A cursor's PNG page, which Windows reads: described, listed and loaded by
// the kit alike, still a cursor with its hotspot, at the PNG's own depth.
TEST(KitFacts, CursorPngPagesAreDescribedListedAndLoaded) {
  Rgba picture(3, 3, 200);
  std::vector<uint8_t> png = PngOf(Saved(picture.Image(), FMT_ICO_PNG, 32));
  // Page 2's hotspot is 2,3: a bit count of 3 that is no depth.
  std::vector<uint8_t> file = IconFile({ClassicImage(2, 2, 24, std::vector<uint8_t>(16, 7)), png}, 2);
  BmpkitSource source = Memory(file);

  BmpkitInfo info;
  ASSERT_EQ(bmpkit_info(&source, 2, &info), FLT_SUCCESS) << bmpkit_last_error();
  EXPECT_EQ(info.format, FMT_CUR);
  EXPECT_STREQ(info.kind_name, "CUR");
  EXPECT_EQ(info.width, 3);
  EXPECT_EQ(info.height, 3);
  // The depth is the PNG's 32 bits. Taking the entry's last field for a bit count would give 3,
  // the hotspot's y.
  EXPECT_EQ(info.bits_per_pixel, 32);
  EXPECT_EQ(info.png_page, 1);
  EXPECT_EQ(info.page_kind, BMPKIT_PAGE_PNG);
  EXPECT_EQ(info.hotspot_x, 2);
  EXPECT_EQ(info.hotspot_y, 3);
  EXPECT_EQ(info.has_alpha, BMPKIT_ALPHA_REAL);
  EXPECT_EQ(info.pages, 2);

  BmpkitListing listing;
  ASSERT_EQ(bmpkit_list_pages(&source, BMPKIT_LIST_DESCRIBE, &listing), FLT_SUCCESS);
  ASSERT_EQ(listing.count, 2);
  EXPECT_EQ(listing.pages[1].kind, BMPKIT_PAGE_PNG);
  EXPECT_EQ(listing.pages[1].result, FLT_SUCCESS) << listing.pages[1].error;
  EXPECT_EQ(listing.pages[1].described_width, 3);
  EXPECT_EQ(listing.pages[1].described_bits, 32);
  EXPECT_EQ(listing.pages[1].hotspot_x, 2);
  bmpkit_listing_free(&listing);

  BmpkitImage image{};
  ASSERT_EQ(bmpkit_load(&source, 2, 0, nullptr, &image), FLT_SUCCESS) << bmpkit_last_error();
  ASSERT_EQ(image.width, 3);
  ASSERT_EQ(image.height, 3);
  // 3 x 3 pixels of 4 bytes are 36. The whole buffer is compared, so channel order, row order and
  // alpha must all survive the save and the load.
  EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + 36), picture.Pixels);
  // The next load reuses this struct, so its pixels are released first; otherwise the pointer to
  // them would be overwritten.
  bmpkit_image_free(&image);
  // Its classic page loads as before.
  ASSERT_EQ(bmpkit_load(&source, 1, 0, nullptr, &image), FLT_SUCCESS) << bmpkit_last_error();
  EXPECT_EQ(image.width, 2);
  bmpkit_image_free(&image);
  ExpectNothingLive();
}

TEST(KitFacts, ListingDescribesEachPageThroughTheModuleWhenAsked) {
  // The middle page claims a 20-byte header and can't be described, while its neighbours can. Its
  // 16 bytes are a two-colour palette of 8 and two padded rows of 4.
  std::vector<uint8_t> file = IconFile({ClassicImage(2, 2, 24, std::vector<uint8_t>(16, 7)),
                                        ClassicImage(2, 2, 1, std::vector<uint8_t>(16, 0), 20),
                                        ClassicImage(4, 4, 32, Bgra(4, 4, 0))});
  BmpkitSource source = Memory(file);
  BmpkitListing listing;
  ASSERT_EQ(bmpkit_list_pages(&source, BMPKIT_LIST_DESCRIBE, &listing), FLT_SUCCESS);
  ASSERT_EQ(listing.count, 3);
  // Pages 1 and 3 must match what bmpkit_info says of them alone, which also shows that the bad
  // page between them doesn't stop the listing.
  for (int32_t i : {0, 2}) {
    const BmpkitPage& page = listing.pages[i];
    BmpkitInfo info;
    ASSERT_EQ(bmpkit_info(&source, i + 1, &info), FLT_SUCCESS);
    EXPECT_EQ(page.result, FLT_SUCCESS);
    EXPECT_EQ(page.described_width, info.width);
    EXPECT_EQ(page.described_height, info.height);
    EXPECT_EQ(page.described_bits, info.bits_per_pixel);
    EXPECT_STREQ(page.error, "");
  }
  // A page that can't be described carries its own result and text while the call as a whole
  // returns success. A host that asks for descriptions therefore has to check each page's result.
  EXPECT_EQ(listing.pages[1].result, BMPKIT_ERR_FAILURE);
  EXPECT_NE(std::string(listing.pages[1].error).find("icon page header of 20 bytes"), std::string::npos)
      << listing.pages[1].error;
  bmpkit_listing_free(&listing);
  // The listing itself succeeded: no failure is left behind.
  BmpkitFailure failure;
  bmpkit_last_failure(&failure);
  EXPECT_EQ(failure.code, FLT_SUCCESS);
  ExpectNothingLive();
}

TEST(KitFacts, ListingRefusesWhatHoldsNoDirectory) {
  std::vector<uint8_t> icon = IconFile({ClassicImage(2, 2, 24, std::vector<uint8_t>(16, 7)),
                                        ClassicImage(2, 2, 24, std::vector<uint8_t>(16, 7))});
  // Keeps 6 + 16 + 5 = 27 bytes: the header promises two entries, but the second has 5 of its 16
  // bytes.
  std::vector<uint8_t> cut(icon.begin(), icon.begin() + 6 + 16 + 5);
  std::vector<uint8_t> bmp = BitmapWithHeader(40);
  std::vector<uint8_t> empty;
  struct Case {
    const char* Name;
    const std::vector<uint8_t>* Bytes;
    int32_t Code;
    int32_t Kind;
  } cases[] = {{"cut directory", &cut, FLT_ERR_READ, BMPKIT_KIND_DAMAGED},
               {"a bitmap", &bmp, BMPKIT_ERR_NOT_ICON, BMPKIT_KIND_UNRECOGNISED},
               {"an empty file", &empty, BMPKIT_ERR_NOT_ICON, BMPKIT_KIND_UNRECOGNISED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BmpkitSource source = Memory(*c.Bytes);
    BmpkitListing listing;
    EXPECT_EQ(bmpkit_list_pages(&source, 0, &listing), c.Code);
    // After a refusal the listing holds no pages, so there is nothing to free here.
    EXPECT_EQ(listing.pages, nullptr);
    BmpkitFailure failure;
    bmpkit_last_failure(&failure);
    EXPECT_EQ(failure.code, c.Code);
    EXPECT_EQ(failure.kind, c.Kind);
  }
  ExpectNothingLive();
}

// Makes a bitmap whose header fields can contradict each other. The zeros behind the header stand
// in for pixels, so a refusal comes from the header and not from a file that is too short.
std::vector<uint8_t> BmpWith(uint32_t size, uint16_t bits, uint32_t compression, int32_t width = 2) {
  ByteWriter header;
  header.U32(size).I32(width).I32(2).U16(1).U16(bits).U32(compression);
  // The fields above take 20 bytes. A size of 40 or 64 pads them with zeros and 13 cuts them
  // short, so the header really is as long as it says. The floor of 4 keeps the size field itself.
  header.Bytes.resize(std::max<uint32_t>(size, 4), 0);
  ByteWriter file;
  // The file header is 2 + 4 + 4 + 4 = 14 bytes, so pixels behind a 40-byte header start at 54.
  file.Text("BM").U32(0).U32(0).U32(static_cast<uint32_t>(14 + header.Size())).Raw(header.Bytes).Fill(64, 0);
  return file.Bytes;
}

TEST(KitFailures, RefusalsSayTheFeatureInTheModulesWords) {
  Rgba picture(2, 2);
  std::vector<uint8_t> cutHeader = BmpWith(40, 24, 0);
  // Leaves 14 + 16 = 30 bytes, which is where the "16 bytes of it are there" in the expected text
  // comes from.
  cutHeader.resize(14 + 16);
  // The expected feature strings are exact, down to "1 bit" against "24 bits". Compression 3 is
  // worded by its header: bitfields behind 40 bytes, Huffman behind the 64-byte OS/2 one.
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    int32_t Code;
    int32_t Kind;
    const char* Feature;
  } cases[] = {
      {"JPEG data inside a bitmap", BmpWith(40, 24, 4), FLT_ERR_FORMAT, BMPKIT_KIND_UNSUPPORTED,
       "compression 4 (JPEG) at 24 bits"},
      {"JPEG data in an 8-bit bitmap", BmpWith(40, 8, 4), FLT_ERR_FORMAT, BMPKIT_KIND_UNSUPPORTED,
       "compression 4 (JPEG) at 8 bits"},
      {"an unknown compression", BmpWith(40, 24, 9), FLT_ERR_FORMAT, BMPKIT_KIND_UNSUPPORTED,
       "compression 9 at 24 bits"},
      {"bitfields on a 24-bit image", BmpWith(40, 24, 3), FLT_ERR_FORMAT, BMPKIT_KIND_UNSUPPORTED,
       "compression 3 (bitfields) at 24 bits"},
      {"Huffman data in an OS/2 header", BmpWith(64, 1, 3), FLT_ERR_FORMAT, BMPKIT_KIND_UNSUPPORTED,
       "compression 3 (Huffman) at 1 bit"},
      {"a bit count of 3", BmpWith(40, 3, 0), FLT_ERR_FORMAT, BMPKIT_KIND_UNSUPPORTED, "3 bits per pixel"},
      {"2 bits with RLE", BmpWith(40, 2, 1), FLT_ERR_FORMAT, BMPKIT_KIND_UNSUPPORTED,
       "compression 1 (RLE8) at 2 bits"},
      {"a header of 13 bytes", BmpWith(13, 8, 0), BMPKIT_ERR_FAILURE, BMPKIT_KIND_UNSUPPORTED,
       "header of 13 bytes"},
      {"an icon page header of 20 bytes",
       IconFile({ClassicImage(2, 2, 1, std::vector<uint8_t>(16, 0), 20)}), BMPKIT_ERR_FAILURE,
       BMPKIT_KIND_UNSUPPORTED, "icon page header of 20 bytes"},
      {"a file cut inside its header", cutHeader, FLT_ERR_FORMAT, BMPKIT_KIND_DAMAGED,
       "the file ends inside its 40-byte header (16 bytes of it are there)"},
      // The module describes it; the kit holds no picture of no pixels.
      {"a width of 0", BmpWith(40, 24, 0, 0), BMPKIT_ERR_NO_SIZE, BMPKIT_KIND_DAMAGED, "a width of 0 pixels"},
      {"a width of -3", BmpWith(40, 24, 0, -3), FLT_ERR_FORMAT, BMPKIT_KIND_DAMAGED, "a width of -3 pixels"},
      {"no file of a kind the kit reads", std::vector<uint8_t>(100, 'x'), FLT_ERR_FORMAT,
       BMPKIT_KIND_UNRECOGNISED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BmpkitSource source = Memory(c.Bytes);
    BmpkitImage image{};
    EXPECT_EQ(bmpkit_load(&source, 1, 0, nullptr, &image), c.Code);
    BmpkitFailure failure;
    bmpkit_last_failure(&failure);
    EXPECT_EQ(failure.code, c.Code);
    EXPECT_EQ(failure.kind, c.Kind);
    EXPECT_STREQ(failure.feature, c.Feature);
    // These failures come from the content and not from the system, so no errno, not even one left
    // by an earlier call, may appear.
    EXPECT_EQ(failure.system_error, 0);
    // The reason names the feature as bmptool prints it.
    if (c.Feature[0] != '\0' && c.Code != BMPKIT_ERR_NO_SIZE) {
      EXPECT_NE(std::string(failure.reason).find(std::string(": ") + c.Feature + " (code "), std::string::npos)
          << failure.reason;
    }
  }
  // A success leaves no failure behind.
  std::vector<uint8_t> fine = BitmapWithHeader(40);
  BmpkitSource source = Memory(fine);
  BmpkitInfo info;
  ASSERT_EQ(bmpkit_info(&source, 1, &info), FLT_SUCCESS);
  BmpkitFailure failure;
  bmpkit_last_failure(&failure);
  EXPECT_EQ(failure.code, FLT_SUCCESS);
  EXPECT_EQ(failure.kind, BMPKIT_KIND_NONE);
  EXPECT_STREQ(failure.feature, "");
  ExpectNothingLive();
}

TEST(KitFailures, InputFailuresCarryTheSystemError) {
  BmpkitInput* input = nullptr;
  // Nothing exists at this path, so the open fails with ENOENT and the output pointer stays null.
  EXPECT_EQ(bmpkit_input_open(TempPath("missing").c_str(), &input), FLT_ERR_OPEN);
  EXPECT_EQ(input, nullptr);
  BmpkitFailure failure;
  bmpkit_last_failure(&failure);
  EXPECT_EQ(failure.kind, BMPKIT_KIND_IO);
  EXPECT_EQ(failure.system_error, ENOENT);
  // POSIX lets a directory be opened for reading, so a successful open alone would not prove there
  // is a file to read. The kit must still refuse it and name EISDIR.
  EXPECT_EQ(bmpkit_input_open(::testing::TempDir().c_str(), &input), FLT_ERR_OPEN);
  bmpkit_last_failure(&failure);
  EXPECT_EQ(failure.system_error, EISDIR);
}

TEST(KitFailures, SavesAndDescriptionsSayTheirKind) {
  // A missing file described: input/output, with the system's reason.
  const std::string missing = TempPath("not-there.bmp");
  BmpkitInfo info;
  EXPECT_EQ(bmpkit_info_file(missing.c_str(), 1, &info), FLT_ERR_OPEN);
  BmpkitFailure failure;
  bmpkit_last_failure(&failure);
  EXPECT_EQ(failure.kind, BMPKIT_KIND_IO);
  EXPECT_EQ(failure.system_error, ENOENT);
  BmpkitImage image{};
  EXPECT_EQ(bmpkit_load_file(missing.c_str(), 1, &image), FLT_ERR_OPEN);
  bmpkit_last_failure(&failure);
  EXPECT_EQ(failure.system_error, ENOENT);
  // No source at all is the caller's mistake.
  EXPECT_EQ(bmpkit_info(nullptr, 1, &info), FLT_ERR_OPEN);
  bmpkit_last_failure(&failure);
  // The code is FLT_ERR_OPEN, the same as for the missing file above. Kind is what separates a
  // caller's mistake from an input/output failure.
  EXPECT_EQ(failure.kind, BMPKIT_KIND_BAD_REQUEST);

  // A depth the format does not write names both.
  Rgba picture(2, 2);
  BmpkitImage rgba = picture.Image();
  uint8_t* data = nullptr;
  size_t size = 0;
  // The save is refused, so no buffer is handed over and data needs no freeing.
  EXPECT_EQ(bmpkit_save_memory(&rgba, FMT_BMP_RLE, 16, &data, &size, nullptr), FLT_ERR_BITS_PER_PIXEL);
  bmpkit_last_failure(&failure);
  EXPECT_EQ(failure.kind, BMPKIT_KIND_UNSUPPORTED);
  EXPECT_STREQ(failure.feature, "BMP-RLE at 16 bits");

  // A PNG file that does not decode says what is wrong with it.
  std::vector<uint8_t> png = PngOf(Saved(picture.Image(), FMT_ICO_PNG, 32));
  // The closing IEND chunk takes the last 12 bytes and the checksum before it 4 more, so this byte
  // lies in the data of the chunk ahead of IEND. Flipping bits there breaks that chunk's checksum
  // while the file keeps its length and signature.
  png[png.size() - 20] ^= 0x55;
  BmpkitSource source = Memory(png);
  EXPECT_EQ(bmpkit_load(&source, 1, 0, nullptr, &image), BMPKIT_ERR_PNG);
  bmpkit_last_failure(&failure);
  EXPECT_EQ(failure.kind, BMPKIT_KIND_DAMAGED);
  // Checks that there is some text, not what it says.
  EXPECT_NE(failure.feature[0], '\0');
  ExpectNothingLive();
}

TEST(KitFailures, EveryCodeHasAKind) {
  struct Case {
    int32_t Code;
    int32_t Kind;
  } cases[] = {{FLT_SUCCESS, BMPKIT_KIND_NONE},
               {FLT_ERR_READ, BMPKIT_KIND_DAMAGED},
               {FLT_ERR_OPEN, BMPKIT_KIND_IO},
               {FLT_ERR_WRITE, BMPKIT_KIND_IO},
               {FLT_ERR_CREATE, BMPKIT_KIND_IO},
               {FLT_ERR_INVALID_PARAMETER, BMPKIT_KIND_BAD_REQUEST},
               {FLT_ERR_PAGE_RANGE, BMPKIT_KIND_BAD_REQUEST},
               {FLT_ERR_BITS_PER_PIXEL, BMPKIT_KIND_UNSUPPORTED},
               {FLT_ERR_FORMAT, BMPKIT_KIND_UNRECOGNISED},
               {BMPKIT_ERR_TOO_LARGE, BMPKIT_KIND_TOO_LARGE},
               {FLT_ERR_ICON_SIZE, BMPKIT_KIND_TOO_LARGE},
               {BMPKIT_ERR_PNG, BMPKIT_KIND_DAMAGED},
               {BMPKIT_ERR_NOT_ICON, BMPKIT_KIND_BAD_REQUEST}};
  // This is the kind a bare code stands for. A failure can be more exact: BMPKIT_ERR_NOT_ICON is a
  // bad request here but unrecognised when a bitmap is listed, and FLT_ERR_FORMAT is unrecognised
  // here but unsupported or damaged in the load refusals.
  for (const Case& c : cases) EXPECT_EQ(bmpkit_kind_of(c.Code), c.Kind) << c.Code;
}

TEST(KitFormats, TheTableIsWhatTheModuleWrites) {
  int32_t count = 0;
  const BmpkitFormat* formats = bmpkit_formats(&count);
  // Count and order are both fixed by this test, as names is indexed in step with the table. A new
  // format needs its name added at the same position. The ASSERT keeps the loop from running past
  // names.
  ASSERT_EQ(count, 8);
  const char* names[] = {"bmp", "bmp-rle", "os2", "os2v2", "ico", "cur", "ico-png", "png"};
  Rgba picture(3, 2);
  for (int32_t i = 0; i < count; ++i) {
    const BmpkitFormat& format = formats[i];
    SCOPED_TRACE(format.name);
    EXPECT_STREQ(format.name, names[i]);
    // Compares addresses, so a lookup must return the table's own entry and not a copy.
    EXPECT_EQ(bmpkit_format_by_name(format.name), &format);
    EXPECT_STREQ(bmpkit_format_name(format.code), format.title);
    // PNG has a place in the table, but the lookup by code and the depth checks below are not
    // applied to it.
    if (format.code == FMT_PNG) continue;
    EXPECT_EQ(bmpkit_format_by_code(format.code), &format);
    // Exactly the depths listed save.
    for (int32_t bits : {1, 2, 4, 8, 16, 24, 32}) {
      bool listed = false;
      // Scans the whole depths array, so a slot that is not in use must not hold one of the seven
      // depths tried here.
      for (int32_t depth : format.depths) listed = listed || depth == bits;
      // Works in both directions: a listed depth that fails to save and an unlisted one that saves
      // are both errors in the table.
      EXPECT_EQ(!Saved(picture.Image(), format.code, bits).empty(), listed) << bits << " bits";
    }
  }
  // BMP-RLE compresses 4 and 8 bits; at 1 and 24 it writes plain rows.
  const BmpkitFormat* rle = bmpkit_format_by_name("bmp-rle");
  ASSERT_NE(rle, nullptr);
  for (int32_t bits : {1, 4, 8, 24}) {
    bool compressed = false;
    for (int32_t depth : rle->compressed) compressed = compressed || depth == bits;
    std::vector<uint8_t> bytes = Saved(picture.Image(), FMT_BMP_RLE, bits);
    ASSERT_GT(bytes.size(), 34u);
    // The compression field sits 16 bytes into the info header, at 14 + 16 = 30. Anything but 0
    // there means the rows were really compressed, so the table's claim is checked against the
    // file.
    EXPECT_EQ(U32At(bytes, 30) != 0, compressed) << bits << " bits";
  }
  // Extensions match with or without the dot and in either case, as ".ICO" and "cur" show.
  EXPECT_EQ(bmpkit_format_by_extension(".ICO")->code, FMT_ICO);
  EXPECT_EQ(bmpkit_format_by_extension("cur")->code, FMT_CUR);
  EXPECT_EQ(bmpkit_format_by_extension("bmp")->code, FMT_BMP);
  EXPECT_EQ(bmpkit_format_by_extension("png")->code, FMT_PNG);
  EXPECT_EQ(bmpkit_format_by_extension("gif"), nullptr);
  EXPECT_EQ(bmpkit_format_by_name("jpeg"), nullptr);
  // DIB is not among the eight table entries yet still has a name, while a code the kit doesn't
  // know gets "unknown" and not a null pointer.
  EXPECT_STREQ(bmpkit_format_name(FMT_DIB), "DIB");
  EXPECT_STREQ(bmpkit_format_name(12345), "unknown");
}

TEST(KitInput, ReadsThroughItsDescriptorWhateverIsRenamedOverThePath) {
  const std::string path = TempPath("swapped.ico");
  const std::string other = TempPath("other.bmp");
  Rgba picture(4, 4);
  std::vector<uint8_t> icon = Saved(picture.Image(), FMT_ICO, 32);
  WriteFile(path, icon);
  WriteFile(other, BitmapWithHeader(40));
  BmpkitInput* input = nullptr;
  ASSERT_EQ(bmpkit_input_open(path.c_str(), &input), FLT_SUCCESS) << bmpkit_last_error();
  // The rename puts a bitmap at the path while the open descriptor keeps the old icon readable.
  // From here on, a call that opened the path again would see a bitmap: another format, another
  // size and no pages to list.
  ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
  EXPECT_EQ(bmpkit_input_size(input), icon.size());
  BmpkitSource source = {nullptr, nullptr, 0, input};
  BmpkitInfo info;
  ASSERT_EQ(bmpkit_describe_page(&source, 1, &info), FLT_SUCCESS) << bmpkit_last_error();
  EXPECT_EQ(info.format, FMT_ICO);
  // Real alpha doesn't need transparency: this picture is opaque, and its alpha bytes of 255 count
  // because they are not all 0.
  EXPECT_EQ(info.has_alpha, BMPKIT_ALPHA_REAL);
  BmpkitListing listing;
  ASSERT_EQ(bmpkit_list_pages(&source, 0, &listing), FLT_SUCCESS);
  EXPECT_EQ(listing.count, 1);
  bmpkit_listing_free(&listing);
  BmpkitImage image{};
  ASSERT_EQ(bmpkit_load(&source, 1, 0, nullptr, &image), FLT_SUCCESS) << bmpkit_last_error();
  EXPECT_EQ(image.width, 4);
  // Compares the second pixel, bytes 4 to 7: 40, 245, 90, 255.
  EXPECT_EQ(0, memcmp(image.pixels + 4, picture.Pixels.data() + 4, 4));
  bmpkit_image_free(&image);
  uint8_t head[6];
  // The read names its own offset, so it gets the file's first bytes although a load has just read
  // further on. Byte 2 is the directory type, 1 for an icon.
  EXPECT_EQ(bmpkit_input_read(input, 0, head, sizeof head), 6);
  EXPECT_EQ(head[2], 1);
  bmpkit_input_close(input);
  remove(path.c_str());
  ExpectNothingLive();
}

TEST(KitInput, ReadsAFifoAndAPipeWholeOnce) {
  Rgba picture(3, 3);
  std::vector<uint8_t> bmp = Saved(picture.Image(), FMT_BMP, 24);
  ASSERT_FALSE(bmp.empty());
  const std::string fifo = TempPath("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO waits for the other end, so the writer needs its own thread or the open below
  // would not return.
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    for (size_t done = 0; done < bmp.size();) {
      // Seven bytes at a time makes short reads likely on the other side. The kit has to keep
      // reading until the end of the stream and can't take one short read for the whole file.
      ssize_t put = write(fd, bmp.data() + done, std::min<size_t>(7, bmp.size() - done));
      if (put <= 0) break;
      done += static_cast<size_t>(put);
    }
    close(fd);
  });
  BmpkitInput* input = nullptr;
  // The result is kept and checked after the join: an ASSERT returning here would destroy a
  // joinable thread, which ends the whole program.
  const int32_t opened = bmpkit_input_open(fifo.c_str(), &input);
  writer.join();
  remove(fifo.c_str());
  ASSERT_EQ(opened, FLT_SUCCESS) << bmpkit_last_error();
  EXPECT_EQ(bmpkit_input_size(input), bmp.size());
  BmpkitSource source = {nullptr, nullptr, 0, input};
  // Each call reads the bytes the input holds: the FIFO was read once.
  for (int round = 0; round < 2; ++round) {
    BmpkitImage image{};
    ASSERT_EQ(bmpkit_load(&source, 1, 0, nullptr, &image), FLT_SUCCESS) << bmpkit_last_error();
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.pixels[0], picture.Pixels[0]);
    bmpkit_image_free(&image);
  }
  bmpkit_input_close(input);

  // A FIFO named as a path is read once, whole, for the call.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread again([&] {
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    const ssize_t put = write(fd, bmp.data(), bmp.size());
    (void)put;  // a short write shows as a failed load
    close(fd);
  });
  BmpkitImage image{};
  // The writer opens the FIFO once. A second open of the path for the same call would wait for a
  // writer that is gone, so reading twice shows up as a hang and not as a wrong value.
  const int32_t loaded = bmpkit_load_file(fifo.c_str(), 1, &image);
  again.join();
  remove(fifo.c_str());
  EXPECT_EQ(loaded, FLT_SUCCESS) << bmpkit_last_error();
  EXPECT_EQ(image.width, 3);
  bmpkit_image_free(&image);

  // So is one the module's record is asked of: the record and the facts
  // come from the one reading.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread once([&] {
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    const ssize_t put = write(fd, bmp.data(), bmp.size());
    (void)put;
    close(fd);
  });
  FileInfoRecord record;
  BmpkitInfo facts;
  const BmpkitSource named = {fifo.c_str(), nullptr, 0, nullptr};
  const int32_t described = bmpkit_describe_record(&named, 1, &record, &facts);
  once.join();
  remove(fifo.c_str());
  EXPECT_EQ(described, FLT_SUCCESS) << bmpkit_last_error();
  EXPECT_EQ(record.Width, 3);
  EXPECT_EQ(facts.width, 3);

  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // All bytes go in before anyone reads, on this same thread. That works because this tiny bitmap
  // fits the pipe's buffer; a file larger than the buffer would block here for good.
  ASSERT_EQ(write(pipeEnds[1], bmp.data(), bmp.size()), static_cast<ssize_t>(bmp.size()));
  // Closing the write end is what gives the reader its end of file; without it the kit would wait
  // for more.
  close(pipeEnds[1]);
  ASSERT_EQ(bmpkit_input_from_fd(pipeEnds[0], &input), FLT_SUCCESS) << bmpkit_last_error();
  // The caller's descriptor stays the caller's.
  EXPECT_EQ(close(pipeEnds[0]), 0);
  // The input that source held until now was closed above, so it must be replaced before the next
  // call.
  source.input = input;
  BmpkitInfo info;
  ASSERT_EQ(bmpkit_info(&source, 1, &info), FLT_SUCCESS) << bmpkit_last_error();
  EXPECT_EQ(info.width, 3);
  bmpkit_input_close(input);
  ExpectNothingLive();
}

TEST(KitSave, WritesTheHotspotIntoTheCursorEntry) {
  const std::string path = TempPath("hot.cur");
  // Clears what an earlier run may have left, so the first save creates a file with one page.
  remove(path.c_str());
  Rgba picture(8, 8);
  BmpkitImage image = picture.Image();
  BmpkitSave save{};
  save.format = FMT_CUR;
  // A separate flag says that a hotspot is meant, because 0,0 is a valid one and can't stand for
  // "none given".
  save.hotspot_given = 1;
  save.hotspot_x = 0;
  // An 8 x 8 page takes coordinates 0 to 7, so 0,7 lies at both ends of the range.
  save.hotspot_y = 7;
  ASSERT_EQ(bmpkit_save(path.c_str(), &image, &save, nullptr), FLT_SUCCESS) << bmpkit_last_error();
  std::vector<uint8_t> bytes = ReadFile(path);
  // The entry starts at 6, with the hotspot's x 4 bytes in and its y 6 bytes in.
  EXPECT_EQ(U16At(bytes, 6 + 4), 0);
  EXPECT_EQ(U16At(bytes, 6 + 6), 7);
  // An added page gets its own; the first keeps its.
  save.edit = BMPKIT_ADD_PAGE;
  // Page -1 puts the new page at the end: the listing below finds it as page 2.
  save.page = -1;
  save.hotspot_x = 5;
  save.hotspot_y = 2;
  ASSERT_EQ(bmpkit_save(path.c_str(), &image, &save, nullptr), FLT_SUCCESS) << bmpkit_last_error();
  BmpkitSource source = {path.c_str(), nullptr, 0, nullptr};
  BmpkitListing listing;
  ASSERT_EQ(bmpkit_list_pages(&source, 0, &listing), FLT_SUCCESS);
  ASSERT_EQ(listing.count, 2);
  EXPECT_EQ(listing.pages[0].hotspot_x, 0);
  EXPECT_EQ(listing.pages[0].hotspot_y, 7);
  EXPECT_EQ(listing.pages[1].hotspot_x, 5);
  EXPECT_EQ(listing.pages[1].hotspot_y, 2);
  bmpkit_listing_free(&listing);
  // Replacing page 1 without a hotspot keeps what the module writes.
  save.edit = BMPKIT_REPLACE_PAGE;
  save.page = 1;
  // hotspot_x and hotspot_y still hold 5,2 but no longer count. The replaced page doesn't inherit
  // its old hotspot either: y goes from 7 to 0, while page 2 keeps its 5.
  save.hotspot_given = 0;
  ASSERT_EQ(bmpkit_save(path.c_str(), &image, &save, nullptr), FLT_SUCCESS) << bmpkit_last_error();
  BmpkitInfo info;
  ASSERT_EQ(bmpkit_info(&source, 1, &info), FLT_SUCCESS);
  EXPECT_EQ(info.hotspot_x, 0);
  EXPECT_EQ(info.hotspot_y, 0);
  ASSERT_EQ(bmpkit_info(&source, 2, &info), FLT_SUCCESS);
  EXPECT_EQ(info.hotspot_x, 5);
  // The file must be gone before the refused saves, because each of them is checked by finding
  // nothing at the path.
  remove(path.c_str());

  // A hotspot outside the page, or for an icon, is a bad request that writes nothing.
  struct Case {
    // Each cursor case lies one step outside 0 to 7: 8 is one too many and -1 one too few. The
    // icon's 1,1 would fit the page and is refused because of the format.
    int32_t Format, X, Y;
  } refused[] = {{FMT_CUR, 8, 0}, {FMT_CUR, 0, 8}, {FMT_CUR, -1, 0}, {FMT_ICO, 1, 1}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.X * 100 + c.Y);
    BmpkitSave bad{};
    bad.format = c.Format;
    bad.hotspot_given = 1;
    bad.hotspot_x = c.X;
    bad.hotspot_y = c.Y;
    EXPECT_EQ(bmpkit_save(path.c_str(), &image, &bad, nullptr), FLT_ERR_INVALID_PARAMETER);
    BmpkitFailure failure;
    bmpkit_last_failure(&failure);
    EXPECT_EQ(failure.kind, BMPKIT_KIND_BAD_REQUEST);
    struct stat status;
    EXPECT_NE(stat(path.c_str(), &status), 0);
  }
  ExpectNothingLive();
}

TEST(KitConversions, EachLayoutOneWay) {
  // All eight bytes differ, so a swapped channel or a pixel read from the wrong place can't pass
  // unnoticed.
  const uint8_t rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t out[8] = {};
  bmpkit_rgba_to_bgra(rgba, 2, out);
  const uint8_t bgra[8] = {3, 2, 1, 4, 7, 6, 5, 8};
  EXPECT_EQ(0, memcmp(out, bgra, 8));
  uint8_t back[8] = {};
  bmpkit_bgra_to_rgba(out, 2, back);
  EXPECT_EQ(0, memcmp(back, rgba, 8));
  const uint8_t bgr[6] = {3, 2, 1, 7, 6, 5};
  bmpkit_bgr_to_rgba(bgr, 2, back);
  // Three-byte pixels have no alpha to copy, so it is filled in as 255. back still holds the 4 and
  // 8 of the earlier conversion, so a routine that skipped alpha would fail.
  const uint8_t opaque[8] = {1, 2, 3, 255, 5, 6, 7, 255};
  EXPECT_EQ(0, memcmp(back, opaque, 8));
  uint8_t rgb[6] = {};
  bmpkit_rgba_to_rgb(rgba, 2, rgb);
  const uint8_t wantRgb[6] = {1, 2, 3, 5, 6, 7};
  EXPECT_EQ(0, memcmp(rgb, wantRgb, 6));
  uint8_t swapped[6] = {};
  bmpkit_rgb_to_bgr(rgb, 2, swapped);
  EXPECT_EQ(0, memcmp(swapped, bgr, 6));
  // The limit outlasts this test unless it is put back, and 10 pixels would refuse pictures other
  // tests use. The checks in between are EXPECTs, so the restore at the end is reached even when
  // one fails.
  const uint64_t kept = bmpkit_max_pixels();
  bmpkit_set_max_pixels(10);
  // The limit itself is allowed: 2 x 5 = 10 passes and 3 x 4 = 12 is refused.
  EXPECT_STREQ(bmpkit_picture_limit_refusal(2, 5), "");
  EXPECT_STREQ(bmpkit_picture_limit_refusal(3, 4),
               "the picture is too large: 3 x 4 = 12 pixels, more than the limit of 10");
  bmpkit_set_max_pixels(kept);
}

}  // namespace

namespace {

// Every call on one input; the open-once check (input_once_check.cmake)
// runs this under strace and counts the reads opened on the file.
TEST(KitInput, EveryCallOnOneInput) {
  // The outside check passes its path in this variable, so it knows which file to count reads on.
  // Without it the test uses a temporary file and runs like the others.
  const char* named = getenv("BMPKIT_ONCE_FILE");
  const std::string path = named != nullptr ? named : TempPath("once.ico");
  Rgba picture(4, 4);
  WriteFile(path, Saved(picture.Image(), FMT_ICO, 32));
  BmpkitInput* input = nullptr;
  ASSERT_EQ(bmpkit_input_open(path.c_str(), &input), FLT_SUCCESS) << bmpkit_last_error();
  // The source carries the open input and no path, so the calls below have nothing they could open
  // again by name.
  BmpkitSource source = {nullptr, nullptr, 0, input};
  BmpkitInfo info;
  EXPECT_EQ(bmpkit_info(&source, 1, &info), FLT_SUCCESS);
  EXPECT_EQ(bmpkit_describe_page(&source, 1, &info), FLT_SUCCESS);
  BmpkitListing listing;
  EXPECT_EQ(bmpkit_list_pages(&source, BMPKIT_LIST_ALPHA, &listing), FLT_SUCCESS);
  bmpkit_listing_free(&listing);
  BmpkitImage image{};
  EXPECT_EQ(bmpkit_load(&source, 1, 0, nullptr, &image), FLT_SUCCESS) << bmpkit_last_error();
  bmpkit_image_free(&image);
  bmpkit_input_close(input);
  // A file named from outside is left for whoever named it; only the test's own is removed.
  if (named == nullptr) remove(path.c_str());
}

}  // namespace

namespace {

// One input read by many threads at once: each call reads at its own
// positions, so none sees another's bytes.
TEST(KitInputConcurrency, ThreadsShareOneInput) {
  const std::string path = TempPath("shared.ico");
  Rgba small(4, 4), large(16, 16);
  std::vector<uint8_t> first = Saved(small.Image(), FMT_ICO, 32);
  WriteFile(path, first);
  BmpkitImage add = large.Image();
  // Page 1 is 4 pixels wide and page 2 is 16, so the width of a loaded picture tells which page's
  // bytes it was made from.
  ASSERT_EQ(bmpkit_add_page(path.c_str(), &add, -1, 0, 24), FLT_SUCCESS) << bmpkit_last_error();
  BmpkitInput* input = nullptr;
  ASSERT_EQ(bmpkit_input_open(path.c_str(), &input), FLT_SUCCESS);
  std::vector<std::thread> threads;
  // One counter per thread, so threads write to separate ints and need no lock. The counts are
  // turned into test results after the joins.
  std::vector<int> failures(8, 0);
  // t is captured by value because the loop variable moves on while the thread runs. The rest is
  // captured by reference, which holds because the threads are joined before any of it goes away.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      BmpkitSource source = {nullptr, nullptr, 0, input};
      for (int round = 0; round < 20; ++round) {
        // Neighbouring threads start on different pages and every thread alternates: thread 0
        // loads 1, 2, 1 while thread 1 loads 2, 1, 2. The shared input is thus asked for both
        // places at once.
        const int32_t page = 1 + (t + round) % 2;
        BmpkitImage image{};
        if (bmpkit_load(&source, page, 0, nullptr, &image) != FLT_SUCCESS ||
            image.width != (page == 1 ? 4 : 16))
          ++failures[static_cast<size_t>(t)];
        // Runs after a failed load too, which is why image starts out zeroed in each round.
        bmpkit_image_free(&image);
        BmpkitListing listing;
        if (bmpkit_list_pages(&source, 0, &listing) != FLT_SUCCESS || listing.count != 2)
          ++failures[static_cast<size_t>(t)];
        bmpkit_listing_free(&listing);
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int failed : failures) EXPECT_EQ(failed, 0);
  // The threads borrow the input through their sources, so it is closed only once all of them have
  // been joined.
  bmpkit_input_close(input);
  remove(path.c_str());
}

}  // namespace
