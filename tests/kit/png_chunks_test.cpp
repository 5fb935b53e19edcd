// The chunk check bmptool makes before it copies an icon's PNG page out:
// sound PNGs (which libspng decodes) pass, and every cut, every changed
// byte and each structural fault a decoder stops at is refused, without a
// read past the bytes given (the buffers are exactly their size, for ASan).
#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "kit/PngChunks.h"

namespace {

using namespace bmpkit;

using Bytes = std::vector<uint8_t>;

void PutBigEndian(Bytes* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

struct Chunk {
  std::string Type;
  Bytes Body;
};

Bytes Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType) {
  Bytes body;
  PutBigEndian(&body, width);
  PutBigEndian(&body, height);
  body.insert(body.end(), {depth, colorType, 0, 0, 0});
  return body;
}

// width x height rows of filter 0 and the given bytes per row, deflated.
Bytes ImageData(uint32_t rowBytes, uint32_t height) {
  Bytes raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < rowBytes; ++x) raw.push_back(static_cast<uint8_t>(x * 7 + y));
  }
  uLongf size = compressBound(raw.size());
  Bytes packed(size);
  EXPECT_EQ(compress(packed.data(), &size, raw.data(), raw.size()), Z_OK);
  packed.resize(size);
  return packed;
}

Bytes Png(const std::vector<Chunk>& chunks) {
  Bytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  for (const Chunk& chunk : chunks) {
    PutBigEndian(&out, static_cast<uint32_t>(chunk.Body.size()));
    const size_t typeAt = out.size();
    out.insert(out.end(), chunk.Type.begin(), chunk.Type.end());
    out.insert(out.end(), chunk.Body.begin(), chunk.Body.end());
    PutBigEndian(&out, static_cast<uint32_t>(crc32(0, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt))));
  }
  return out;
}

// 4 x 3 RGBA, the image data in two IDAT chunks.
std::vector<Chunk> Rgba() {
  Bytes data = ImageData(16, 3);
  const size_t half = data.size() / 2;
  return {{"IHDR", Ihdr(4, 3, 8, 6)},
          {"tEXt", {'k', 0, 'v'}},
          {"IDAT", Bytes(data.begin(), data.begin() + half)},
          {"IDAT", Bytes(data.begin() + half, data.end())},
          {"IEND", {}}};
}

// 4 x 3 at 2 bits with a 4-colour palette.
std::vector<Chunk> Indexed() {
  return {{"IHDR", Ihdr(4, 3, 2, 3)}, {"PLTE", Bytes(12, 0x40)}, {"IDAT", ImageData(1, 3)}, {"IEND", {}}};
}

bool SpngDecodes(const Bytes& png) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png.data(), png.size());
  size_t size = 0;
  int rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
  Bytes out(size);
  if (rc == 0) rc = spng_decode_image(ctx, out.data(), out.size(), SPNG_FMT_RGBA8, 0);
  spng_ctx_free(ctx);
  return rc == 0;
}

std::string Fault(const Bytes& png) { return PngChunksFault(png.data(), png.size()); }

TEST(PngChunks, SoundPngsPassAsLibspngDecodesThem) {
  Bytes trailing = Png(Rgba());
  trailing.insert(trailing.end(), {0, 0, 0});  // an icon page padded past IEND
  const Bytes sound[] = {Png(Rgba()), Png(Indexed()), trailing,
                         Png({{"IHDR", Ihdr(4, 3, 8, 2)}, {"PLTE", Bytes(6, 1)}, {"IDAT", ImageData(12, 3)},
                              {"IEND", {}}})};
  for (const Bytes& png : sound) {
    ASSERT_TRUE(SpngDecodes(png));
    EXPECT_EQ(Fault(png), "");
  }
}

TEST(PngChunks, EveryCutAndEveryChangedByteIsRefused) {
  for (const Bytes& png : {Png(Rgba()), Png(Indexed())}) {
    for (size_t size = 0; size < png.size(); ++size) {
      const Bytes cut(png.begin(), png.begin() + size);
      EXPECT_NE(PngChunksFault(cut.data(), cut.size()), "") << "cut to " << size;
    }
    for (size_t at = 0; at < png.size(); ++at) {
      Bytes changed = png;
      changed[at] ^= 0x10;
      EXPECT_NE(Fault(changed), "") << "byte " << at << " changed";
    }
  }
}

