// PNG through libspng: whole PNG files and PNG pages decoded to RGBA under
// hard limits, and the three PNG callbacks of the request records built on
// them and on the kit's PNG writer (PngEncode.h).
#include <spng.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "KitInternal.h"
#include "PngChunks.h"
#include "PngEncode.h"
#include "PngInflate.h"
#include "bmpkit_png.h"
#include "core/CoreGlobal.h"

namespace bmpkit {
namespace {

// PNG colour types.
enum : uint8_t {
  PNG_GREY = 0,
  PNG_RGB = 2,
  PNG_INDEXED = 3,
  PNG_GREY_ALPHA = 4,
  PNG_RGBA = 6,
};

// A pHYs chunk with another unit gives only the pixel aspect ratio, so the decoder takes a
// resolution from it only when it has this unit, and the encoder writes this one.
enum : uint8_t { PHYS_UNIT_METRE = 1 };

// Owns one libspng context, a decoder with flags 0 or an encoder with SPNG_CTX_ENCODER, and frees
// it on every return path. Creation can fail and leave Ctx null, so it is checked before use.
// Copying is deleted because two owners would free the same context twice.
struct SpngContext {
  spng_ctx* Ctx = nullptr;
  explicit SpngContext(int flags) : Ctx(spng_ctx_new(flags)) {}
  ~SpngContext() {
    if (Ctx != nullptr) spng_ctx_free(Ctx);
  }
  SpngContext(const SpngContext&) = delete;
  SpngContext& operator=(const SpngContext&) = delete;
};

// What OpenPng learns before any pixel is decoded. The defaults stand for a file without tRNS or
// pHYs: no transparency and an unknown resolution.
struct PngHeader {
  spng_ihdr Ihdr{};
  bool HasTransparency = false;
  int32_t XResolution = 0;  // dots per inch, 0 when not given
  int32_t YResolution = 0;
  // Why reading the chunks after IHDR stopped (a cut stream, a bad CRC), 0 when
  // it did not: the decoder then only says its state is broken.
  int ChunkError = 0;
};

// Prefers the chunk error remembered by OpenPng over rc, since the earlier failure is the real
// cause and rc only its consequence.
std::string DecodeError(const PngHeader& header, int rc) {
  return spng_strerror(header.ChunkError != 0 ? header.ChunkError : rc);
}

// Opens a decoder on the data with the limits set and reads the chunks up
// to the image data.
bool OpenPng(SpngContext* context, const uint8_t* data, size_t size, PngHeader* header,
             std::string* error) {
  if (data == nullptr || size == 0) {
    *error = "no PNG data";
    return false;
  }
  spng_ctx* ctx = context->Ctx;
  if (ctx == nullptr) {
    *error = "out of memory";
    return false;
  }
  // The limits go in before the data, so they already hold when libspng parses the first chunk.
  // Each step runs only if the one before returned 0, and rc keeps the first failure.
  int rc = spng_set_image_limits(ctx, BMPKIT_PNG_MAX_DIMENSION, BMPKIT_PNG_MAX_DIMENSION);
  if (rc == 0) rc = spng_set_chunk_limits(ctx, BMPKIT_PNG_MAX_CHUNK_BYTES, BMPKIT_PNG_MAX_CHUNK_BYTES);
  if (rc == 0) rc = spng_set_png_buffer(ctx, data, size);
  if (rc == 0) rc = spng_get_ihdr(ctx, &header->Ihdr);
  if (rc != 0) {
    *error = spng_strerror(rc);
    return false;
  }
  spng_trns trns;
  // Asking for tRNS makes libspng read the chunks before the image data. SPNG_ECHUNKAVAIL just
  // means the file has no tRNS; another code is kept in ChunkError, and opening still succeeds
  // because the IHDR is usable.
  rc = spng_get_trns(ctx, &trns);
  header->HasTransparency = rc == 0;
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
  // Transparency is tested before the palette, so an indexed image with a tRNS chunk counts as 32
  // bits, not as its palette depth. Grey images without alpha fall through to 24 at any bit depth.
  if (type == PNG_RGBA || type == PNG_GREY_ALPHA || header.HasTransparency) return 32;
  if (type == PNG_INDEXED) {
    uint8_t depth = header.Ihdr.bit_depth;
    return depth == 1 || depth == 4 ? depth : 8;
  }
  return 24;
}

// One message per thread, shared by the three callbacks, which clear it on entry so that an old
// failure is not read as the current one.
thread_local std::string tLastPngError;

}  // namespace

void ClearPngError() { tLastPngError.clear(); }

bool DecodePngInto(const uint8_t* data, size_t size, PixelAllocator allocate, void* target,
                   Picture* out, std::string* error, int32_t* code, bool* packedRgb, uint8_t* ownedData) {
  int32_t ignored;
  if (code == nullptr) code = &ignored;
  *code = BMPKIT_ERR_PNG;
  SpngContext context(0);
  if (context.Ctx == nullptr) *code = FLT_ERR_NO_MEMORY;
  PngHeader header;
  if (!OpenPng(&context, data, size, &header, error)) return false;
  *error = PictureLimitRefusal(header.Ihdr.width, header.Ihdr.height);
  if (!error->empty()) {
    *code = BMPKIT_ERR_TOO_LARGE;
    return false;
  }
  // A picture without alpha decodes to packed RGB for a caller that asks:
  // a quarter fewer bytes to write and no squeeze afterwards. libspng's RGB
  // is its RGBA without the alpha byte.
  const bool rgb = packedRgb != nullptr && SourceBitsOf(header) != 32 && header.Ihdr.bit_depth <= 8;
  if (packedRgb != nullptr) *packedRgb = rgb;
  const int format = rgb ? SPNG_FMT_RGB8 : SPNG_FMT_RGBA8;
  size_t length = 0;
  int rc = spng_decoded_image_size(context.Ctx, format, &length);
  if (rc != 0) {
    *error = DecodeError(header, rc);
    return false;
  }
  uint64_t expected = static_cast<uint64_t>(header.Ihdr.width) * header.Ihdr.height * (rgb ? 3 : 4);
  if (expected > BMPKIT_PNG_MAX_DECODED_BYTES || length != expected) {
    *error = "PNG image too large";
    return false;
  }
  // Rows that are the caller's pixels as they stand (8-bit RGB to RGB,
  // RGBA to RGBA, not interlaced) are inflated in one piece into the block
  // and unfiltered there, a filter byte a row more; libspng decides
  // whatever that path does not vouch for, and decodes everything else.
  const spng_ihdr& ihdr = header.Ihdr;
  const bool inPlace = ihdr.bit_depth == 8 && ihdr.interlace_method == 0 && !header.HasTransparency &&
                       header.ChunkError == 0 &&
                       (rgb ? ihdr.color_type == PNG_RGB : ihdr.color_type == PNG_RGBA);
  uint8_t* rgba = allocate(inPlace ? length + ihdr.height : length, target);
  if (rgba == nullptr) {
    *error = "out of memory";
    *code = FLT_ERR_NO_MEMORY;
    return false;
  }
  const bool decoded = inPlace && PngChunksFault(data, size).empty() &&
                       InflatePngRowsInPlace(data, size, ihdr.width, ihdr.height, rgb ? 3 : 4, rgba, ownedData);
  rc = decoded ? 0 : spng_decode_image(context.Ctx, rgba, length, format, SPNG_DECODE_TRNS);
  if (rc != 0) {
    *error = DecodeError(header, rc);
    return false;
  }
  out->Width = static_cast<int32_t>(header.Ihdr.width);
  out->Height = static_cast<int32_t>(header.Ihdr.height);
  out->XResolution = header.XResolution;
  out->YResolution = header.YResolution;
  out->SourceBits = SourceBitsOf(header);
  return true;
}

bool DecodePng(const uint8_t* data, size_t size, Picture* out, std::string* error,
               int32_t* code) {
  std::vector<uint8_t> rgba;
  const PixelAllocator intoVector = [](size_t bytes, void* vector) -> uint8_t* {
    try {
      static_cast<std::vector<uint8_t>*>(vector)->resize(bytes);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    return static_cast<std::vector<uint8_t>*>(vector)->data();
  };
  if (!DecodePngInto(data, size, intoVector, &rgba, out, error, code)) return false;
  // The block may have held a filter byte a row more.
  rgba.resize(static_cast<size_t>(out->Width) * static_cast<size_t>(out->Height) * 4);
  out->Rgba.swap(rgba);
  return true;
}

}  // namespace bmpkit

using namespace bmpkit;

namespace {

void ClearDescriptor(ImageDescriptor* image) { memset(image, 0, sizeof(*image)); }

// The source bitmap (24 or 32 bits, any view) as RGBA, top row first, as
// PNG stores it.
bool BitmapToPicture(ImageDescriptor* image, Picture* picture) {
  if (image == nullptr || image->Width <= 0 || image->Height <= 0) return false;
  if (!BitmapToRgba(image, true, &picture->Rgba)) return false;
  picture->Width = image->Width;
  picture->Height = image->Height;
  picture->XResolution = image->XResolution;
  picture->YResolution = image->YResolution;
  return true;
}

int32_t EncodeToGlobalBlock(ImageDescriptor* image, int32_t bits, FltGlobalHandle* block,
                            uint32_t* size) {
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
    tLastPngError = "PNG pages are 1, 4, 8, 24 or 32 bits";
    return FLT_ERR_BITS_PER_PIXEL;
  }
  Picture picture;
  if (!BitmapToPicture(image, &picture)) {
    tLastPngError = "the bitmap is not a 24- or 32-bit imgcore bitmap";
    return FLT_ERR_INVALID_PARAMETER;
  }
  BmpkitImage rgba;
  memset(&rgba, 0, sizeof rgba);
  rgba.width = picture.Width;
  rgba.height = picture.Height;
  rgba.pixels = picture.Rgba.data();
  rgba.x_resolution = picture.XResolution;
  rgba.y_resolution = picture.YResolution;
  std::vector<uint8_t> png;
  const PngSink intoPng = [&png](const uint8_t* bytes, size_t count, std::string*) {
    png.insert(png.end(), bytes, bytes + count);
    return true;
  };
  PngChoice choice;
  choice.Bits = bits;
  int32_t code = FLT_SUCCESS;
  if (!EncodePngImage(rgba, choice, intoPng, nullptr, &tLastPngError, &code))
    return code == FLT_ERR_BITS_PER_PIXEL || code == FLT_ERR_INVALID_PARAMETER ? code : int32_t{FLT_ERR_NO_MEMORY};
  if (png.size() > UINT32_MAX) return FLT_ERR_NO_MEMORY;
  FltGlobalHandle handle = CoreGlobalAlloc(CORE_GMEM_MOVEABLE, png.size());
  if (handle == nullptr) return FLT_ERR_NO_MEMORY;
  void* bytes = CoreGlobalLock(handle);
  if (bytes == nullptr) {
    CoreGlobalFree(handle);
    return FLT_ERR_NO_MEMORY;
  }
  memcpy(bytes, png.data(), png.size());
  CoreGlobalUnlock(handle);
  *block = handle;
  *size = static_cast<uint32_t>(png.size());
  return FLT_SUCCESS;
}

}  // namespace

