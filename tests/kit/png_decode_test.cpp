// PNG files through the kit's load, RGBA and packed RGB, beside libspng's
// own decode of the same bytes, pixel for pixel: every colour type and
// depth, interlaced or not, with and without tRNS, and cut or damaged
// streams refused the same way whichever form is asked.
#include <gtest/gtest.h>
#include <spng.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kit/bmpkit.h"

namespace {

struct Case {
  const char* Name;
  uint8_t ColorType;
  uint8_t Depth;
  bool Interlaced;
  bool Trns;
  int Filters = 0;  // SPNG_FILTER_CHOICE_...; 0: libspng's own choice
};

int Channels(uint8_t type) { return type == 0 ? 1 : type == 2 ? 3 : type == 3 ? 1 : type == 4 ? 2 : 4; }

// A w x h PNG of the case, written by libspng's encoder; samples from a
// cheap hash of their place, so every row and pass differs.
std::vector<uint8_t> Encode(const Case& c, uint32_t w, uint32_t h) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  if (c.Filters != 0) spng_set_option(ctx, SPNG_FILTER_CHOICE, c.Filters);
  spng_ihdr ihdr{};
  ihdr.width = w;
  ihdr.height = h;
  ihdr.bit_depth = c.Depth;
  ihdr.color_type = c.ColorType;
  ihdr.interlace_method = c.Interlaced ? 1 : 0;
  spng_set_ihdr(ctx, &ihdr);
  if (c.ColorType == 3) {
    spng_plte plte{};
    plte.n_entries = 1u << c.Depth;
    for (uint32_t i = 0; i < plte.n_entries; ++i)
      plte.entries[i] = {static_cast<uint8_t>(i * 37), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 5), 0};
    spng_set_plte(ctx, &plte);
  }
  if (c.Trns) {
    spng_trns trns{};
    const uint16_t top = static_cast<uint16_t>((1u << c.Depth) - 1);
    if (c.ColorType == 0) trns.gray = static_cast<uint16_t>(1 & top);
    if (c.ColorType == 2) trns.red = trns.green = trns.blue = static_cast<uint16_t>(3 & top);
    if (c.ColorType == 3) {
      trns.n_type3_entries = 2;
      trns.type3_alpha[0] = 0;
      trns.type3_alpha[1] = 128;
    }
    spng_set_trns(ctx, &trns);
  }
  const size_t rowBytes = (static_cast<size_t>(w) * c.Depth * Channels(c.ColorType) + 7) / 8;
  std::vector<uint8_t> image(rowBytes * h);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  // Some pixels the tRNS colour, so it shows.
  if (c.Trns && c.ColorType != 3) std::fill(image.begin(), image.begin() + static_cast<long>(rowBytes / 2), 0);
  int rc = spng_encode_image(ctx, image.data(), image.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::vector<uint8_t> png;
  if (rc == 0) {
    size_t length = 0;
    void* bytes = spng_get_png_buffer(ctx, &length, &rc);
    if (bytes != nullptr) png.assign(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + length);
    free(bytes);
  }
  spng_ctx_free(ctx);
  return png;
}

// libspng's decode to RGBA, tRNS applied, as the oracle.
bool SpngRgba(const std::vector<uint8_t>& png, std::vector<uint8_t>* rgba) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png.data(), png.size());
  size_t length = 0;
  int rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &length);
  if (rc == 0) {
    rgba->resize(length);
    rc = spng_decode_image(ctx, rgba->data(), length, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  }
  spng_ctx_free(ctx);
  return rc == 0;
}

int32_t Load(const std::vector<uint8_t>& png, uint32_t flags, BmpkitImage* image) {
  BmpkitSource source{nullptr, png.data(), png.size(), nullptr};
  *image = BmpkitImage{};
  return bmpkit_load(&source, 1, flags, nullptr, image);
}