TEST(PngChunks, StructuralFaultsAreNamed) {
  auto with = [](std::vector<Chunk> chunks, size_t at, Chunk chunk) {
    chunks.insert(chunks.begin() + at, chunk);
    return chunks;
  };
  auto without = [](std::vector<Chunk> chunks, size_t at) {
    chunks.erase(chunks.begin() + at);
    return chunks;
  };
  Bytes huge = Png(Rgba());
  huge[8 + 25] = 0x80;  // tEXt's length, 2^31 + 3 (its CRC cannot be reached)
  Bytes variant = Png(Rgba());
  variant[6] = 0x0D;
  variant[7] = 0x05;
  const struct {
    Bytes Png;
    const char* Fault;
  } cases[] = {
      {variant, "no PNG signature"},
      {Png(without(Rgba(), 0)), "the first chunk is not IHDR"},
      {Png(with(Rgba(), 2, {"IHDR", Ihdr(4, 3, 8, 6)})), "a second IHDR"},
      {Png({{"IHDR", Ihdr(0, 3, 8, 6)}, {"IEND", {}}}), "IHDR gives a size of 0 x 3"},
      {Png({{"IHDR", Ihdr(4, 0x80000000u, 8, 6)}, {"IEND", {}}}), "IHDR gives a size of 4 x 2147483648"},
      {Png({{"IHDR", Ihdr(4, 3, 4, 2)}, {"IEND", {}}}), "IHDR gives colour type 2 at 4 bits"},
      {Png({{"IHDR", Ihdr(4, 3, 8, 5)}, {"IEND", {}}}), "IHDR gives colour type 5 at 8 bits"},
      {Png({{"IHDR", Bytes(12, 1)}, {"IEND", {}}}), "IHDR is 12 bytes, not 13"},
      {huge, "the tEXt chunk declares 2147483651 bytes"},
      {Png(without(Indexed(), 1)), "an indexed picture without PLTE"},
      {Png(with(Indexed(), 1, {"PLTE", Bytes(15, 0)})), "a PLTE chunk of 15 bytes"},  // 5 > 2^2 colours
      {Png(with(Indexed(), 1, {"PLTE", Bytes(12, 0)})), "a PLTE chunk out of place"},
      {Png({{"IHDR", Ihdr(4, 3, 8, 0)}, {"PLTE", Bytes(3, 0)}, {"IDAT", ImageData(4, 3)}, {"IEND", {}}}),
       "a PLTE chunk out of place"},
      {Png(with(Rgba(), 3, {"tIME", Bytes(7, 0)})), "image data split by another chunk"},
      {Png(with(Rgba(), 2, {"CgBI", {}})), "an unknown critical chunk CgBI"},
      {Png(with(Rgba(), 2, {"a1bc", {}})), "a chunk type that is not four letters"},
      {Png({{"IHDR", Ihdr(4, 3, 8, 6)}, {"IEND", {}}}), "no image data"},
      {Png(with(without(Rgba(), 4), 4, {"IEND", {1}})), "an IEND chunk with data"},
      {Png(without(Rgba(), 4)), "end of stream before IEND"},
      {Png({{"IHDR", Ihdr(16385, 1, 8, 6)}, {"IEND", {}}}), "PNG image too large (16385 x 1)"},
      {Png({{"IHDR", Ihdr(8193, 8192, 8, 0)}, {"IEND", {}}}), "PNG image too large (8193 x 8192)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Fault(c.Png), c.Fault);
}

// The inflate check: sound image data (every colour type's rows, split over
// chunks, interlaced) passes as libspng decodes it; a stream whose chunks
// are whole but whose data is broken, short, long or badly filtered does
// not, so it is never copied out unseen.
Bytes Deflate(const Bytes& raw) {
  uLongf size = compressBound(raw.size());
  Bytes packed(size);
  EXPECT_EQ(compress(packed.data(), &size, raw.data(), raw.size()), Z_OK);
  packed.resize(size);
  return packed;
}

// Rows of rowBytes each led by filter, for each (rows, rowBytes) run.
Bytes Rows(const std::vector<std::pair<uint32_t, uint32_t>>& runs, uint8_t filter = 1) {
  Bytes raw;
  for (const auto& run : runs)
    for (uint32_t y = 0; y < run.first; ++y) {
      raw.push_back(filter);
      for (uint32_t x = 0; x < run.second; ++x) raw.push_back(static_cast<uint8_t>(x * 13 + y * 5));
    }
  return raw;
}

Bytes Interlaced(uint32_t width, uint32_t height, const Bytes& data) {
  Bytes ihdr = Ihdr(width, height, 8, 2);
  ihdr[12] = 1;
  return Png({{"IHDR", ihdr}, {"IDAT", data}, {"IEND", {}}});
}

// The passes of a 5 x 3 RGB picture as Adam7 cuts it (the third pass has no
// row); libspng's decode below confirms them.
const std::vector<std::pair<uint32_t, uint32_t>> kInterlacedRuns = {{1, 3}, {1, 3}, {1, 3}, {1, 9}, {2, 6}, {1, 15}};

bool Inflates(const Bytes& png) { return PngImageDataInflates(png.data(), png.size()); }

TEST(PngImageData, SoundDataInflatesAsLibspngDecodesIt) {
  Bytes padded = Png(Rgba());
  padded.insert(padded.end(), {0, 0, 0});
  Bytes ihdr16 = Ihdr(3, 2, 16, 6);
  const Bytes sound[] = {
      Png(Rgba()), Png(Indexed()), padded,
      Png({{"IHDR", ihdr16}, {"IDAT", Deflate(Rows({{2, 24}}, 4))}, {"IEND", {}}}),
      Png({{"IHDR", Ihdr(9, 2, 1, 0)}, {"IDAT", Deflate(Rows({{2, 2}}, 0))}, {"IEND", {}}}),
      Interlaced(5, 3, Deflate(Rows(kInterlacedRuns))),
  };
  for (const Bytes& png : sound) {
    ASSERT_TRUE(SpngDecodes(png));
    EXPECT_TRUE(Inflates(png));
  }
}

TEST(PngImageData, BrokenShortLongOrBadlyFilteredDataIsNotVouchedFor) {
  const Bytes good = Deflate(Rows({{3, 16}}));
  auto rgba = [](const Bytes& data) { return Png({{"IHDR", Ihdr(4, 3, 8, 6)}, {"IDAT", data}, {"IEND", {}}}); };
  Bytes broken = good;
  broken[broken.size() / 2] ^= 0x55;
  Bytes adler = good;
  adler.back() ^= 1;
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes cutStream(good.begin(), good.end() - 6);
  Bytes byteShort = Rows({{3, 16}});
  byteShort.pop_back();
  Bytes lastInterlacedRowMissing = Rows(kInterlacedRuns);
  lastInterlacedRowMissing.resize(lastInterlacedRowMissing.size() - 7);
  const struct {
    const char* Name;
    Bytes Png;
  } cases[] = {
      {"a changed byte of the stream", rgba(broken)},
      {"a wrong Adler-32", rgba(adler)},
      {"a byte after the stream", rgba(trailing)},
      {"an IDAT after the stream's end",
       Png({{"IHDR", Ihdr(4, 3, 8, 6)}, {"IDAT", good}, {"IDAT", {0}}, {"IEND", {}}})},
      {"the stream cut", rgba(cutStream)},
      {"a row short", rgba(Deflate(Rows({{2, 16}})))},
      {"a byte short", rgba(Deflate(byteShort))},
      {"a row too many", rgba(Deflate(Rows({{4, 16}})))},
      {"filter type 5", rgba(Deflate(Rows({{3, 16}}, 5)))},
      {"an interlaced pass short", Interlaced(5, 3, Deflate(lastInterlacedRowMissing))},
      {"a plain picture's rows, interlaced", Interlaced(5, 3, Deflate(Rows({{3, 15}})))},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Fault(c.Png), "") << c.Name;  // every chunk whole: only the data is wrong
    EXPECT_FALSE(Inflates(c.Png)) << c.Name;
  }
  // Any bytes are safe to give (each cut in a buffer of its own size, for
  // ASan), and none cut before the end of the image data is vouched for.
  const Bytes whole = Png(Rgba());
  for (size_t size = 0; size < whole.size(); ++size) {
    const Bytes cut(whole.begin(), whole.begin() + size);
    const bool vouched = Inflates(cut);
    if (size < whole.size() - 12) {
      EXPECT_FALSE(vouched) << "cut to " << size;
    }
  }
}

}  // namespace
