// The RLE8 and RLE4 row encoders: exact output for the cases that matter,
// decode-back over varied rows, the size bound the save driver relies on,
// and short writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/SaveHost.h"
#include "support/TestHost.h"
#include "common/Load.h"
#include "common/Save.h"

namespace {

using Encoder = int32_t (*)(CoreStream, const uint8_t*, int32_t);

struct Encoded {
  int32_t Result;
  std::vector<uint8_t> Bytes;
  int64_t Writes;
};

Encoded EncodeCount(Encoder encoder, const std::vector<uint8_t>& row, int32_t count) {
  imgcore::File file = AbsentMemoryFile();
  CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_CREATE, 128);
  EXPECT_NE(stream, -1);
  int64_t before = ImgCallCount(IMG_OP_WRITE);
  Encoded out;
  out.Result = encoder(stream, row.data(), count);
  out.Writes = ImgCallCount(IMG_OP_WRITE) - before;
  CoreCloseStream(stream);
  out.Bytes = file.Bytes();
  return out;
}

Encoded Encode(Encoder encoder, const std::vector<uint8_t>& row) {
  return EncodeCount(encoder, row, static_cast<int32_t>(row.size()));
}

// The save's RLE4 encoder on whole bytes: every byte two pixels.
int32_t EncodeRle4Bytes(CoreStream stream, const uint8_t* row, int32_t byteCount) {
  return EncodeRowRle4Pixels(stream, row, byteCount > 0 ? 2 * byteCount : byteCount);
}

std::vector<uint8_t> Repeat(size_t count, uint8_t value) { return std::vector<uint8_t>(count, value); }

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// 255 bytes in which no four equal bytes follow each other.
std::vector<uint8_t> NoFourEqual(size_t count) {
  std::vector<uint8_t> row;
  for (size_t i = 0; i < count; ++i) row.push_back(static_cast<uint8_t>((i / 3) % 251));
  return row;
}

struct EncodeCase {
  const char* Name;
  bool Rle4;
  std::vector<uint8_t> Row;
  std::vector<uint8_t> Expected;
};

std::vector<EncodeCase> Cases() {
  std::vector<uint8_t> literal254 = NoFourEqual(255);
  std::vector<uint8_t> expected255 = {0x00, 0xFE};
  expected255.insert(expected255.end(), literal254.begin(), literal254.begin() + 254);
  expected255.insert(expected255.end(), {0x01, literal254[254], 0x00, 0x00});
  return {
      {"Rle8RunThenOddLiteral", false, {5, 5, 5, 5, 5, 1, 2, 3},
       {0x05, 0x05, 0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00}},
      {"Rle8LeftoversThenRun", false, {1, 2, 7, 7, 7, 7},
       {0x01, 0x01, 0x01, 0x02, 0x04, 0x07, 0x00, 0x00}},
      {"Rle8ThreeEqualStayLiteral", false, {9, 9, 9}, {0x00, 0x03, 9, 9, 9, 0x00, 0x00, 0x00}},
      {"Rle8ShortRunInsideLiteral", false, {1, 2, 3, 3, 3, 4},
       {0x00, 0x06, 1, 2, 3, 3, 3, 4, 0x00, 0x00}},
      {"Rle8LongRunSplits", false, Repeat(300, 7), {0xFF, 0x07, 0x2D, 0x07, 0x00, 0x00}},
      {"Rle8LongLiteralSplits", false, literal254, expected255},
      {"Rle8Empty", false, {}, {0x00, 0x00}},
      {"Rle4Empty", true, {}, {0x00, 0x00}},
      {"Rle4RunThenLeftover", true, {0x12, 0x12, 0x34}, {0x04, 0x12, 0x02, 0x34, 0x00, 0x00}},
      {"Rle4SingleByte", true, {0xAB}, {0x02, 0xAB, 0x00, 0x00}},
      {"Rle4OddLiteral", true, {0x12, 0x34, 0x56},
       {0x00, 0x06, 0x12, 0x34, 0x56, 0x00, 0x00, 0x00}},
      {"Rle4EvenLiteral", true, {0x12, 0x34}, {0x00, 0x04, 0x12, 0x34, 0x00, 0x00}},
      {"Rle4LongRunSplits", true, Repeat(200, 0x11), {0xFE, 0x11, 0x92, 0x11, 0x00, 0x00}},
      {"Rle4LiteralBeforeRun", true, Join({{1, 2, 3}, Repeat(3, 9)}),
       {0x00, 0x06, 1, 2, 3, 0x00, 0x06, 0x09, 0x00, 0x00}},
  };
}

class RleEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(RleEncodeTest, WritesExactCodes) {
  const EncodeCase& c = GetParam();
  Encoded out = Encode(c.Rle4 ? EncodeRle4Bytes : EncodeRowRle8, c.Row);
  EXPECT_EQ(out.Result, FLT_SUCCESS);
  EXPECT_EQ(out.Bytes, c.Expected);
  EXPECT_TRUE(NothingAlive());
}

// A short write of any unit fails with -5, with no write after it.
TEST_P(RleEncodeTest, ShortWriteOfEachUnitFails) {
  const EncodeCase& c = GetParam();
  Encoder encoder = c.Rle4 ? EncodeRle4Bytes : EncodeRowRle8;
  ImgResetCounts();
  const int64_t writes = Encode(encoder, c.Row).Writes;
  for (int64_t nth = 1; nth <= writes; ++nth) {
    ImgSetFault(IMG_OP_WRITE, nth, 1);
    Encoded out = Encode(encoder, c.Row);
    EXPECT_TRUE(ImgFaultFired());
    ImgClearFault();
    EXPECT_EQ(out.Result, FLT_ERR_WRITE) << "write " << nth;
  }
  EXPECT_TRUE(NothingAlive());
}

INSTANTIATE_TEST_SUITE_P(Examples, RleEncodeTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(RleEncodeTest, NegativeCountIsAnEmptyRow) {
  std::vector<uint8_t> row = {1, 2, 3};
  EXPECT_EQ(EncodeCount(EncodeRowRle8, row, 0).Bytes, (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(EncodeCount(EncodeRowRle8, row, -5).Bytes, (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(EncodeCount(EncodeRle4Bytes, row, INT32_MIN).Bytes, (std::vector<uint8_t>{0, 0}));
}

// An independent reader of one encoded row: expands it back to bytes and
// checks the shape the writers promise (no deltas, literal pieces of at
// least 3 pixels, 16-bit alignment, one end of line at the very end).
::testing::AssertionResult DecodeRow(const std::vector<uint8_t>& codes, bool rle4,
                                     std::vector<uint8_t>* out) {
  std::vector<uint8_t> pixels;
  size_t i = 0;
  while (true) {
    if (i + 2 > codes.size()) return ::testing::AssertionFailure() << "no end of line";
    const uint8_t first = codes[i], second = codes[i + 1];
    i += 2;
    if (first != 0) {
      for (uint32_t k = 0; k < first; ++k)
        pixels.push_back(rle4 ? ((k % 2 == 0) ? second >> 4 : second & 0x0F) : second);
      continue;
    }
    if (second == 0) break;
    if (second < 3) return ::testing::AssertionFailure() << "escape " << int{second} << " at " << i - 2;
    const size_t bytes = rle4 ? (second + 1u) / 2 : second;
    if (i + bytes > codes.size()) return ::testing::AssertionFailure() << "literal cut short";
    for (uint32_t k = 0; k < second; ++k)
      pixels.push_back(rle4 ? ((k % 2 == 0) ? codes[i + k / 2] >> 4 : codes[i + k / 2] & 0x0F)
                            : codes[i + k]);
    i += bytes + (bytes % 2);
  }
  if (i != codes.size()) return ::testing::AssertionFailure() << "bytes after the end of line";
  out->clear();
  if (!rle4) {
    *out = pixels;
  } else {
    // An odd width: the last byte's low nibble is padding, read as 0.
    if (pixels.size() % 2 != 0) pixels.push_back(0);
    for (size_t k = 0; k < pixels.size(); k += 2)
      out->push_back(static_cast<uint8_t>((pixels[k] << 4) | pixels[k + 1]));
  }
  return ::testing::AssertionSuccess();
}

// The same row read back by the filter's own decoder, through a small read
// buffer so that codes cross refills.
std::vector<uint8_t> DecodeWithFilter(const std::vector<uint8_t>& codes, bool rle4,
                                      uint32_t rowLength) {
  imgcore::File file = MemoryFile(codes);
  CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_READ, 256);
  EXPECT_NE(stream, -1);
  uint8_t area[7];
  ReadBuffer buffer;
  StartReadBuffer(&buffer, area, sizeof(area));
  RleState state{};
  std::vector<uint8_t> row(std::max<uint32_t>(rowLength, 1), 0xCD);
  if (rle4)
    DecodeRowRle4(row.data(), stream, rowLength, &buffer, &state);
  else
    DecodeRowRle8(row.data(), stream, rowLength, &buffer, &state);
  EXPECT_EQ(ConsumedBytes(&buffer), codes.size()) << "the decoder read past the end of line";
  CoreCloseStream(stream);
  row.resize(rowLength);
  return row;
}

// Rows of every length up to 700, mixing runs of every length with noise.
std::vector<uint8_t> VariedRow(size_t length, uint32_t seed) {
  std::vector<uint8_t> row;
  uint32_t state = seed * 2654435761u + 1;
  while (row.size() < length) {
    state = state * 1103515245u + 12345u;
    const size_t run = 1 + (state >> 24) % ((state >> 8) % 4 == 0 ? 300 : 5);
    const uint8_t value = static_cast<uint8_t>(state >> 13) & ((seed % 3 == 0) ? 0x03 : 0xFF);
    for (size_t k = 0; k < run && row.size() < length; ++k) row.push_back(value);
  }
  return row;
}

TEST(RleEncodeTest, DecodesBackAndStaysWithinTheSizeBound) {
  for (bool rle4 : {false, true}) {
    for (size_t length = 0; length <= 700; length += (length < 40 ? 1 : 17)) {
      for (uint32_t seed = 0; seed < 6; ++seed) {
        std::vector<uint8_t> row = VariedRow(length, seed + static_cast<uint32_t>(length) * 7);
        Encoded out = Encode(rle4 ? EncodeRle4Bytes : EncodeRowRle8, row);
        ASSERT_EQ(out.Result, FLT_SUCCESS);
        std::vector<uint8_t> decoded;
        ASSERT_TRUE(DecodeRow(out.Bytes, rle4, &decoded)) << "length " << length;
        ASSERT_EQ(decoded, row) << (rle4 ? "RLE4" : "RLE8") << " length " << length;
        ASSERT_EQ(DecodeWithFilter(out.Bytes, rle4, static_cast<uint32_t>(length)), row)
            << (rle4 ? "RLE4" : "RLE8") << " length " << length;
        // The save driver sizes its refusal on at most 2 bytes a byte plus the end of line.
        ASSERT_LE(out.Bytes.size(), 2 * length + 2);
      }
    }
  }
  // Odd RLE4 widths: the same rows one pixel short, the padding nibble 0.
  for (size_t length = 1; length <= 700; length += (length < 40 ? 1 : 17)) {
    for (uint32_t seed = 0; seed < 6; ++seed) {
      std::vector<uint8_t> row = VariedRow(length, seed + static_cast<uint32_t>(length) * 7);
      row.back() &= 0xF0;
      imgcore::File file = AbsentMemoryFile();
      CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_CREATE, 128);
      ASSERT_NE(stream, -1);
      const int32_t width = static_cast<int32_t>(2 * length - 1);
      ASSERT_EQ(EncodeRowRle4Pixels(stream, row.data(), width), FLT_SUCCESS);
      CoreCloseStream(stream);
      std::vector<uint8_t> decoded;
      ASSERT_TRUE(DecodeRow(file.Bytes(), true, &decoded)) << "width " << width;
      ASSERT_EQ(decoded, row) << "RLE4 width " << width;
      ASSERT_LE(file.Bytes().size(), 2 * length + 2);
    }
  }
}

// Rows with no two equal neighbours are one long absolute piece in RLE4
// (a byte is two pixels): pieces of 128 pixels and more, split where the
// count byte ends, must come back exactly, at even and odd widths.
TEST(RleEncodeTest, LongRle4LiteralsDecodeBack) {
  for (size_t length : {63u, 64u, 65u, 127u, 128u, 129u, 200u, 254u, 255u, 256u, 381u, 600u}) {
    std::vector<uint8_t> row;
    for (size_t i = 0; i < length; ++i) row.push_back(static_cast<uint8_t>(i * 37 + 11));
    for (bool odd : {false, true}) {
      std::vector<uint8_t> want = row;
      if (odd) want.back() &= 0xF0;
      const int32_t width = static_cast<int32_t>(2 * length - (odd ? 1 : 0));
      imgcore::File file = AbsentMemoryFile();
      CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_CREATE, 128);
      ASSERT_NE(stream, -1);
      ASSERT_EQ(EncodeRowRle4Pixels(stream, want.data(), width), FLT_SUCCESS);
      CoreCloseStream(stream);
      std::vector<uint8_t> decoded;
      ASSERT_TRUE(DecodeRow(file.Bytes(), true, &decoded)) << "width " << width;
      EXPECT_EQ(decoded, want) << "width " << width;
      EXPECT_EQ(DecodeWithFilter(file.Bytes(), true, static_cast<uint32_t>(length)), want)
          << "width " << width;
    }
  }
}

TEST(RleEncodeTest, WorstCaseRowsReachTheBound) {
  // Pairs of bytes never make an RLE8 run and leave 2-byte leftovers.
  EXPECT_EQ(Encode(EncodeRowRle8, {1, 2}).Bytes.size(), 2u * 2 + 2);
  EXPECT_EQ(Encode(EncodeRle4Bytes, {0x12}).Bytes.size(), 2u * 1 + 2);
}

}  // namespace

// An odd RLE4 width: the last byte's low nibble is padding, and the piece that
// ends the row counts only the real pixels, so no reader carries the padding
// nibble into the next row.
TEST(RleEncodeTest, OddRle4WidthCountsExactlyTheWidth) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Row;
    int32_t Width;
    std::vector<uint8_t> Want;
  };
  const Case cases[] = {
      {"OnePixel", {0xA0}, 1, {0x01, 0xA0, 0x00, 0x00}},
      {"TwoPixels", {0xAB}, 2, {0x02, 0xAB, 0x00, 0x00}},
      {"LiteralEndsTheRow", {0x12, 0x30}, 3, {0x00, 0x03, 0x12, 0x30, 0x00, 0x00}},
      {"OddLiteralKeepsItsPad", {0x12, 0x34, 0x50}, 5, {0x00, 0x05, 0x12, 0x34, 0x50, 0x00, 0x00, 0x00}},
      {"RunThenLeftover", {0x11, 0x11, 0x10}, 5, {0x04, 0x11, 0x01, 0x10, 0x00, 0x00}},
      {"RunEndsTheRow", {0x12, 0x34, 0x77, 0x77}, 7, {0x00, 0x04, 0x12, 0x34, 0x03, 0x77, 0x00, 0x00}},
      {"EvenWidthUnchanged", {0x12, 0x34}, 4, {0x00, 0x04, 0x12, 0x34, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    imgcore::File file = AbsentMemoryFile();
    CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_CREATE, 128);
    ASSERT_NE(stream, -1);
    EXPECT_EQ(EncodeRowRle4Pixels(stream, c.Row.data(), c.Width), FLT_SUCCESS) << c.Name;
    CoreCloseStream(stream);
    EXPECT_EQ(file.Bytes(), c.Want) << c.Name;
  }
}