const Case kCases[] = {
    {"grey 1", 0, 1, false, false},       {"grey 2, interlaced", 0, 2, true, false},
    {"grey 4", 0, 4, false, false},       {"grey 8", 0, 8, false, false},
    {"grey 8, tRNS", 0, 8, false, true},  {"grey 16", 0, 16, false, false},
    {"grey 16, interlaced", 0, 16, true, false},
    {"rgb 8", 2, 8, false, false},        {"rgb 8, interlaced", 2, 8, true, false},
    {"rgb 8, tRNS", 2, 8, false, true},   {"rgb 16", 2, 16, false, false},
    {"rgb 16, tRNS", 2, 16, false, true},
    {"indexed 1", 3, 1, false, false},    {"indexed 2", 3, 2, false, false},
    {"indexed 4, interlaced", 3, 4, true, false}, {"indexed 8", 3, 8, false, false},
    {"indexed 8, tRNS", 3, 8, false, true},
    {"grey alpha 8", 4, 8, false, false}, {"grey alpha 16, interlaced", 4, 16, true, false},
    {"rgba 8", 6, 8, false, false},       {"rgba 8, interlaced", 6, 8, true, false},
    {"rgba 16", 6, 16, false, false},
    // Each filter alone, on the rows the kit inflates in place.
    {"rgb 8, None", 2, 8, false, false, SPNG_FILTER_CHOICE_NONE},
    {"rgb 8, Sub", 2, 8, false, false, SPNG_FILTER_CHOICE_SUB},
    {"rgb 8, Up", 2, 8, false, false, SPNG_FILTER_CHOICE_UP},
    {"rgb 8, Average", 2, 8, false, false, SPNG_FILTER_CHOICE_AVG},
    {"rgb 8, Paeth", 2, 8, false, false, SPNG_FILTER_CHOICE_PAETH},
    {"rgba 8, Sub", 6, 8, false, false, SPNG_FILTER_CHOICE_SUB},
    {"rgba 8, Up", 6, 8, false, false, SPNG_FILTER_CHOICE_UP},
    {"rgba 8, Average", 6, 8, false, false, SPNG_FILTER_CHOICE_AVG},
    {"rgba 8, Paeth", 6, 8, false, false, SPNG_FILTER_CHOICE_PAETH},
};

uint32_t Big32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void PutBig32(std::vector<uint8_t>* out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out->push_back(static_cast<uint8_t>(v >> (24 - 8 * k)));
}

// The same PNG with its one IDAT split into pieces of at most piece bytes.
std::vector<uint8_t> SplitImageData(const std::vector<uint8_t>& png, uint32_t piece) {
  std::vector<uint8_t> out(png.begin(), png.begin() + 8);
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t n = Big32(&png[at]);
    if (memcmp(&png[at + 4], "IDAT", 4) != 0) {
      out.insert(out.end(), png.begin() + static_cast<long>(at), png.begin() + static_cast<long>(at + n + 12));
    } else {
      for (uint32_t from = 0; from < n; from += piece) {
        const uint32_t count = std::min(piece, n - from);
        PutBig32(&out, count);
        const size_t typeAt = out.size();
        out.insert(out.end(), {'I', 'D', 'A', 'T'});
        out.insert(out.end(), png.begin() + static_cast<long>(at + 8 + from),
                   png.begin() + static_cast<long>(at + 8 + from + count));
        PutBig32(&out, static_cast<uint32_t>(crc32(0, &out[typeAt], count + 4)));
      }
    }
    at += size_t{n} + 12;
  }
  return out;
}

TEST(PngDecode, RgbaAndPackedRgbMatchLibspngPixelForPixel) {
  const uint32_t w = 13, h = 11;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    const std::vector<uint8_t> whole = Encode(c, w, h);
    ASSERT_FALSE(whole.empty());
    for (const std::vector<uint8_t>& png : {whole, SplitImageData(whole, 37)}) {
      std::vector<uint8_t> want;
      ASSERT_TRUE(SpngRgba(png, &want));
      BmpkitImage image;
      ASSERT_EQ(Load(png, 0, &image), FLT_SUCCESS) << bmpkit_last_error();
      ASSERT_EQ(image.width, static_cast<int32_t>(w));
      ASSERT_EQ(image.height, static_cast<int32_t>(h));
      EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + want.size()), want);
      const int32_t bits = image.bits_per_pixel;
      bmpkit_image_free(&image);

      ASSERT_EQ(Load(png, BMPKIT_LOAD_RGB, &image), FLT_SUCCESS) << bmpkit_last_error();
      std::vector<uint8_t> rgb;
      for (size_t i = 0; i < want.size(); i += 4) rgb.insert(rgb.end(), {want[i], want[i + 1], want[i + 2]});
      EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + rgb.size()), rgb);
      EXPECT_EQ(image.bits_per_pixel, bits);
      bmpkit_image_free(&image);
    }
  }
}

// The same PNG with a chunk of the given type and data put before its IEND.
std::vector<uint8_t> WithChunkBeforeEnd(const std::vector<uint8_t>& png, const char* type,
                                        const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(png.begin(), png.end() - 12);
  PutBig32(&out, static_cast<uint32_t>(data.size()));
  const size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBig32(&out, static_cast<uint32_t>(crc32(0, &out[typeAt], static_cast<uInt>(data.size() + 4))));
  out.insert(out.end(), png.end() - 12, png.end());
  return out;
}

