// bmptool's pictures handed to the kit's PNG writer.
#include "HostPng.h"

#include <string.h>

#include "kit/bmpkit.h"

bool WriteHostPng(const std::string& path, const HostImage& image, int32_t bits, int32_t level,
                  int32_t* bitsWritten, std::string* error, unsigned threads) {
  BmpkitImage picture;
  memset(&picture, 0, sizeof picture);
  picture.width = image.Width;
  picture.height = image.Height;
  // The kit only reads the pixels of a save.
  if (image.Indexed()) {
    if (image.Palette.size() > sizeof picture.palette) {
      *error = "the picture's palette has more than 256 entries";
      return false;
    }
    picture.indexed = 1;
    picture.pixels = const_cast<uint8_t*>(image.Indices.data());
    picture.palette_count = static_cast<int32_t>(image.Palette.size() / 4);
    memcpy(picture.palette, image.Palette.data(), image.Palette.size());
  } else if (image.PackedRgb()) {
    picture.indexed = BMPKIT_PIXELS_RGB;
    picture.pixels = const_cast<uint8_t*>(image.Rgb.data());
  } else {
    picture.pixels = const_cast<uint8_t*>(image.Rgba.data());
  }
  picture.bits_per_pixel = image.SourceBits;
  picture.x_resolution = image.XResolution;
  picture.y_resolution = image.YResolution;
  BmpkitSave save;
  memset(&save, 0, sizeof save);
  save.format = FMT_PNG;
  save.bits_per_pixel = bits;
  save.edit = BMPKIT_NEW_FILE;
  save.png_level = level;
  save.threads = static_cast<int32_t>(threads);
  BmpkitSaved saved;
  memset(&saved, 0, sizeof saved);
  if (bmpkit_save(path.c_str(), &picture, &save, &saved) != FLT_SUCCESS) {
    *error = bmpkit_last_error();
    return false;
  }
  if (bitsWritten != nullptr) *bitsWritten = saved.bits_per_pixel;
  return true;
}
