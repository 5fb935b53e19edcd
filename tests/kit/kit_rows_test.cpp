// Rows a file lacks, through the kit: by default the module's tolerance,
// BMPKIT_LOAD_ROWS_WHOLE refusing, BMPKIT_LOAD_ROWS_PARTIAL loading what
// the file holds; and the stored header fields of bmpkit_stored_header.
#include <gtest/gtest.h>

#include <vector>

#include "kit/bmpkit.h"
#include "support/BmpBuilder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A 3 x 3 8-bit picture (rows of 4 bytes) of the given pixel data.
Bytes Picture(const Bytes& pixels, uint32_t compression) {
  // Compression 0 takes pixels as plain rows and 1 as RLE8 codes, both stored bottom row first.
  BmpBuilder s;
  s.Width = 3;
  s.Height = 3;
  s.Bits = 8;
  s.Compression = compression;
  s.XPelsPerMeter = 2835;
  s.YPelsPerMeter = 3780;
  s.ColorsUsed = 3;
  // Entries are blue, green, red, 0, so index 2 is a red of 160.
  for (int i = 0; i < 3; ++i) s.Palette.insert(s.Palette.end(), {0, 0, static_cast<uint8_t>(80 * i), 0});
  s.Pixels = pixels;
  return BuildBmp(s);
}

// The file is taken by value, so the caller's copy stays whole for the next case. It must hold at
// least the given number of bytes, or the unsigned subtraction wraps.
Bytes Cut(Bytes file, size_t bytes) {
  file.resize(file.size() - bytes);
  return file;
}

// Image starts zeroed, so the destructor has a defined value to free even when the load failed.
struct Loaded {
  BmpkitImage Image{};
  ~Loaded() { bmpkit_image_free(&Image); }
};

// Loads page 1 as one byte per pixel with no row padding, which is why a 3 x 3 picture gives 9
// bytes. After a failure the list is empty, so it compares equal to the table's none.
int32_t LoadIndices(const Bytes& file, uint32_t flags, Bytes* indices) {
  BmpkitSource source{nullptr, file.data(), file.size(), nullptr};
  Loaded loaded;
  const int32_t rc = bmpkit_load(&source, 1, BMPKIT_LOAD_INDEXED | flags, nullptr, &loaded.Image);
  indices->clear();
  if (rc == FLT_SUCCESS) indices->assign(loaded.Image.pixels, loaded.Image.pixels + 9);
  return rc;
}

