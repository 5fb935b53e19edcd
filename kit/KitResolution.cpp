/*
 * Settles each axis on its own, so one may keep its metric value while the other is converted from
 * dots per inch.
 */
#include "KitResolution.h"

#include "PngChunks.h"

namespace bmpkit {

namespace {

uint32_t AxisPixelsPerMetre(uint32_t perMetre, int32_t dpi) {
  if (perMetre != 0) return perMetre;
  return dpi > 0 ? PixelsPerMetreFromDpi(dpi) : 0;
}

}  // namespace

bool SavedPixelsPerMetre(const BmpkitImage& image, uint32_t* x, uint32_t* y) {
  *x = AxisPixelsPerMetre(image.x_pixels_per_metre, image.x_resolution);
  *y = AxisPixelsPerMetre(image.y_pixels_per_metre, image.y_resolution);
  // Tests the inputs, not the results: dots per inch alone still set the outputs, yet return
  // false.
  return image.x_pixels_per_metre != 0 || image.y_pixels_per_metre != 0;
}

}  // namespace bmpkit
