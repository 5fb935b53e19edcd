// The info header record: which fields each stored size reaches, the masks
// inside the longer Windows headers, a caller holding fewer bytes than the
// header has, and the icon image's halved height.
#include <gtest/gtest.h>

#include "support/Bytes.h"
#include "common/InfoHeader.h"
#include "common/Layouts.h"

namespace {

// A header of `size` bytes whose fields hold distinct values, so a field
// taken from the wrong place shows.
std::vector<uint8_t> Header(uint32_t size) {
  ByteWriter w;
  // The fields sit at fixed offsets: size 0, width 4, height 8, planes 12, bit count 14,
  // compression 16, image size 20, resolutions 24 and 28, colours used 32, colours important 36,
  // masks 40, 44, 48 and 52. That is 56 bytes in all.
  w.U32(size).I32(-70).I32(90).U16(1).U16(16).U32(BI_BITFIELDS).U32(5000).I32(3780).I32(2835)
      .U32(7).U32(3).U32(0x7C00).U32(0x3E0).U32(0x1F).U32(0x8000);
  // A size may fall on either side of 56, so the first step cuts a short header and the second
  // pads a long one. The 0xAA filler shows up if a field is read from beyond the masks.
  w.Bytes.resize(size < w.Size() ? size : w.Size());
  w.Bytes.resize(size, 0xAA);
  return w.Bytes;
}

struct SizeCase {
  const char* Name;
  uint32_t Size;
  InfoHeaderParse Result;
  InfoHeaderLayout Layout;
  int32_t Bits;
  uint32_t Compression;
  bool Resolution, WhenNonZero;
  uint32_t ColorsUsed;
  bool Masks;
  uint32_t Alpha;
};

class InfoHeaderSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(InfoHeaderSizeTest, TakesTheFieldsTheSizeReaches) {
  const SizeCase& c = GetParam();
  std::vector<uint8_t> bytes = Header(c.Size);
  // The size field takes four bytes, so Header(0) is filled up to four zeros, which read back as a
  // declared size of 0.
  bytes.resize(bytes.size() < 4 ? 4 : bytes.size(), 0);
  InfoHeader h;
  ASSERT_EQ(ParseInfoHeader(bytes.data(), static_cast<uint32_t>(bytes.size()), &h), c.Result);
  EXPECT_EQ(h.Size, c.Size);
  // A refused header still reports its declared size; its other fields are not examined.
  if (c.Result == InfoHeaderParse::TooSmall) return;
  EXPECT_EQ(h.Layout, c.Layout);
  EXPECT_EQ(h.Width, -70);
  EXPECT_EQ(h.Height, 90);
  EXPECT_EQ(h.BitsPerPixel, c.Bits);
  EXPECT_EQ(h.Compression, c.Compression);
  EXPECT_EQ(h.HasResolution, c.Resolution);
  EXPECT_EQ(h.ResolutionWhenNonZero, c.WhenNonZero);
  EXPECT_EQ(h.XPelsPerMeter, c.Resolution ? 3780 : 0);
  EXPECT_EQ(h.YPelsPerMeter, c.Resolution ? 2835 : 0);
  EXPECT_EQ(h.ColorsUsed, c.ColorsUsed);
  EXPECT_EQ(h.MasksInHeader, c.Masks);
  EXPECT_EQ(h.Masks[MASK_RED], c.Masks ? 0x7C00u : 0u);
  EXPECT_EQ(h.Masks[MASK_BLUE], c.Masks ? 0x1Fu : 0u);
  EXPECT_EQ(h.Masks[MASK_ALPHA], c.Alpha);
}

using P = InfoHeaderParse;
using L = InfoHeaderLayout;
// The sizes sit around the points where fields end: bit count 16, compression 20, second
// resolution 32, colours used 36, blue mask 52, alpha 56. At 31 both resolutions stay 0 although
// the first is whole. Size 64 reaches the mask offsets yet reports no masks.
INSTANTIATE_TEST_SUITE_P(
    Sizes, InfoHeaderSizeTest,
    ::testing::Values(
        SizeCase{"Size0", 0, P::TooSmall, L::Windows, 0, 0, false, false, 0, false, 0},
        SizeCase{"Size11", 11, P::TooSmall, L::Windows, 0, 0, false, false, 0, false, 0},
        SizeCase{"Size13", 13, P::NoBitCount, L::Extended, 0, 0, false, false, 0, false, 0},
        SizeCase{"Size15", 15, P::NoBitCount, L::Extended, 0, 0, false, false, 0, false, 0},
        SizeCase{"Size16", 16, P::Parsed, L::Extended, 16, 0, false, false, 0, false, 0},
        SizeCase{"Size20", 20, P::Parsed, L::Extended, 16, 3, false, false, 0, false, 0},
        SizeCase{"Size31", 31, P::Parsed, L::Extended, 16, 3, false, false, 0, false, 0},
        SizeCase{"Size32", 32, P::Parsed, L::Extended, 16, 3, true, false, 0, false, 0},
        SizeCase{"Size36", 36, P::Parsed, L::Extended, 16, 3, true, false, 7, false, 0},
        SizeCase{"Size40", 40, P::Parsed, L::Windows, 16, 3, true, true, 7, false, 0},
        SizeCase{"Size52", 52, P::Parsed, L::Extended, 16, 3, true, false, 7, true, 0},
        SizeCase{"Size56", 56, P::Parsed, L::Extended, 16, 3, true, false, 7, true, 0x8000},
        SizeCase{"Size64", 64, P::Parsed, L::Extended, 16, 3, true, false, 7, false, 0},
        SizeCase{"Size108", 108, P::Parsed, L::Extended, 16, 3, true, false, 7, true, 0x8000},
        SizeCase{"Size124", 124, P::Parsed, L::Extended, 16, 3, true, false, 7, true, 0x8000}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(InfoHeaderTest, CoreHeaderHasSixteenBitDimensions) {
  ByteWriter w;
  w.U32(12).U16(0xFFFE).U16(300).U16(1).U16(4);
  InfoHeader h;
  ASSERT_EQ(ParseInfoHeader(w.Bytes.data(), 12, &h), InfoHeaderParse::Parsed);
  EXPECT_EQ(h.Layout, InfoHeaderLayout::Core);
  // Read as a signed word, 0xFFFE would come out as -2.
  EXPECT_EQ(h.Width, 0xFFFE);
  EXPECT_EQ(h.Height, 300);
  EXPECT_EQ(h.BitsPerPixel, 4);
  EXPECT_EQ(h.Compression, static_cast<uint32_t>(BI_RGB));
  EXPECT_FALSE(h.HasResolution);
}

// A caller holding only part of the header gets the layout and nothing it
// does not hold; the rest stays 0 instead of coming from past the bytes.
TEST(InfoHeaderTest, FieldsPastTheHeldBytesStayZero) {
  std::vector<uint8_t> bytes = Header(108);
  InfoHeader h;
  // The declared 108 settles layout and result, so twelve held bytes still parse with bit count 0,
  // whereas a declared size of 13 gives NoBitCount.
  ASSERT_EQ(ParseInfoHeader(bytes.data(), 12, &h), InfoHeaderParse::Parsed);
  EXPECT_EQ(h.Layout, InfoHeaderLayout::Extended);
  EXPECT_EQ(h.Size, 108u);
  EXPECT_EQ(h.BitsPerPixel, 0);
  EXPECT_FALSE(h.HasResolution);
  // These 36 bytes end right after the colours used at 32, before the red mask at 40.
  ASSERT_EQ(ParseInfoHeader(bytes.data(), 36, &h), InfoHeaderParse::Parsed);
  EXPECT_EQ(h.ColorsUsed, 7u);
  EXPECT_EQ(h.Masks[MASK_RED], 0u);
  EXPECT_EQ(ParseInfoHeader(bytes.data(), 3, &h), InfoHeaderParse::TooSmall);
}

TEST(InfoHeaderTest, IconImageHeightCountsWithoutTheMask) {
  // Halving cuts toward zero, so 65 gives 32 and 1 gives 0. A negative height keeps its sign, and
  // INT32_MIN halves without overflow.
  struct Case {
    int32_t Field, Height;
  } cases[] = {{64, 32}, {65, 32}, {-64, -32}, {1, 0}, {INT32_MIN, INT32_MIN / 2}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = Header(40);
    ByteWriter patch;
    patch.Bytes = bytes;
    patch.PatchU32(8, static_cast<uint32_t>(c.Field));
    InfoHeader h;
    ASSERT_EQ(ParseIconImageHeader(patch.Bytes.data(), 40, &h), InfoHeaderParse::Parsed);
    EXPECT_EQ(h.Height, c.Height) << c.Field;
    // The stored value stays available beside the halved one.
    EXPECT_EQ(h.HeightField, c.Field);
  }
}

TEST(InfoHeaderTest, IconImageHeaderIsFortyBytes) {
  for (uint32_t size : {0u, 12u, 13u, 39u, 41u, 108u, 124u}) {
    std::vector<uint8_t> bytes = Header(size);
    // Each header is brought to 40 held bytes, 12 padded and 108 cut, so the declared size alone
    // causes the refusal.
    bytes.resize(40, 0);
    InfoHeader h;
    EXPECT_EQ(ParseIconImageHeader(bytes.data(), 40, &h), InfoHeaderParse::NotIconHeader) << size;
  }
}

}  // namespace
