// Headerless pixel data that the host describes: size and depth in the
// target descriptor, offset, palette and masks in the request.
#include "Load.h"

#include "Guards.h"
#include "Layouts.h"
#include "StreamIo.h"

namespace {

uint32_t RawCompression(int32_t format) {
  switch (format) {
    case FMT_RAW_RLE4: return BI_RLE4;
    case FMT_RAW_RLE8: return BI_RLE8;
    case FMT_RAW_BITFIELDS: return BI_BITFIELDS;
    default: return BI_RGB;
  }
}

}  // namespace

int32_t LoadRawImage(LoadRequest* request, int32_t width, int32_t height, int32_t bitsPerPixel) {
  // The host describes this data, so impossible values are its parameters.
  if (width <= 0 || height <= 0) return FLT_ERR_INVALID_PARAMETER;
  if (request->UseRawOffset != 0 && request->RawOffset < 0) return FLT_ERR_INVALID_PARAMETER;
  // A depth without a row layout could only deliver rows that nothing filled.
  if (!HasRowLayout(bitsPerPixel)) return FLT_ERR_BITS_PER_PIXEL;

  ImageDescriptor* image = request->Image;
  if (bitsPerPixel <= 8) {
    uint8_t palette[256 * 4] = {};
    if ((request->RawFlags & RAW_PALETTE_GIVEN) != 0)
      CoreMemCopy(palette, request->RawPalette, sizeof(palette));
    else
      CoreDefaultPalette(palette, bitsPerPixel);
    int32_t count = image->ColorCount;
    if (count > 256) count = 256;
    if (count < 0) count = 0;
    CoreSetPalette(image, palette, count);
  }
  uint32_t compression = RawCompression(request->FileInfo->Format);

  CoreStream stream = CoreOpenStream(request->FileHandle, STREAM_READ, 256);
  if (stream == -1) return FLT_ERR_OPEN;
  StreamGuard closer(stream);

  // An offset beyond the end shows up as short reads of the rows; a seek
  // that fails would have the rows read from elsewhere.
  int64_t offset = request->UseRawOffset != 0 ? request->RawOffset : 0;
  if (!SeekTo(stream, static_cast<uint64_t>(offset))) return FLT_ERR_SEEK;

  bool convert = false;
  if ((request->RawFlags & RAW_MASKS_GIVEN) != 0 && bitsPerPixel == 16)
    CheckBitfieldMasks(request->BitfieldMasks, &convert, 16);

  // Headerless data has no icon AND mask.
  const StoredRows rows{width, width, height, bitsPerPixel, compression, convert, false};
  return ReadImageRows(request, stream, rows);
}
