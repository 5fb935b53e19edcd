// Saving: the save driver, the header and palette writer, the RLE encoders and
// the icon AND mask on save.
#pragma once

#include <stdint.h>

#include "../core/Core.h"
#include "../filter/FilterRecords.h"

// Which headers a single-image file gets (chosen from the format code).
enum HeaderKind : int32_t {
  HDR_BMP = 1,
  HDR_OS2 = 2,
  HDR_OS2_2 = 3,
  HDR_BMP_RLE = 4,
  HDR_CUR = 5,
  HDR_ICO = 6,
};

HeaderKind HeaderKindForFormat(int32_t format);

// paletteBlock: the host's block; its colour entries begin 8 bytes in.
enum : uint32_t { PALETTE_BLOCK_HEAD = 8 };

int32_t WriteFileHeaders(CoreStream stream, const ImageDescriptor* converted,
                         int32_t bitsPerPixel, HeaderKind kind, const uint8_t* paletteBlock);
// One write of count 4-byte entries; true only when all were written.
bool WritePalette(CoreStream stream, const uint8_t* entries, uint32_t count);

int32_t EncodeRowRle8(CoreStream stream, const uint8_t* row, int32_t byteCount);
int32_t EncodeRowRle4(CoreStream stream, const uint8_t* row, int32_t byteCount);

// The 1-bit mask bitmap of an icon being saved (set bit: drawn pixel).
ImageDescriptor* CreateSaveMask(ImageDescriptor* source);
void InvertBytes(uint8_t* bytes, int32_t count);
void FreeSaveMask(ImageDescriptor* mask);
