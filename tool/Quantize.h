// Palettes for indexed depths: the exact colours when they fit, otherwise a
// quality palette from libimagequant.
#pragma once

#include <stdint.h>

#include <vector>

struct IndexedImage {
  int32_t ColorCount = 0;
  std::vector<uint8_t> Palette;  // ColorCount entries of red, green, blue, alpha
  std::vector<uint8_t> Indices;  // one byte per pixel, top row first
};

// Maps width x height RGBA pixels onto at most maxColors colours (2..256).
// keepAlpha false treats every pixel as opaque (the alpha byte of the palette
// is then 255), for formats whose palette has no alpha. False on failure.
bool MakeIndexedImage(const uint8_t* rgba, int32_t width, int32_t height, int32_t maxColors,
                      bool keepAlpha, IndexedImage* out);
// The exact colours only: false when there are more than maxColors.
bool MakeExactIndexedImage(const uint8_t* rgba, int32_t width, int32_t height, int32_t maxColors,
                           bool keepAlpha, IndexedImage* out);
