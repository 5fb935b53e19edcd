// Headerless data: the host describes it; the filter reads it from an offset.
#include <gtest/gtest.h>

#include "LoadFixtures.h"
#include "common/Load.h"
#include "core/CallbackTable.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs headerless pixel data through the load entry and compares the delivered rows, the
// descriptor and the result code with values worked out by hand. With no header to read, format,
// size, depth, offset, palette and masks come from the fields a test sets, so they must be set
// before Run; rows and descriptor are read after it. Release has to come before a leak check made
// while the load is still in scope. The last test also depends on the process-wide callback table
// and puts it back.
struct RawLoad : Load {
  RawLoad(const Bytes& bytes, int32_t format, int32_t width, int32_t height, int32_t bits,
          uint32_t rowBytes)
      : Load(bytes, width, height, bits, rowBytes) {
    Setup->Info.Format = format;
    Setup->Image.ViewPerspective = VIEW_TOP_LEFT;
    // An arbitrary marker: a load that wrote this field would replace the 7, which the offset test
    // looks for afterwards.
    Setup->Image.Order = 7;
  }
};

// Bytes count up from start and wrap at 256, so a row read from the wrong place shows up as
// shifted values; Sequence(4) is 01 02 03 04.
Bytes Sequence(size_t count, uint8_t start = 1) {
  Bytes b(count);
  for (size_t i = 0; i < count; ++i) b[i] = static_cast<uint8_t>(start + i);
  return b;
}

TEST(RawLoad, UncompressedRowsFromTheOffsetTheHostNames) {
  // 24 bits, 10 x 2: rows of 32 bytes.
  Bytes data = Sequence(64);
  // The offset counts only when UseOffset is set. In the second case 100 lies beyond the 64-byte
  // file, so a load that honoured it could not deliver these rows.
  struct Case {
    int32_t UseOffset, Offset;
    size_t Skip;
  } cases[] = {{0, 0, 0}, {0, 100, 0}, {1, 0, 0}, {1, 7, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Offset);
    // The prefix A0 to A6 shares no value with the pixels 01 to 40 hex, so a skip that is one byte
    // short is visible in the first row.
    Bytes file = Sequence(7, 0xA0);
    file.insert(file.end(), data.begin(), data.end());
    if (c.Skip == 0) file = data;
    RawLoad load(file, FMT_RAW, 10, 2, 24, 32);
    load.Request().UseRawOffset = c.UseOffset;
    load.Request().RawOffset = c.Offset;
    ASSERT_EQ(load.Run(), FLT_SUCCESS);
    ASSERT_EQ(load.Delivered().size(), 2u);
    EXPECT_EQ(load.Delivered()[0].Bytes, Bytes(data.begin(), data.begin() + 32));
    EXPECT_EQ(load.Delivered()[1].Bytes, Bytes(data.begin() + 32, data.end()));
    EXPECT_EQ(load.Delivered()[0].Flags, PLAIN_ROW | LINE_FIRST_ROW);
    // Nothing of the descriptor but the palette is written.
    EXPECT_EQ(load.Image().ViewPerspective, VIEW_TOP_LEFT);
    EXPECT_EQ(load.Image().Order, 7);
    load.Release();
    EXPECT_TRUE(NothingAlive());
  }
}

TEST(RawLoad, FormatCodeAndDepthPickTheDecoder) {
  // RLE8 codes 02 12 00 01 decode as 12 12; as RLE4 as 11 22 ... nibbles 1,2.
  Bytes codes = {0x02, 0x12, 0x00, 0x01};
  // At 8 bits all three compressed formats read 02 12 as two bytes of 12, and 00 01 ends the
  // bitmap with the rest zero. At 4 bits the same pair is two nibbles, 1 and 2, packed into one
  // byte. Plain FMT_RAW hands the codes on as pixels, with the extra flag 0x20. The single row is
  // both first and last.
  struct Case {
    int32_t Format, Bits;
    Bytes Want;
    uint32_t Flags;
  } cases[] = {{FMT_RAW_RLE8, 8, {0x12, 0x12, 0, 0}, 0x0F},
               {FMT_RAW_RLE4, 8, {0x12, 0x12, 0, 0}, 0x0F},
               {FMT_RAW_BITFIELDS, 8, {0x12, 0x12, 0, 0}, 0x0F},
               {FMT_RAW_RLE4, 4, {0x12, 0, 0, 0}, 0x0F},
               {FMT_RAW, 8, {0x02, 0x12, 0x00, 0x01}, 0x2F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Format << "/" << c.Bits);
    RawLoad load(codes, c.Format, 4, 1, c.Bits, 4);
    load.Image().ColorCount = 0;
    ASSERT_EQ(load.Run(), FLT_SUCCESS);
    EXPECT_EQ(load.Delivered()[0].Bytes, c.Want);
    EXPECT_EQ(load.Delivered()[0].Flags, c.Flags);
  }
}

TEST(RawLoad, PaletteGivenOrTheCoresDefault) {
  RawLoad given(Bytes(4, 0), FMT_RAW, 4, 1, 8, 4);
  given.Request().RawFlags = RAW_PALETTE_GIVEN;
  // 256 entries of four bytes; the product wraps at 256.
  for (int i = 0; i < 1024; ++i) given.Request().RawPalette[i] = static_cast<uint8_t>(i * 7);
  given.Image().ColorCount = 300;  // at most 256
  ASSERT_EQ(given.Run(), FLT_SUCCESS);
  ASSERT_EQ(given.Image().ColorCount, 256);
  EXPECT_EQ(Bytes(given.Image().Palette, given.Image().Palette + 1024),
            Bytes(given.Request().RawPalette, given.Request().RawPalette + 1024));

  RawLoad byDefault(Bytes(4, 0), FMT_RAW, 4, 1, 8, 4);
  byDefault.Image().ColorCount = 16;
  ASSERT_EQ(byDefault.Run(), FLT_SUCCESS);
  uint8_t want[1024] = {};
  CoreDefaultPalette(want, 8);
  ASSERT_EQ(byDefault.Image().ColorCount, 16);
  // 16 colours of four bytes make the 64 bytes compared. The expected values come from the core,
  // so no particular colours are pinned here.
  EXPECT_EQ(Bytes(byDefault.Image().Palette, byDefault.Image().Palette + 64), Bytes(want, want + 64));
}