extern "C" {

// The pointer refers to the calling thread's own string, so it must be read or copied before the
// next PNG call on that thread changes it.
BMPKIT_API const char* bmpkit_png_last_error(void) { return tLastPngError.c_str(); }

// Fills the record from the header chunks alone, without decoding pixels. It does not apply
// PictureLimitRefusal or look at ChunkError, so success here does not promise that the load
// callback will succeed. info is left untouched on failure.
BMPKIT_API int32_t FLT_CALL bmpkit_png_info_callback(const uint8_t* png, FileInfoRecord* info,
                                                     int32_t infoSize, uint32_t pngSize, int32_t,
                                                     int32_t) {
  tLastPngError.clear();
  if (info == nullptr || infoSize < static_cast<int32_t>(sizeof(FileInfoRecord)))
    return FLT_ERR_INVALID_PARAMETER;
  SpngContext context(0);
  PngHeader header;
  if (!OpenPng(&context, png, pngSize, &header, &tLastPngError)) return FLT_ERR_FORMAT;
  int32_t bits = SourceBitsOf(header);
  info->Width = static_cast<int32_t>(header.Ihdr.width);
  info->Height = static_cast<int32_t>(header.Ihdr.height);
  info->BitsPerPixel = bits;
  info->ViewPerspective = VIEW_TOP_LEFT;
  // Order is 1 for 24 and 32 bits and 0 for the palette depths 1, 4 and 8.
  info->Order = bits > 8 ? 1 : 0;
  info->XResolution = header.XResolution;
  info->YResolution = header.YResolution;
  static const char16_t kPng[] = u"PNG";
  // sizeof includes the terminating zero: four char16_t units, 8 bytes.
  memcpy(info->Compression, kPng, sizeof(kPng));
  return FLT_SUCCESS;
}

BMPKIT_API int32_t FLT_CALL bmpkit_png_load_callback(const uint8_t* png, ImageDescriptor* image,
                                                     int32_t descriptorSize, uint32_t, int32_t,
                                                     uint32_t pngSize, int32_t, FileInfoRecord*) {
  tLastPngError.clear();
  if (image == nullptr || descriptorSize != IMAGE_DESCRIPTOR_SIZE) return FLT_ERR_INVALID_PARAMETER;
  // The module hands the descriptor over uncleared; start from nothing so a
  // failure leaves nothing that looks like storage.
  ClearDescriptor(image);
  Picture decoded;
  int32_t code = BMPKIT_ERR_PNG;
  // An image refused as too large is also returned as FLT_ERR_FORMAT; only lack of memory keeps
  // its own code.
  if (!DecodePng(png, pngSize, &decoded, &tLastPngError, &code))
    return code == FLT_ERR_NO_MEMORY ? FLT_ERR_NO_MEMORY : FLT_ERR_FORMAT;
  // The bitmap is 32 bits whatever depth the info callback reported, because the decoder delivers
  // RGBA for every PNG.
  if (CoreCreateBitmap(image, IMAGE_DESCRIPTOR_SIZE, 1, decoded.Width, decoded.Height, 32, 0,
                       nullptr, VIEW_TOP_LEFT, 0, 0) != 1) {
    // A failed creation may still have left storage marked as allocated. It is freed before the
    // descriptor is cleared, since clearing loses the reference to it.
    if ((image->Flags & IMAGE_ALLOCATED) != 0) CoreFreeBitmap(image);
    ClearDescriptor(image);
    return FLT_ERR_NO_MEMORY;
  }
  const size_t rowBytes = static_cast<size_t>(decoded.Width) * 4;
  for (int32_t y = 0; y < decoded.Height; ++y) {
    // The row address is asked for each time, so the bitmap's rows need not lie Width * 4 bytes
    // apart as the decoded ones do.
    uint8_t* row = ImgBitmapRow(image, y);
    if (row == nullptr) {
      CoreFreeBitmap(image);
      ClearDescriptor(image);
      return FLT_ERR_NO_MEMORY;
    }
    // Red and blue exchanged, alpha kept: RGBA to BGRA is the same swap as back.
    BgrRowToRgba(decoded.Rgba.data() + rowBytes * static_cast<size_t>(y),
                 static_cast<size_t>(decoded.Width), 4, row);
  }
  image->ViewPerspective = VIEW_TOP_LEFT;
  image->Order = 1;
  image->ColorCount = 0;
  image->Palette = nullptr;
  image->XResolution = decoded.XResolution;
  image->YResolution = decoded.YResolution;
  return FLT_SUCCESS;
}

BMPKIT_API int32_t FLT_CALL bmpkit_png_save_callback(FltGlobalHandle* block, ImageDescriptor* image,
                                                     int32_t, int32_t bits, int32_t, uint32_t* size,
                                                     int32_t) {
  tLastPngError.clear();
  if (block == nullptr || size == nullptr) return FLT_ERR_INVALID_PARAMETER;
  // No exception may leave through the C interface. The vectors that hold the pixels, rows and
  // palette can throw when memory runs out; in that case the message may stay empty.
  try {
    return EncodeToGlobalBlock(image, bits, block, size);
  } catch (...) {
    return FLT_ERR_NO_MEMORY;
  }
}

}  // extern "C"
