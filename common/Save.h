// Saving: the save driver, the header and palette writer, the RLE encoders and
// the icon AND mask on save.
#pragma once

#include <stdint.h>

#include "../core/Core.h"
#include "../filter/FilterRecords.h"
#include "FormatMath.h"
#include "StreamIo.h"

// Which headers a single-image file gets (chosen from the format code).
enum HeaderKind : int32_t {
  HDR_BMP = 1,
  HDR_OS2 = 2,
  HDR_OS2_2 = 3,
  HDR_BMP_RLE = 4,
  HDR_CUR = 5,
  HDR_ICO = 6,
  HDR_BMP_ALPHA = 7,  // BITMAPV5HEADER with an alpha mask, 32 bits
};

HeaderKind HeaderKindForFormat(int32_t format);
// Whether a save keeps alpha: SAVE_KEEP_ALPHA asked for at 32 bits.
bool SaveKeepsAlpha(const SaveRequest* request);
// Whether the image's resolution fields are pixels per metre already:
// SAVE_RESOLUTION_PER_METRE asked for.
bool SaveResolutionPerMetre(const SaveRequest* request);
// The header kind of a save: the format's, or HDR_BMP_ALPHA for a 32-bit
// FMT_BMP save that keeps alpha.
HeaderKind HeaderKindForSave(const SaveRequest* request);

// Fixed sizes of what precedes the palette, per header kind.
enum : uint32_t {
  BMP_HEADERS_SIZE = 54,   // file header + BITMAPINFOHEADER
  OS2_HEADERS_SIZE = 26,   // file header + BITMAPCOREHEADER
  OS2_2_HEADERS_SIZE = 78, // file header + 64-byte BITMAPINFOHEADER2
  BMP_ALPHA_HEADERS_SIZE = 138, // file header + BITMAPV5HEADER
  ICON_IMAGE_OFFSET = 22,  // ICONDIR + one ICONDIRENTRY
  RLE_FILE_SIZE_OFFSET = 2,
  RLE_IMAGE_SIZE_OFFSET = 34,
};

// What the headers of a single-image file hold, computed in 64 bits.
struct SaveSizes {
  uint32_t PaletteEntries;
  uint64_t ImageBytes;      // rows of the image
  uint64_t MaskBytes;       // AND mask rows (icons and cursors)
  uint64_t DataOffset;      // BMP and OS/2: where the rows begin
  uint64_t FileSize;        // as first written (uncompressed for RLE)
  uint64_t ResourceBytes;   // icons and cursors: bytes in resource
};
// Fills sizes; false when a dimension or row length is negative or a value
// would not fit its header field (32-bit sizes, 16-bit OS/2 1.x dimensions,
// and for RLE the largest file the encoders can produce).
bool ComputeSaveSizes(int32_t width, int32_t height, int32_t bytesPerLine, int32_t bitsPerPixel,
                      HeaderKind kind, SaveSizes* sizes);

// Everything of a single-image file before its rows, with the sizes
// ComputeSaveSizes gave for the converted image. FLT_ERR_WRITE also for
// sizes that do not fit their fields: nothing is written then.
int32_t WriteFileHeaders(CoreStream stream, const ImageDescriptor* converted,
                         int32_t bitsPerPixel, HeaderKind kind, const SaveSizes& sizes,
                         const uint8_t* paletteBlock, bool resolutionPerMetre);
// The 40-byte info header of a classic icon or cursor image of the given
// size (its sizes as ComputeSaveSizes gave them), in a one-image file and in
// a page added to a file alike.
struct InfoHeader_Layout;
void PutIconImageHeader(InfoHeader_Layout* header, int32_t width, int32_t height,
                        int32_t bitsPerPixel, const SaveSizes& sizes);
// One write of count 4-byte entries; true only when all were written.
bool WritePalette(CoreStream stream, const uint8_t* entries, uint32_t count);

// RLE8 of a row of byteCount pixels.
int32_t EncodeRowRle8(CoreStream stream, const uint8_t* row, int32_t byteCount);
// RLE4 of a row of width pixels: the codes count exactly width pixels.
int32_t EncodeRowRle4Pixels(CoreStream stream, const uint8_t* row, int32_t width);

// The source row that goes i-th into the file: the bottom row of the
// picture first, whichever way the source runs. Image and mask rows alike.
inline int32_t StoredRowSource(const ImageDescriptor* source, int32_t i) {
  return source->ViewPerspective == VIEW_BOTTOM_LEFT ? i : source->Height - 1 - i;
}
// Asks the host for every row of the source (GetRowsCallback) in file order
// and writes it as the host prepared it (the converted BytesPerLine), or
// RLE-encoded when rleDepth is 8 or 4. The caller has checked that the row
// buffer holds what is written from it. alphaMask (may be null) receives
// the AND mask of 32-bit rows with alpha as they pass (see AlphaSaveMask).
struct AlphaSaveMask;
int32_t WriteSourceRows(CoreStream stream, SaveRequest* request, ImageDescriptor* converted,
                        uint8_t* rowBuffer, uint8_t* paletteBlock, uint32_t flags,
                        int32_t rleDepth, AlphaSaveMask* alphaMask = nullptr);

// The 1-bit mask bitmap of an icon being saved (set bit: drawn pixel).
ImageDescriptor* CreateSaveMask(ImageDescriptor* source);
void InvertBytes(uint8_t* bytes, int32_t count);
void FreeSaveMask(ImageDescriptor* mask);
// The AND mask behind the image rows: every mask row in the image rows'
// order, rowBytes bytes each through rowBuffer, complemented into the file's
// sense (set bit: transparent).
int32_t WriteSaveMaskRows(CoreStream stream, ImageDescriptor* mask, const ImageDescriptor* source,
                          uint8_t* rowBuffer, uint32_t rowBytes);

// The AND mask of a 32-bit icon or cursor image that keeps alpha, made from
// the rows as they are written: a pixel is masked out (set bit) where its
// alpha is 0, so a reader that draws through the mask hides only what the
// alpha hides entirely. Rows in file order, RowBytes each.
struct AlphaSaveMask {
  uint8_t* Bits = nullptr;
  uint32_t RowBytes = 0;
  int32_t Width = 0;
  int32_t Rows = 0;
};
// False when there is no memory for it (an icon is at most 256 x 256).
bool CreateAlphaSaveMask(int32_t width, int32_t height, AlphaSaveMask* mask);
// Sets the bits of file row i from a 32-bit row (blue, green, red, alpha).
void MarkAlphaSaveMaskRow(AlphaSaveMask* mask, int32_t i, const uint8_t* row);
int32_t WriteAlphaSaveMaskRows(CoreStream stream, const AlphaSaveMask* mask);
void FreeAlphaSaveMask(AlphaSaveMask* mask);
