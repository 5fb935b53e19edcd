// The two forms of a HostImage.
#include "HostImage.h"

#include <cstring>

void ExpandToRgba(HostImage* image) {
  if (!image->Indexed()) return;
  const size_t pixels = image->Indices.size();
  const size_t colors = image->Palette.size() / 4;
  image->Rgba.assign(pixels * 4u, 0);
  for (size_t i = 0; i < pixels; ++i) {
    const size_t index = image->Indices[i];
    uint8_t* dest = &image->Rgba[4 * i];
    dest[3] = 255;
    if (index < colors) std::memcpy(dest, &image->Palette[4 * index], 3);
  }
  image->Indices.clear();
  image->Palette.clear();
}

uint32_t LargestIndex(const HostImage& image) {
  uint8_t largest = 0;
  for (uint8_t index : image.Indices) largest = index > largest ? index : largest;
  return largest;
}
