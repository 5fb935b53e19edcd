// PNG output through libspng.
#include "PngEncode.h"

#include <spng.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "Quantize.h"

namespace {

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngFree>;

bool Fail(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return false;
}

bool SpngFail(std::string* error, const char* what, int code) {
  return Fail(error, std::string(what) + ": " + spng_strerror(code));
}

bool CheckImage(const HostImage& image, std::string* error) {
  if (image.Width <= 0 || image.Height <= 0)
    return Fail(error, "the image is empty");
  uint64_t expected = static_cast<uint64_t>(image.Width) * static_cast<uint64_t>(image.Height) * 4u;
  if (image.Rgba.size() != expected)
    return Fail(error, "the image's pixel buffer does not match its size");
  return true;
}

// Dots per inch to pixels per metre, rounded. pHYs holds at most 2^31 - 1,
// and a header's largest pixels-per-metre value rounds to a resolution just
// past it: such a resolution is written at the limit instead of failing the
// whole image.
uint32_t DpiToPixelsPerMetre(int32_t dpi) {
  const int64_t limit = 0x7FFFFFFF;
  int64_t perMetre = (static_cast<int64_t>(dpi) * 10000 + 127) / 254;
  return static_cast<uint32_t>(perMetre < limit ? perMetre : limit);
}

bool SetResolution(spng_ctx* ctx, const HostImage& image, std::string* error) {
  int32_t x = image.XResolution, y = image.YResolution;
  if (x <= 0 && y <= 0) return true;
  // pHYs holds both axes; a single known one stands for both.
  if (x <= 0) x = y;
  if (y <= 0) y = x;
  spng_phys phys{};
  phys.ppu_x = DpiToPixelsPerMetre(x);
  phys.ppu_y = DpiToPixelsPerMetre(y);
  phys.unit_specifier = 1;
  int rc = spng_set_phys(ctx, &phys);
  return rc == 0 ? true : SpngFail(error, "cannot set the PNG resolution", rc);
}

// Encodes rows already laid out for the IHDR (SPNG_FMT_PNG: no conversion).
bool EncodeRows(const HostImage& image, spng_ihdr ihdr, const spng_plte* plte,
                const spng_trns* trns, const std::vector<uint8_t>& rows,
                std::vector<uint8_t>* out, std::string* error) {
  SpngContext ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return Fail(error, "out of memory for the PNG encoder");
  int rc = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  if (rc) return SpngFail(error, "cannot start the PNG encoder", rc);
  rc = spng_set_ihdr(ctx.get(), &ihdr);
  if (rc) return SpngFail(error, "cannot set the PNG header", rc);
  if (plte) {
    spng_plte copy = *plte;
    rc = spng_set_plte(ctx.get(), &copy);
    if (rc) return SpngFail(error, "cannot set the PNG palette", rc);
  }
  if (trns) {
    spng_trns copy = *trns;
    rc = spng_set_trns(ctx.get(), &copy);
    if (rc) return SpngFail(error, "cannot set the PNG transparency", rc);
  }
  if (!SetResolution(ctx.get(), image, error)) return false;
  rc = spng_encode_image(ctx.get(), rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (rc) return SpngFail(error, "cannot encode the PNG image", rc);
  size_t size = 0;
  void* buffer = spng_get_png_buffer(ctx.get(), &size, &rc);
  if (!buffer) return SpngFail(error, "cannot take the PNG stream", rc);
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  out->assign(bytes, bytes + size);
  std::free(buffer);
  return true;
}

spng_ihdr MakeHeader(const HostImage& image, uint8_t depth, uint8_t colorType) {
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(image.Width);
  ihdr.height = static_cast<uint32_t>(image.Height);
  ihdr.bit_depth = depth;
  ihdr.color_type = colorType;
  return ihdr;
}

bool EncodeRgb(const HostImage& image, std::vector<uint8_t>* out, std::string* error) {
  size_t pixels = static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height);
  std::vector<uint8_t> rows(pixels * 3);
  for (size_t i = 0; i < pixels; ++i) std::memcpy(&rows[i * 3], &image.Rgba[i * 4], 3);
  return EncodeRows(image, MakeHeader(image, 8, SPNG_COLOR_TYPE_TRUECOLOR), nullptr, nullptr,
                    rows, out, error);
}

bool EncodeIndexed(const HostImage& image, int32_t bits, std::vector<uint8_t>* out,
                   std::string* error) {
  const uint32_t limit = 1u << bits;
  size_t pixels = static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height);
  std::unordered_map<uint32_t, uint8_t> index;
  spng_plte plte{};
  spng_trns trns{};
  bool anyTranslucent = false;
  std::vector<uint8_t> indices(pixels);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = &image.Rgba[i * 4];
    uint32_t key = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                   static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    auto found = index.find(key);
    if (found == index.end()) {
      if (index.size() >= limit)
        return Fail(error, "the image has more than " + std::to_string(limit) +
                               " colours, too many for a " + std::to_string(bits) +
                               "-bit PNG");
      uint8_t n = static_cast<uint8_t>(index.size());
      plte.entries[n].red = p[0];
      plte.entries[n].green = p[1];
      plte.entries[n].blue = p[2];
      trns.type3_alpha[n] = p[3];
      if (p[3] != 255) anyTranslucent = true;
      found = index.emplace(key, n).first;
    }
    indices[i] = found->second;
  }
  plte.n_entries = static_cast<uint32_t>(index.size());
  // tRNS may stop after the last entry that is not opaque.
  uint32_t alphaEntries = 0;
  for (uint32_t n = 0; n < plte.n_entries; ++n)
    if (trns.type3_alpha[n] != 255) alphaEntries = n + 1;
  trns.n_type3_entries = alphaEntries;

  const size_t width = static_cast<size_t>(image.Width);
  const size_t rowBytes = (width * static_cast<size_t>(bits) + 7) / 8;
  std::vector<uint8_t> rows(rowBytes * static_cast<size_t>(image.Height), 0);
  const uint32_t perByte = 8u / static_cast<uint32_t>(bits);
  for (size_t y = 0; y < static_cast<size_t>(image.Height); ++y) {
    uint8_t* row = &rows[y * rowBytes];
    const uint8_t* src = &indices[y * width];
    for (size_t x = 0; x < width; ++x) {
      uint32_t shift = 8u - static_cast<uint32_t>(bits) * (static_cast<uint32_t>(x % perByte) + 1u);
      row[x / perByte] = static_cast<uint8_t>(row[x / perByte] | (src[x] << shift));
    }
  }
  return EncodeRows(image, MakeHeader(image, static_cast<uint8_t>(bits), SPNG_COLOR_TYPE_INDEXED),
                    &plte, anyTranslucent ? &trns : nullptr, rows, out, error);
}

