#include "FormatMath.h"

#include "Assert.h"
#include "Layouts.h"

bool IsHandledBitCount(int32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

bool HasRowLayout(int32_t bits) { return bits == 2 || IsHandledBitCount(bits); }

uint64_t RowBytes(int64_t width, int32_t bitsPerPixel) {
  if (width < 0 || bitsPerPixel < 0) return 0;
  // Every width comes from a 32-bit field, so the product stays below 2^63.
  BMP_ASSERT(width <= UINT32_MAX);
  return (static_cast<uint64_t>(width) * static_cast<uint64_t>(bitsPerPixel) + 31) / 32 * 4;
}

uint64_t RowPixelBytes(int64_t width, int32_t bitsPerPixel) {
  if (width < 0 || bitsPerPixel < 0) return 0;
  BMP_ASSERT(width <= UINT32_MAX);
  return (static_cast<uint64_t>(width) * static_cast<uint64_t>(bitsPerPixel) + 7) / 8;
}

uint64_t PictureBytes(int64_t width, int32_t bitsPerPixel, uint64_t height) {
  if (height == 0) return 0;
  const uint64_t row = RowBytes(width, bitsPerPixel);
  // Held at the largest value rather than wrapped: no file is that long.
  if (row != 0 && height - 1 > (UINT64_MAX - row) / row) return UINT64_MAX;
  return row * (height - 1) + RowPixelBytes(width, bitsPerPixel);
}

uint64_t RleSourceRowBytes(int64_t width, int32_t bitsPerPixel) {
  if (width < 0) return 0;
  const uint64_t w = static_cast<uint64_t>(width);
  return bitsPerPixel == 8 ? w : (w + 1) / 2;
}

uint32_t EffectiveCompression(uint32_t compression, int32_t bitsPerPixel) {
  if (compression == BI_RGB) return BI_RGB;
  if (bitsPerPixel == 8) return BI_RLE8;
  if (bitsPerPixel == 4) return BI_RLE4;
  return compression;
}

bool IsDecodableCompression(uint32_t compression, int32_t bitsPerPixel) {
  uint32_t effective = EffectiveCompression(compression, bitsPerPixel);
  if (effective > BI_BITFIELDS) return false;
  // Read as plain rows, such data reaches the host as a picture of noise.
  return effective != BI_BITFIELDS || bitsPerPixel >= 16;
}

uint32_t PaletteEntryCount(int32_t bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

uint8_t IconColorCount(int32_t bitsPerPixel) {
  return bitsPerPixel >= 0 && bitsPerPixel < 8 ? static_cast<uint8_t>(1u << bitsPerPixel) : 0;
}

int32_t DpiFromPixelsPerMetre(int32_t pixelsPerMetre) {
  // 64-bit so that absurd header values cannot overflow; the result of any
  // 32-bit input fits in 32 bits again.
  return static_cast<int32_t>((static_cast<int64_t>(pixelsPerMetre) * 254 + 5000) / 10000);
}

uint32_t PixelsPerMetreFromDpi(int32_t dpi) {
  // Unsigned 32-bit on purpose: the written field wraps like the format's
  // other writers do for absurd resolutions.
  return (static_cast<uint32_t>(dpi) * 10000u + 127u) / 254u;
}

uint32_t PixelsPerMetreForSave(int32_t resolution, bool perMetre) {
  return perMetre ? static_cast<uint32_t>(resolution) : PixelsPerMetreFromDpi(resolution);
}
