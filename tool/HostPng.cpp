// bmptool's pictures handed to the kit's PNG writer.
#include "HostPng.h"

#include <string.h>

#include "kit/bmpkit.h"

// Gives the kit the whole picture in one bmpkit_save call; bits passes through unchanged, so 0
// leaves the depth to the kit.
bool WriteHostPng(const std::string& path, const HostImage& image, int32_t bits, int32_t level,
                  int32_t* bitsWritten, std::string* error, unsigned threads) {
  // Palette entries take four bytes, so 1024 bytes make 256 entries.
  if (image.Indexed() && image.Palette.size() > 1024) {
    *error = "the picture's palette has more than 256 entries";
    return false;
  }
  const BmpkitImage picture = KitPicture(image);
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
  // Reached only after a successful save; a failure leaves the caller's value untouched.
  if (bitsWritten != nullptr) *bitsWritten = saved.bits_per_pixel;
  return true;
}