// The picture in at most 2^bits colours (alpha kept), then indexed.
bool EncodeReduced(const HostImage& image, int32_t bits, std::vector<uint8_t>* out,
                   std::string* error) {
  IndexedImage indexed;
  if (!MakeIndexedImage(image.Rgba.data(), image.Width, image.Height, 1 << bits, true, &indexed))
    return Fail(error, "cannot make a palette of " + std::to_string(1 << bits) + " colours");
  HostImage reduced = image;
  for (size_t i = 0; i < indexed.Indices.size(); ++i) {
    std::memcpy(&reduced.Rgba[4 * i], &indexed.Palette[4 * static_cast<size_t>(indexed.Indices[i])], 4);
  }
  return EncodeIndexed(reduced, bits, out, error);
}

}  // namespace

bool EncodePngRgba(const HostImage& image, std::vector<uint8_t>* out, std::string* error) {
  if (!CheckImage(image, error)) return false;
  return EncodeRows(image, MakeHeader(image, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA), nullptr,
                    nullptr, image.Rgba, out, error);
}

bool EncodePng(const HostImage& image, int32_t bitsPerPixel, std::vector<uint8_t>* out,
               std::string* error) {
  if (!CheckImage(image, error)) return false;
  switch (bitsPerPixel) {
    case 32: return EncodePngRgba(image, out, error);
    case 24: return EncodeRgb(image, out, error);
    case 8:
    case 4:
    case 1: return EncodeReduced(image, bitsPerPixel, out, error);
    default:
      return Fail(error, "a PNG is written at 1, 4, 8, 24 or 32 bits, not " +
                             std::to_string(bitsPerPixel));
  }
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string* error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return Fail(error, std::string("cannot create the file: ") + std::strerror(errno));
  size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
  int writeErrno = errno;
  bool ok = written == bytes.size();
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    writeErrno = errno;
  }
  if (!ok) return Fail(error, std::string("cannot write the file: ") + std::strerror(writeErrno));
  return true;
}
