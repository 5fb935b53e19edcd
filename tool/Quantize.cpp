// Palettes for the indexed depths, made by the host kit.
#include "Quantize.h"

#include <string.h>

#include "kit/bmpkit.h"

namespace {

// Both public functions end here and differ only in the flags they pass. out is emptied before any
// check, so a refusal leaves an empty image and not the caller's earlier one.
bool Quantize(const uint8_t* rgba, int32_t width, int32_t height, int32_t maxColors,
              uint32_t flags, IndexedImage* out) {
  *out = IndexedImage();
  if (width <= 0 || height <= 0) return false;
  BmpkitImage source;
  // Fields not set below reach the kit as zero and not as stack garbage.
  memset(&source, 0, sizeof source);
  source.width = width;
  source.height = height;
  source.pixels = const_cast<uint8_t*>(rgba);  // only read
  BmpkitImage indexed;
  if (bmpkit_quantize(&source, maxColors, flags, &indexed) != FLT_SUCCESS) return false;
  // Widened before multiplying, since the product of two int32_t values can pass the 32-bit range.
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  out->ColorCount = indexed.palette_count;
  // Four bytes a colour, so 16 colours take 64. Both arrays are copied before bmpkit_image_free
  // releases the kit's image.
  out->Palette.assign(indexed.palette, indexed.palette + 4 * indexed.palette_count);
  out->Indices.assign(indexed.pixels, indexed.pixels + pixels);
  bmpkit_image_free(&indexed);
  return true;
}

}  // namespace

bool MakeIndexedImage(const uint8_t* rgba, int32_t width, int32_t height, int32_t maxColors,
                      bool keepAlpha, IndexedImage* out) {
  return Quantize(rgba, width, height, maxColors, keepAlpha ? BMPKIT_QUANTIZE_KEEP_ALPHA : 0, out);
}

bool MakeExactIndexedImage(const uint8_t* rgba, int32_t width, int32_t height, int32_t maxColors,
                           bool keepAlpha, IndexedImage* out) {
  return Quantize(rgba, width, height, maxColors,
                  BMPKIT_QUANTIZE_EXACT_ONLY | (keepAlpha ? BMPKIT_QUANTIZE_KEEP_ALPHA : 0), out);
}
