/*
 * Decodes PNG data with libspng into top-down RGBA pictures, and serves the two callbacks that
 * describe and load a PNG page. Both start in OpenPng, which sets the limits and fills a PngHeader
 * from the chunks before the image data. The info callback stops there; the load callback goes on
 * through DecodePngToRgba, then copies the pixels into a core bitmap as BGRA. A failed decode
 * leaves its reason in a string kept per thread, so it must be read on the thread that ran the
 * load.
 */
#include "PngCodec.h"

#include "HostLoad.h"

#include <spng.h>

#include <cstring>
#include <new>

#include "imgcore/imgcore.h"

namespace {

// PNG colour types.
enum : uint8_t {
  PNG_GREY = 0,
  PNG_RGB = 2,
  PNG_INDEXED = 3,
  PNG_GREY_ALPHA = 4,
  PNG_RGBA = 6,
};

enum : uint8_t { PHYS_UNIT_METRE = 1 };

// Frees the decoder on every return path once OpenPng has set Ctx. Pass it by pointer: a copy
// would free the same context twice.
struct SpngContext {
  spng_ctx* Ctx = nullptr;
  ~SpngContext() {
    if (Ctx != nullptr) spng_ctx_free(Ctx);
  }
};

struct PngHeader {
  spng_ihdr Ihdr{};
  bool HasTransparency = false;
  int32_t XResolution = 0;  // dots per inch, 0 when not given
  int32_t YResolution = 0;
  // Why reading the chunks after IHDR stopped (a cut stream, a bad CRC), 0 when
  // it did not: the decoder then only says its state is broken.
  int ChunkError = 0;
};

std::string DecodeError(const PngHeader& header, int rc) {
  return spng_strerror(header.ChunkError != 0 ? header.ChunkError : rc);
}

// An inch is 0.0254 m, so the factor is 254/10000, and adding 5000 rounds to nearest: 2835 gives
// 725090 / 10000 = 72. The product needs 64 bits.
int32_t DpiFromPixelsPerMetre(uint32_t pixelsPerMetre) {
  int64_t dpi = (static_cast<int64_t>(pixelsPerMetre) * 254 + 5000) / 10000;
  return dpi > INT32_MAX ? INT32_MAX : static_cast<int32_t>(dpi);
}

// Opens a decoder on the data with the limits set and reads the chunks up
// to the image data.
bool OpenPng(SpngContext* context, const uint8_t* data, size_t size, PngHeader* header,
             std::string* error) {
  if (data == nullptr || size == 0) {
    *error = "no PNG data";
    return false;
  }
  context->Ctx = spng_ctx_new(0);
  if (context->Ctx == nullptr) {
    *error = "out of memory";
    return false;
  }
  spng_ctx* ctx = context->Ctx;
  // The limits must be in place before spng_get_ihdr starts reading. Each step runs only while rc
  // is 0, so rc keeps the first failure. The decoder reads from the caller's buffer, which must
  // outlive the context.
  int rc = spng_set_image_limits(ctx, PNG_MAX_DIMENSION, PNG_MAX_DIMENSION);
  if (rc == 0) rc = spng_set_chunk_limits(ctx, PNG_MAX_CHUNK_BYTES, PNG_MAX_CHUNK_CACHE_BYTES);
  if (rc == 0) rc = spng_set_png_buffer(ctx, data, size);
  if (rc == 0) rc = spng_get_ihdr(ctx, &header->Ihdr);
  if (rc != 0) {
    *error = spng_strerror(rc);
    return false;
  }
  spng_trns trns;
  rc = spng_get_trns(ctx, &trns);
  header->HasTransparency = rc == 0;
  // SPNG_ECHUNKAVAIL only means there is no tRNS. Any other error is kept but does not fail the
  // open, as IHDR is already known and is enough to describe the picture.
  if (rc != 0 && rc != SPNG_ECHUNKAVAIL) header->ChunkError = rc;
  spng_phys phys;
  if (spng_get_phys(ctx, &phys) == 0 && phys.unit_specifier == PHYS_UNIT_METRE) {
    header->XResolution = DpiFromPixelsPerMetre(phys.ppu_x);
    header->YResolution = DpiFromPixelsPerMetre(phys.ppu_y);
  }
  return true;
}

// The depth the PNG stands for: 32 with alpha or transparency, the palette
// depth for indexed images (2 bits count as 8, which BMP and ICO have), else 24.
int32_t SourceBitsOf(const PngHeader& header) {
  uint8_t type = header.Ihdr.color_type;
  // Transparency is tested first, so a 4-bit indexed PNG with tRNS counts as 32, and without it as
  // 4. Grey without transparency falls through to 24, even at 1 bit.
  if (type == PNG_RGBA || type == PNG_GREY_ALPHA || header.HasTransparency) return 32;
  if (type == PNG_INDEXED) {
    uint8_t depth = header.Ihdr.bit_depth;
    return depth == 1 || depth == 4 ? depth : 8;
  }
  return 24;
}

thread_local std::string tLastPngPageError;

}  // namespace

// Refers to the live string, which a later load or clear on this thread changes; copy it to keep
// it.
const std::string& LastPngPageError() { return tLastPngPageError; }
void ClearPngPageError() { tLastPngPageError.clear(); }

