// Hostile files meet the load: each gets a result code, nothing stays
// alive, nothing hangs, nothing is read or written outside a buffer.
#include <gtest/gtest.h>

#include "LoadFixtures.h"
#include "common/Load.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The header keeps the width and height asked for, but the pixel data stays small: heights outside
// 1 to 63 get two rows, and data of 1 MiB or more shrinks to 4 bytes. So 32768 x 32769 at 32 bits
// carries 2 x 131072 bytes, exactly the two rows its case expects before the read fails.
BmpBuilder Plain(int32_t w, int32_t h, uint16_t bits = 24) {
  BmpBuilder s;
  s.Width = w;
  s.Height = h;
  s.Bits = bits;
  if (bits <= 8) s.Palette = GrayPalette(1u << bits);
  uint64_t row = RowBytes(w > 0 ? w : 1, bits);
  uint64_t bytes = row * static_cast<uint64_t>(h > 0 && h < 64 ? h : 2);
  s.Pixels.assign(bytes < (1u << 20) ? bytes : 4, 0x5A);
  return s;
}

// Overwrites four bytes in place, low byte first; b must already reach at + 3.
void PutU32ForTest(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Works on a copy, so one built file can serve several cases. A keep beyond the end pads with
// zeros instead of cutting.
Bytes Truncated(Bytes b, size_t keep) {
  b.resize(keep);
  return b;
}

// Width, Height and Bits are what the host passes to the load and may differ from the file's
// header. Rows counts deliveries even when Want is an error.
struct BadCase {
  const char* Name;
  Bytes File;
  int32_t Width, Height, Bits;
  int32_t Want;
  size_t Rows;  // rows delivered
};

// The codes go in as given; no end-of-bitmap marker is added.
Bytes Rle8(int32_t w, int32_t h, const Bytes& codes) {
  BmpBuilder s = Plain(w, h, 8);
  s.Compression = 1;
  s.Pixels = codes;
  return BuildBmp(s);
}

std::vector<BadCase> Cases() {
  std::vector<BadCase> c;
  auto add = [&c](const char* name, const Bytes& file, int32_t w, int32_t h, int32_t bits,
                  int32_t want, size_t rows) { c.push_back({name, file, w, h, bits, want, rows}); };
  // 1: sizes that overflow 32 bits.
  add("1 32768x32769 at 32 bits, data short", BuildBmp(Plain(32768, 32769, 32)), 32768, 32769, 32,
      FLT_ERR_READ, 2);
  // 2^30 pixels of 4 bytes make 2^32 bytes a row, which wraps to 0 in 32 bits.
  add("1 width 2^30 at 32 bits", BuildBmp(Plain(0x40000000, 1, 32)), 1, 1, 32, FLT_ERR_FORMAT, 0);
  // One pixel less gives 2^32 - 4 bytes, which still fits 32 bits, so the failure expected is
  // memory and not format.
  add("1 width 2^30-1 needs 4 GiB", BuildBmp(Plain(0x3FFFFFFF, 1, 32)), 1, 1, 32, FLT_ERR_NO_MEMORY, 0);
  add("1 host width INT32_MAX", BuildBmp(Plain(1, 1)), INT32_MAX, 1, 24, FLT_ERR_INVALID_PARAMETER, 0);
  // 2: negative, zero and extreme dimensions.
  add("2 negative width", BuildBmp(Plain(-1, 1)), 1, 1, 24, FLT_ERR_FORMAT, 0);
  // INT32_MIN has no positive counterpart in 32 bits, so a top-down height cannot simply be
  // negated.
  add("2 height INT32_MIN", BuildBmp(Plain(1, INT32_MIN)), 1, 1, 24, FLT_ERR_FORMAT, 0);
  add("2 zero width", BuildBmp(Plain(0, 1)), 1, 1, 24, FLT_ERR_FORMAT, 0);
  add("2 zero height", BuildBmp(Plain(1, 0)), 1, 1, 24, FLT_ERR_FORMAT, 0);
  add("2 os2 zero width", [] { BmpBuilder s = Plain(0, 1); s.HeaderSize = 12; return BuildBmp(s); }(),
      1, 1, 24, FLT_ERR_FORMAT, 0);
  add("2 icon height halves to 0", BuildIcon(1, 1, 24, {}, Bytes(8, 0), Bytes(8, 0), 1, 1), 1, 1, 24,
      FLT_ERR_FORMAT, 0);
  // 3: RLE beyond the row and the image.
  add("3 more rows of codes than the height",
      Rle8(4, 2, {1, 1, 0, 0, 1, 2, 0, 0, 1, 3, 0, 0, 1, 4, 0, 0}), 4, 2, 8, FLT_SUCCESS, 2);
  add("3 delta past the height", Rle8(4, 2, {0, 2, 0, 200, 1, 9, 0, 1}), 4, 2, 8, FLT_SUCCESS, 2);
  // After the long run, 0, 255 announces 255 literal pixels, so the closing 0, 1 is pixel data and
  // the stream ends inside that run.
  add("3 run longer than the row", Rle8(4, 2, {255, 7, 0, 0, 0, 255, 0, 1}), 4, 2, 8, FLT_SUCCESS, 2);
  // 4: early end of bitmap: blank rows.
  add("4 end of bitmap first", Rle8(4, 3, {0, 1}), 4, 3, 8, FLT_SUCCESS, 3);
  // 5: colours-used absurd.
  add("5 colours used 0xFFFFFFFF", [] { BmpBuilder s = Plain(4, 1, 8); s.ColorsUsed = 0xFFFFFFFF; return BuildBmp(s); }(),
      4, 1, 8, FLT_SUCCESS, 1);
  // 6: header sizes and offsets that lie.
  add("6 header size 66", [] { BmpBuilder s = Plain(1, 1); s.HeaderSize = 66; return BuildBmp(s); }(),
      1, 1, 24, FLT_SUCCESS, 1);
  // The size field at offset 14 is patched after building, so the real header keeps its normal
  // length. This file has a palette after its header, unlike the 24-bit one below, and the
  // expected codes differ.
  add("6 header size 0xFFFFFFF0", [] {
        Bytes b = BuildBmp(Plain(1, 1, 8));
        PutU32ForTest(b, 14, 0xFFFFFFF0);
        return b;
      }(), 1, 1, 8, FLT_ERR_READ, 0);
  add("6 header size 0xFFFFFFF0 at 24 bits", [] {
        Bytes b = BuildBmp(Plain(1, 1));
        PutU32ForTest(b, 14, 0xFFFFFFF0);
        return b;
      }(), 1, 1, 24, FLT_ERR_FORMAT, 0);
  add("6 header size 5", [] { Bytes b = BuildBmp(Plain(1, 1)); PutU32ForTest(b, 14, 5); return b; }(),
      1, 1, 24, FLT_ERR_FORMAT, 0);
  add("6 data offset 0xFFFFFFFF", [] { BmpBuilder s = Plain(1, 2); s.DataOffset = 0; Bytes b = BuildBmp(s); PutU32ForTest(b, 10, 0xFFFFFFFF); return b; }(),
      1, 2, 24, FLT_ERR_READ, 0);
  add("6 data offset inside the headers", [] { BmpBuilder s = Plain(1, 1); s.DataOffset = 0; Bytes b = BuildBmp(s); PutU32ForTest(b, 10, 2); return b; }(),
      1, 1, 24, FLT_ERR_FORMAT, 0);
  // The 14 + 40 header bytes leave 6 bytes of the 60, where three masks need 12.
  add("6 masks beyond the end", [] { BmpBuilder s = Plain(1, 1, 16); s.Compression = 3; s.Pixels.clear(); return Truncated(BuildBmp(s), 60); }(),
      1, 1, 16, FLT_ERR_READ, 0);
  // 7: masks that overlap, have the top bit set or reach past the pixel.
  add("7 odd masks", [] {
        BmpBuilder s = Plain(2, 1, 16);
        s.Compression = 3;
        // Red covers more than the 16 bits of a pixel, green is only bit 31, which no such pixel
        // has, and blue (bits 4 to 11) overlaps red.
        s.MasksAfter = ByteWriter().U32(0xFFFFFFFF).U32(0x80000000).U32(0x0FF0).Bytes;
        return BuildBmp(s);
      }(), 2, 1, 16, FLT_SUCCESS, 1);
  // 9: AND mask missing.
  add("9 icon without its mask", BuildIcon(8, 2, 1, GrayPalette(2), Bytes(8, 0), {}), 8, 2, 1,
      FLT_ERR_READ, 1);
  // 12: a bitmap array whose chain points back at itself: only the first is read.
  add("12 array chain pointing backwards", [] {
        BmpBuilder s = Plain(1, 1);
        s.Array = true;
        Bytes b = BuildBmp(s);
        // Offset 6 holds the position of the next array header; 0 is this header itself, so
        // following the chain would never end.
        PutU32ForTest(b, 6, 0);
        return b;
      }(), 1, 1, 24, FLT_SUCCESS, 1);
  add("12 RLE of zero deltas", [] {
        Bytes codes;
        // Each delta moves by 0, 0: it uses up input without advancing the position, so only the
        // end of the codes stops the decoder.
        for (int i = 0; i < 5000; ++i) codes.insert(codes.end(), {0, 2, 0, 0});
        return Rle8(4, 2, codes);
      }(), 4, 2, 8, FLT_SUCCESS, 2);
  // 13: truncation anywhere.
  Bytes eight = BuildBmp(Plain(4, 2, 8));
  add("13 empty file", {}, 1, 1, 24, FLT_ERR_FORMAT, 0);
  add("13 two bytes", Truncated(eight, 2), 1, 1, 24, FLT_ERR_FORMAT, 0);
  add("13 thirteen bytes", Truncated(eight, 13), 1, 1, 24, FLT_ERR_FORMAT, 0);
  add("13 inside the header", Truncated(eight, 30), 4, 2, 8, FLT_ERR_FORMAT, 0);
  // The palette starts at byte 54, so 153 bytes keep 99 of its 1024.
  add("13 inside the palette", Truncated(eight, 53 + 100), 4, 2, 8, FLT_ERR_READ, 0);
  // Rows are 4 bytes, so 2 of the 8 pixel bytes remain and not even the first row is whole.
  add("13 inside the first of two rows", Truncated(eight, eight.size() - 6), 4, 2, 8, FLT_ERR_READ, 0);
  // The last byte kept is a run count of 4 without its value.
  add("13 inside an RLE code", Truncated(Rle8(4, 2, {4, 1, 0, 0, 4}), 14 + 40 + 1024 + 5), 4, 2, 8,
      FLT_SUCCESS, 2);
  add("13 icon directory cut", Truncated(BuildIcon(8, 2, 1, GrayPalette(2), Bytes(8, 0), Bytes(8, 0)), 12),
      8, 2, 1, FLT_ERR_FORMAT, 0);
  add("13 icon image header cut", Truncated(BuildIcon(8, 2, 1, GrayPalette(2), Bytes(8, 0), Bytes(8, 0)), 40),
      8, 2, 1, FLT_ERR_FORMAT, 0);
  // The directory takes 6 + 16 bytes, which leaves 4 of the image, fewer than the 8 of a PNG
  // signature.
  add("13 icon signature cut", Truncated(BuildIcon(8, 2, 1, GrayPalette(2), Bytes(8, 0), Bytes(8, 0)), 26),
      8, 2, 1, FLT_ERR_READ, 0);
  // 22 directory bytes, 48 of header and palette and 8 of colour rows leave 5 mask bytes: one
  // whole row and a quarter of the next.
  add("13 inside the mask", Truncated(BuildIcon(8, 2, 1, GrayPalette(2), Bytes(8, 0), Bytes(8, 0)), 22 + 48 + 8 + 5),
      8, 2, 1, FLT_ERR_READ, 1);
  return c;
}

TEST(LoadBadInputs, EveryClassEndsWithACodeAndNothingAlive) {
  for (const BadCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    Load load(c.File, c.Width, c.Height, c.Bits, 4);
    EXPECT_EQ(load.Run(), c.Want);
    EXPECT_EQ(load.Delivered().size(), c.Rows);
    // Must precede the check below, which would otherwise count what the load still holds.
    load.Release();
    EXPECT_TRUE(NothingAlive());
  }
}

// The run fills x 0 and 1 of row 0, the delta 1, 2 moves to x 3 of row 2 for the single 8, and the
// end code leaves row 3 untouched.
TEST(LoadBadInputs, UnfilledRlePixelsAreZero) {
  // Rows skipped by a delta and everything after an early end are index 0.
  Load load(Rle8(4, 4, {2, 9, 0, 2, 1, 2, 1, 8, 0, 1}), 4, 4, 8, 4);
  ASSERT_EQ(load.Run(), FLT_SUCCESS);
  ASSERT_EQ(load.Delivered().size(), 4u);
  EXPECT_EQ(load.Delivered()[0].Bytes, (Bytes{9, 9, 0, 0}));
  EXPECT_EQ(load.Delivered()[1].Bytes, Bytes(4, 0));
  EXPECT_EQ(load.Delivered()[2].Bytes, (Bytes{0, 0, 0, 8}));
  EXPECT_EQ(load.Delivered()[3].Bytes, Bytes(4, 0));
}

}  // namespace