TEST(KitRows, EachChoiceOfRowsTheFileLacks) {
  // The last four bytes are the top row, so cuts eat the picture from the top. Cut by 2, the row
  // 0, 1, 2 loses its padding and its 2, and loads as 0, 1, 0; cut by 8, just the bottom row 1, 2,
  // 0 is left.
  const Bytes plain = Picture({1, 2, 0, 0, 2, 0, 1, 0, 0, 1, 2, 0}, 0);
  // Runs of three 1s, three 2s and three 0s, with 0, 0 ending a row and 0, 1 the bitmap. Cut by 8,
  // the codes stop after the 2s; the lost top row was 0 anyway, so the result code alone tells
  // whether the loss was noticed.
  const Bytes rle = Picture({3, 1, 0, 0, 3, 2, 0, 0, 3, 0, 0, 0, 0, 1}, 1);
  const Bytes none;
  struct Case {
    const char* Name;
    Bytes File;
    uint32_t Flags;
    int32_t Want;
    Bytes Indices;  // top row first
  } cases[] = {
      {"whole file, whole asked", plain, BMPKIT_LOAD_ROWS_WHOLE, FLT_SUCCESS, {0, 1, 2, 2, 0, 1, 1, 2, 0}},
      {"last padding byte missing, whole asked", Cut(plain, 1), BMPKIT_LOAD_ROWS_WHOLE, FLT_SUCCESS,
       {0, 1, 2, 2, 0, 1, 1, 2, 0}},
      {"last row short, by default", Cut(plain, 2), 0, FLT_SUCCESS, {0, 1, 0, 2, 0, 1, 1, 2, 0}},
      {"last row short, whole asked", Cut(plain, 2), BMPKIT_LOAD_ROWS_WHOLE, FLT_ERR_READ, none},
      {"two rows short, by default", Cut(plain, 8), 0, FLT_ERR_READ, none},
      {"two rows short, partial", Cut(plain, 8), BMPKIT_LOAD_ROWS_PARTIAL, FLT_SUCCESS,
       {0, 0, 0, 0, 0, 0, 1, 2, 0}},
      {"two rows short, both asked: whole holds", Cut(plain, 8),
       BMPKIT_LOAD_ROWS_WHOLE | BMPKIT_LOAD_ROWS_PARTIAL, FLT_ERR_READ, none},
      {"RLE cut, by default", Cut(rle, 8), 0, FLT_SUCCESS, {0, 0, 0, 2, 2, 2, 1, 1, 1}},
      {"RLE cut, whole asked", Cut(rle, 8), BMPKIT_LOAD_ROWS_WHOLE, FLT_ERR_READ, none},
      {"RLE cut, partial", Cut(rle, 8), BMPKIT_LOAD_ROWS_PARTIAL, FLT_SUCCESS, {0, 0, 0, 2, 2, 2, 1, 1, 1}},
      {"RLE without its end of bitmap, whole asked", Cut(rle, 2), BMPKIT_LOAD_ROWS_WHOLE, FLT_SUCCESS,
       {0, 0, 0, 2, 2, 2, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes indices;
    EXPECT_EQ(LoadIndices(c.File, c.Flags, &indices), c.Want);
    EXPECT_EQ(indices, c.Indices);
    // The kind is looked at just where whole rows were asked for; the default refusal is held to
    // its result code.
    if (c.Want == FLT_ERR_READ && (c.Flags & BMPKIT_LOAD_ROWS_WHOLE) != 0) {
      BmpkitFailure failure;
      bmpkit_last_failure(&failure);
      EXPECT_EQ(failure.kind, BMPKIT_KIND_DAMAGED);
    }
  }
}

TEST(KitStoredHeader, FieldsAsStoredAndFilesWithoutOne) {
  const Bytes rle = Picture({3, 1, 0, 0, 3, 2, 0, 0, 3, 0, 0, 0, 0, 1}, 1);
  BmpkitSource source{nullptr, rle.data(), rle.size(), nullptr};
  BmpkitStoredHeader header;
  ASSERT_EQ(bmpkit_stored_header(&source, &header), FLT_SUCCESS);
  EXPECT_EQ(header.header_size, 40u);
  EXPECT_EQ(header.compression, 1u);
  EXPECT_EQ(header.has_resolution, 1);
  EXPECT_EQ(header.x_pixels_per_metre, 2835);
  EXPECT_EQ(header.y_pixels_per_metre, 3780);
  EXPECT_EQ(header.colors_used, 3u);
  // A packed DIB: the header at the start.
  const Bytes dib(rle.begin() + 14, rle.end());
  source = {nullptr, dib.data(), dib.size(), nullptr};
  ASSERT_EQ(bmpkit_stored_header(&source, &header), FLT_SUCCESS);
  EXPECT_EQ(header.compression, 1u);
  // An OS/2 1.x header holds neither compression nor resolution.
  BmpBuilder core;
  core.HeaderSize = 12;
  core.Pixels = {0, 0, 0, 0};
  const Bytes os2 = BuildBmp(core);
  source = {nullptr, os2.data(), os2.size(), nullptr};
  ASSERT_EQ(bmpkit_stored_header(&source, &header), FLT_SUCCESS);
  EXPECT_EQ(header.header_size, 12u);
  EXPECT_EQ(header.has_resolution, 0);
  // Icons are not bitmap files; a cut header is a cut file.
  const Bytes icon = {0, 0, 1, 0, 0, 0};
  source = {nullptr, icon.data(), icon.size(), nullptr};
  EXPECT_EQ(bmpkit_stored_header(&source, &header), FLT_ERR_FORMAT);
  // The 14-byte file header and 16 of the 40 header bytes.
  const Bytes cut(rle.begin(), rle.begin() + 30);
  source = {nullptr, cut.data(), cut.size(), nullptr};
  EXPECT_EQ(bmpkit_stored_header(&source, &header), FLT_ERR_READ);
}

}  // namespace