// Writes to out only after the decode has succeeded, so a failure leaves the caller's picture as
// it was.
bool DecodePngToRgba(const uint8_t* data, size_t size, HostImage* out, std::string* error) {
  SpngContext context;
  PngHeader header;
  if (!OpenPng(&context, data, size, &header, error)) return false;
  size_t length = 0;
  int rc = spng_decoded_image_size(context.Ctx, SPNG_FMT_RGBA8, &length);
  if (rc != 0) {
    *error = DecodeError(header, rc);
    return false;
  }
  const std::string refusal = PictureLimitRefusal(header.Ihdr.width, header.Ihdr.height);
  if (!refusal.empty()) {
    *error = refusal;
    return false;
  }
  // The side limit alone would let 16384 x 16384 x 4 = 1 GiB through; 8192 x 8192 x 4 just meets
  // this one. The length must match exactly because the rows are later found at Width * 4 bytes
  // apart.
  uint64_t expected = static_cast<uint64_t>(header.Ihdr.width) * header.Ihdr.height * 4;
  if (expected > PNG_MAX_DECODED_BYTES || length != expected) {
    *error = "PNG image too large";
    return false;
  }
  std::vector<uint8_t> rgba;
  try {
    rgba.resize(length);
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return false;
  }
  // SPNG_DECODE_TRNS turns tRNS into alpha; without it those pixels would come out opaque.
  rc = spng_decode_image(context.Ctx, rgba.data(), rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  if (rc != 0) {
    *error = DecodeError(header, rc);
    return false;
  }
  out->Width = static_cast<int32_t>(header.Ihdr.width);
  out->Height = static_cast<int32_t>(header.Ihdr.height);
  out->Rgba.swap(rgba);
  out->XResolution = header.XResolution;
  out->YResolution = header.YResolution;
  out->SourceBits = SourceBitsOf(header);
  return true;
}

// Never touches the image data, so a page described here can still fail to load.
int32_t FLT_CALL HostPngInfoCallback(const uint8_t* png, FileInfoRecord* info, int32_t infoSize,
                                     uint32_t pngSize, int32_t, int32_t) {
  if (info == nullptr || infoSize < static_cast<int32_t>(sizeof(FileInfoRecord)))
    return FLT_ERR_INVALID_PARAMETER;
  SpngContext context;
  PngHeader header;
  std::string error;
  if (!OpenPng(&context, png, pngSize, &header, &error)) return FLT_ERR_FORMAT;
  int32_t bits = SourceBitsOf(header);
  info->Width = static_cast<int32_t>(header.Ihdr.width);
  info->Height = static_cast<int32_t>(header.Ihdr.height);
  info->BitsPerPixel = bits;
  info->ViewPerspective = VIEW_TOP_LEFT;
  // BitsPerPixel describes the source; the load callback delivers 32 bits whatever is reported
  // here.
  info->Order = bits > 8 ? 1 : 0;
  info->XResolution = header.XResolution;
  info->YResolution = header.YResolution;
  static const char16_t kPng[] = u"PNG";
  // Copies four 16-bit units, the terminating zero included.
  std::memcpy(info->Compression, kPng, sizeof(kPng));
  return FLT_SUCCESS;
}

int32_t FLT_CALL HostPngLoadCallback(const uint8_t* png, ImageDescriptor* image,
                                     int32_t descriptorSize, uint32_t, int32_t, uint32_t pngSize,
                                     int32_t, FileInfoRecord*) {
  if (image == nullptr || descriptorSize != IMAGE_DESCRIPTOR_SIZE) return FLT_ERR_INVALID_PARAMETER;
  // The filter hands the descriptor over uncleared; start from nothing so a
  // failure leaves nothing that looks like storage.
  std::memset(image, 0, sizeof(*image));
  tLastPngPageError.clear();
  HostImage decoded;
  std::string error;
  if (!DecodePngToRgba(png, pngSize, &decoded, &error)) {
    tLastPngPageError = error;
    // The code is chosen by the reason's exact text, so rewording "out of memory" in the decode
    // path would turn it into a format error.
    return error == "out of memory" ? FLT_ERR_NO_MEMORY : FLT_ERR_FORMAT;
  }
  if (CoreCreateBitmap(image, IMAGE_DESCRIPTOR_SIZE, 1, decoded.Width, decoded.Height, 32, 0,
                       nullptr, VIEW_TOP_LEFT, 0, 0) != 1) {
    // Free before clearing: the memset wipes the descriptor's record of its storage.
    if ((image->Flags & IMAGE_ALLOCATED) != 0) CoreFreeBitmap(image);
    std::memset(image, 0, sizeof(*image));
    return FLT_ERR_NO_MEMORY;
  }
  const size_t rowBytes = static_cast<size_t>(decoded.Width) * 4;
  for (int32_t y = 0; y < decoded.Height; ++y) {
    // Each row is asked for by number, so no stride is assumed here.
    uint8_t* row = ImgBitmapRow(image, y);
    if (row == nullptr) {
      CoreFreeBitmap(image);
      std::memset(image, 0, sizeof(*image));
      return FLT_ERR_NO_MEMORY;
    }
    const uint8_t* source = decoded.Rgba.data() + rowBytes * static_cast<size_t>(y);
    for (int32_t x = 0; x < decoded.Width; ++x) {
      const uint8_t* rgba = source + 4 * static_cast<size_t>(x);
      uint8_t* bgra = row + 4 * static_cast<size_t>(x);
      bgra[0] = rgba[2];
      bgra[1] = rgba[1];
      bgra[2] = rgba[0];
      bgra[3] = rgba[3];
    }
  }
  image->ViewPerspective = VIEW_TOP_LEFT;
  image->Order = 1;
  image->ColorCount = 0;
  image->Palette = nullptr;
  image->XResolution = decoded.XResolution;
  image->YResolution = decoded.YResolution;
  return FLT_SUCCESS;
}