// Image data in many chunks, some empty, and streams the one-piece inflate
// declines (bytes after the stream's end) after its chunks were joined in
// the file's own bytes: every load agrees with libspng, pixel for pixel, so
// the file handed on to libspng is the file as it was.
TEST(PngDecode, ImageDataInManyChunksJoinedAndPutBack) {
  const uint32_t w = 29, h = 17;
  for (const Case& c : {kCases[7], kCases[19], kCases[26], kCases[30]}) {
    SCOPED_TRACE(c.Name);
    const std::vector<uint8_t> split = SplitImageData(Encode(c, w, h), 5);
    ASSERT_FALSE(split.empty());
    const std::vector<uint8_t> tail = WithChunkBeforeEnd(split, "IDAT", {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
    const std::vector<uint8_t> empties = WithChunkBeforeEnd(SplitImageData(split, 3), "IDAT", {});
    int libspngTookTail = 0;
    for (const std::vector<uint8_t>* png : {&split, &tail, &empties}) {
      std::vector<uint8_t> want;
      const bool took = SpngRgba(*png, &want);
      if (png == &tail) libspngTookTail = took;
      for (uint32_t flags : {0u, static_cast<uint32_t>(BMPKIT_LOAD_RGB)}) {
        BmpkitImage image;
        const int32_t rc = Load(*png, flags, &image);
        EXPECT_EQ(rc == FLT_SUCCESS, took) << bmpkit_last_error();
        std::vector<uint8_t> expected;
        for (size_t i = 0; took && i < want.size(); i += 4)
          for (size_t k = 0; k < (flags != 0 ? 3u : 4u); ++k) expected.push_back(want[i + k]);
        if (rc == FLT_SUCCESS) {
          EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + expected.size()), expected);
        }
        bmpkit_image_free(&image);
      }
    }
    EXPECT_TRUE(libspngTookTail) << "the case no longer reaches libspng after a declined one-piece inflate";
  }
}

// The image data's chunk of a PNG libspng wrote (one IDAT): where its data starts, and its length.
size_t IdatAt(const std::vector<uint8_t>& png, uint32_t* length) {
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t n = (uint32_t{png[at]} << 24) | (uint32_t{png[at + 1]} << 16) | (uint32_t{png[at + 2]} << 8) | png[at + 3];
    if (memcmp(&png[at + 4], "IDAT", 4) == 0) {
      *length = n;
      return at + 8;
    }
    at += size_t{n} + 12;
  }
  return 0;
}

TEST(PngDecode, CutAndDamagedStreamsFailAlikeInEveryForm) {
  for (const Case& c : {kCases[7], kCases[8], kCases[3], kCases[19]}) {
    SCOPED_TRACE(c.Name);
    const std::vector<uint8_t> png = Encode(c, 40, 30);
    ASSERT_FALSE(png.empty());
    uint32_t idatLength = 0;
    const size_t idat = IdatAt(png, &idatLength);
    ASSERT_GT(idat, 0u);
    struct Damaged {
      std::string Name;
      std::vector<uint8_t> Bytes;
      // Else only agreement is asked: libspng takes a PNG cut after its
      // image data (the last CRC or IEND missing) and gives its picture.
      bool MustFail;
    };
    std::vector<Damaged> damaged;
    for (size_t cut : {size_t{20}, idat + idatLength / 2, idat + idatLength, png.size() - 12, png.size() - 1})
      damaged.push_back({"cut at " + std::to_string(cut),
                         std::vector<uint8_t>(png.begin(), png.begin() + static_cast<long>(cut)),
                         cut < idat + idatLength});
    std::vector<uint8_t> crc = png;
    crc[idat + 5] ^= 0x40;  // the chunk's CRC no longer matches
    damaged.push_back({"IDAT CRC", crc, true});
    // The deflate data broken, the CRC made to match: the stream itself fails.
    std::vector<uint8_t> stream = png;
    for (uint32_t i = 2; i < idatLength; ++i) stream[idat + i] = static_cast<uint8_t>(0xFF);
    const uint32_t sum = static_cast<uint32_t>(crc32(0, &stream[idat - 4], idatLength + 4));
    for (int k = 0; k < 4; ++k) stream[idat + idatLength + k] = static_cast<uint8_t>(sum >> (24 - 8 * k));
    damaged.push_back({"deflate stream", stream, true});
    // A bomb's header: more pixels than the limits allow.
    std::vector<uint8_t> wide = png;
    wide[16] = 0x7F;
    damaged.push_back({"width past the limit", wide, true});
    for (const Damaged& d : damaged) {
      SCOPED_TRACE(d.Name);
      BmpkitImage image;
      const int32_t rgba = Load(d.Bytes, 0, &image);
      if (d.MustFail) {
        EXPECT_NE(rgba, FLT_SUCCESS);
        EXPECT_EQ(image.pixels, nullptr);
      }
      std::vector<uint8_t> rgb;
      for (size_t i = 0; rgba == FLT_SUCCESS && i < size_t{40} * 30 * 4; i += 4)
        rgb.insert(rgb.end(), {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]});
      bmpkit_image_free(&image);
      EXPECT_EQ(Load(d.Bytes, BMPKIT_LOAD_RGB, &image), rgba);
      if (rgba == FLT_SUCCESS) EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + rgb.size()), rgb);
      else EXPECT_EQ(image.pixels, nullptr);
      bmpkit_image_free(&image);
    }
  }
}

}  // namespace