TEST(RawLoad, MasksGivenConvertSixteenBitsOnly) {
  Bytes pixels = ByteWriter().U16(0xFFFF).U16(0xF800).Bytes;
  // Under the masks 5-6-5, FFFF becomes 7FFF as green drops from six bits to five, and F800, full
  // red, becomes 7C00.
  struct Case {
    uint32_t Flags;
    int32_t Bits;
    uint16_t Want0, Want1;
  } cases[] = {{RAW_MASKS_GIVEN, 16, 0x7FFF, 0x7C00}, {0, 16, 0xFFFF, 0xF800}};
  for (const Case& c : cases) {
    RawLoad load(pixels, FMT_RAW_BITFIELDS, 2, 1, c.Bits, 4);
    load.Request().RawFlags = c.Flags;
    // Set in both cases, so the second shows that the flag decides and not the presence of masks.
    load.Request().BitfieldMasks[0] = 0xF800;
    load.Request().BitfieldMasks[1] = 0x7E0;
    load.Request().BitfieldMasks[2] = 0x1F;
    ASSERT_EQ(load.Run(), FLT_SUCCESS);
    const Bytes& row = load.Delivered()[0].Bytes;
    EXPECT_EQ(row[0] | (row[1] << 8), c.Want0);
    EXPECT_EQ(row[2] | (row[3] << 8), c.Want1);
  }
  // 32 bits are delivered as stored whatever the masks.
  RawLoad deep(Sequence(4), FMT_RAW_BITFIELDS, 1, 1, 32, 4);
  deep.Request().RawFlags = RAW_MASKS_GIVEN;
  ASSERT_EQ(deep.Run(), FLT_SUCCESS);
  EXPECT_EQ(deep.Delivered()[0].Bytes, Sequence(4));
}

TEST(RawLoad, TwoBitRowsAndRefusals) {
  // 2 bits, 17 pixels: 5 bytes, padded to 8.
  Bytes data = Sequence(16);
  RawLoad twoBit(data, FMT_RAW, 17, 2, 2, 8);
  ASSERT_EQ(twoBit.Run(), FLT_SUCCESS);
  ASSERT_EQ(twoBit.Delivered().size(), 2u);
  EXPECT_EQ(twoBit.Delivered()[1].Bytes, Bytes(data.begin() + 8, data.end()));
  // The leak checks in the loop below would otherwise count what this load still holds.
  twoBit.Release();

  // INT32_MIN has no positive counterpart, and INT32_MAX pixels at 32 bits need more row bytes
  // than 32 bits can count. The last case is a valid request that needs 12 bytes from a 4-byte
  // file, hence a read error.
  struct Case {
    int32_t Width, Height, Bits, UseOffset, Offset, BufferSize;
    int32_t Want;
  } cases[] = {{0, 1, 8, 0, 0, 64, FLT_ERR_INVALID_PARAMETER},
               {-4, 1, 8, 0, 0, 64, FLT_ERR_INVALID_PARAMETER},
               {4, 0, 8, 0, 0, 64, FLT_ERR_INVALID_PARAMETER},
               {4, INT32_MIN, 8, 0, 0, 64, FLT_ERR_INVALID_PARAMETER},
               {4, 1, 8, 1, -1, 64, FLT_ERR_INVALID_PARAMETER},
               {4, 1, 8, 0, 0, 0, FLT_ERR_INVALID_PARAMETER},
               {4, 1, 8, 0, 0, -5, FLT_ERR_INVALID_PARAMETER},
               {4, 1, 3, 0, 0, 64, FLT_ERR_BITS_PER_PIXEL},
               {4, 1, 48, 0, 0, 64, FLT_ERR_BITS_PER_PIXEL},
               {INT32_MAX, 1, 32, 0, 0, 64, FLT_ERR_INVALID_PARAMETER},
               {4, 3, 8, 0, 0, 64, FLT_ERR_READ}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height << "x" << c.Bits);
    RawLoad load(Sequence(4), FMT_RAW, c.Width, c.Height, c.Bits, 0);
    load.Request().UseRawOffset = c.UseOffset;
    load.Request().RawOffset = c.Offset;
    load.Request().ReadBufferSize = c.BufferSize;
    EXPECT_EQ(load.Run(), c.Want);
    load.Release();
    EXPECT_TRUE(NothingAlive());
  }
}

TEST(RawLoad, NeverRefillsTheCallbackTable) {
  RefillCallbackTable();
  ApplyMaskCallbackFn before = TableApplyMaskCallback();
  ASSERT_NE(before, nullptr);
  // Changes the core's callback after the table was filled. A refill during the load would pick up
  // this null, and the comparison with the earlier pointer would fail.
  ImgSetApplyMaskCallback(nullptr);
  RawLoad load(Sequence(4), FMT_RAW, 4, 1, 8, 4);
  EXPECT_EQ(load.Run(), FLT_SUCCESS);
  EXPECT_EQ(TableApplyMaskCallback(), before);
  // Restore first, then refill, so that later tests in the process find the default callback in
  // the table.
  ImgRestoreDefaultCallbacks();
  RefillCallbackTable();
}

}  // namespace
