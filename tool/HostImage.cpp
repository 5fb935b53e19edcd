// The two forms of a HostImage.
#include "HostImage.h"

#include <algorithm>
#include <cstring>

void ExpandToRgba(HostImage* image) {
  if (image->PackedRgb()) {
    const size_t pixels = image->Rgb.size() / 3;
    // Filling with 255 sets every alpha; the copy below replaces only red, green and blue.
    image->Rgba.assign(pixels * 4u, 255);
    for (size_t i = 0; i < pixels; ++i) std::memcpy(&image->Rgba[4 * i], &image->Rgb[3 * i], 3);
    // PackedRgb() tests whether Rgb is empty, so clearing it is what makes the picture count as
    // RGBA.
    image->Rgb.clear();
    return;
  }
  if (!image->Indexed()) return;
  const size_t pixels = image->Indices.size();
  const size_t colors = image->Palette.size() / 4;
  image->Rgba.assign(pixels * 4u, 0);
  for (size_t i = 0; i < pixels; ++i) {
    const size_t index = image->Indices[i];
    uint8_t* dest = &image->Rgba[4 * i];
    dest[3] = 255;
    // An index past the palette keeps the zero fill: with 8 palette bytes colors is 2, so index 2
    // becomes 0, 0, 0, 255.
    if (index < colors) std::memcpy(dest, &image->Palette[4 * index], 3);
  }
  image->Indices.clear();
  image->Palette.clear();
}

bool AllOpaque(const HostImage& image) {
  const BmpkitImage picture = KitPicture(image);
  return bmpkit_has_alpha(&picture) == 0;
}

// The result borrows the pixels of image, so it must not outlive them or be freed as a kit image;
// the palette alone is copied.
BmpkitImage KitPicture(const HostImage& image) {
  BmpkitImage picture;
  std::memset(&picture, 0, sizeof picture);
  picture.width = image.Width;
  picture.height = image.Height;
  // The kit only reads the pixels of a save.
  if (image.Indexed()) {
    picture.indexed = 1;
    picture.pixels = const_cast<uint8_t*>(image.Indices.data());
    // Bounds the copy to the kit's fixed array; entries beyond it are dropped.
    const size_t bytes = std::min(image.Palette.size(), sizeof picture.palette);
    picture.palette_count = static_cast<int32_t>(bytes / 4);
    std::memcpy(picture.palette, image.Palette.data(), bytes);
  } else if (image.PackedRgb()) {
    picture.indexed = BMPKIT_PIXELS_RGB;
    picture.pixels = const_cast<uint8_t*>(image.Rgb.data());
  } else {
    picture.pixels = const_cast<uint8_t*>(image.Rgba.data());
  }
  picture.bits_per_pixel = image.SourceBits;
  picture.x_resolution = image.XResolution;
  picture.y_resolution = image.YResolution;
  return picture;
}
