// The PNG side of bmpkit_save and bmpkit_save_memory (FMT_PNG).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bmpkit.h"

namespace bmpkit {

// Writes image as a PNG file at path (replacing what it held; a failed
// write leaves no file there), or into a block from malloc.
int32_t SavePngFile(const char* path, const BmpkitImage* image, const BmpkitSave* save,
                    BmpkitSaved* saved);
int32_t SavePngMemory(const BmpkitImage* image, const BmpkitSave* save, uint8_t** data,
                      size_t* size, BmpkitSaved* saved);

}  // namespace bmpkit
