// The body of fltSave: validation, the host conversion, headers, rows (raw or
// RLE), the RLE size patches and an icon's AND mask.
#include "../core/CallbackTable.h"
#include "Assert.h"
#include "Bmp.h"
#include "Icon.h"
#include "Layouts.h"
#include "Save.h"

namespace {

enum : int32_t {
  SAVE_STREAM_BUFFER = 0x80,
  ICON_LARGEST_SIDE = 255,
  ICON_PNG_LARGEST_SIDE = 256,
};

// The icon and cursor formats whose pages are classic images (a mask behind
// the rows, sides below 256).
bool IsClassicIconFormat(int32_t format) { return format == FMT_ICO || format == FMT_CUR; }

// keepAlpha: SAVE_KEEP_ALPHA, which adds 32-bit classic icon and cursor images.
bool DepthAccepted(int32_t format, int32_t depth, bool keepAlpha) {
  switch (depth) {
    case 1:
    case 4:
    case 8:
    case 24: return true;
    case 16: return format == FMT_BMP;
    case 32: return format == FMT_BMP || format == FMT_ICO_PNG || (keepAlpha && IsClassicIconFormat(format));
    default: return false;
  }
}

// Depth first, then width, then height, on the code as requested.
int32_t ValidateSaveRequest(const SaveRequest* request) {
  const int32_t format = request->Format, depth = request->BitsPerPixel;
  const ImageDescriptor* source = request->Image;
  if (!DepthAccepted(format, depth, SaveKeepsAlpha(request))) return FLT_ERR_BITS_PER_PIXEL;
  int32_t largest = INT32_MAX;
  if (IsClassicIconFormat(format)) largest = ICON_LARGEST_SIDE;
  if (format == FMT_ICO_PNG) largest = ICON_PNG_LARGEST_SIDE;
  // A negative size describes no picture (and INT32_MIN cannot be negated).
  if (source->Width < 0) return FLT_ERR_INVALID_PARAMETER;
  if (source->Width > largest) return FLT_ERR_ICON_SIZE;
  if (source->Height < 0) return FLT_ERR_INVALID_PARAMETER;
  if (source->Height > largest) return FLT_ERR_ICON_SIZE;
  // Refused before any file is made or changed, as the query refuses a PNG
  // page it has no decoder for.
  if (format == FMT_ICO_PNG && request->PngSaveCallback == nullptr) return FLT_ERR_INVALID_PARAMETER;
  return FLT_SUCCESS;
}

bool HasPageOperation(const SaveOptions* options) {
  if (options == nullptr) return false;
  if ((options->Flags & (SAVE_INSERT_PAGE | SAVE_REPLACE_PAGE)) != 0) return true;
  return options->PageNumber > 1;
}

// What one save holds from the host's conversion on, released when the
// session goes in the fixed order: stream, mask, then the host's conversion.
struct SaveSession {
  SaveRequest* Request;
  HeaderKind Kind;
  uint32_t Flags;
  ImageDescriptor* Converted;
  uint8_t* RowBuffer;
  uint8_t* PaletteBlock;
  ImageDescriptor* Mask;
  AlphaSaveMask AlphaMask;  // instead of Mask when the image keeps alpha
  CoreStream Stream;
  ~SaveSession() {
    if (Stream != -1) CoreCloseStream(Stream);
    FreeSaveMask(Mask);
    FreeAlphaSaveMask(&AlphaMask);
    Request->ReleaseCallback(Request->Image, &Converted, &Flags, &RowBuffer, &PaletteBlock);
  }
};

bool WriteU32At(CoreStream stream, uint64_t offset, uint32_t value) {
  uint8_t bytes[4];
  PutU32(bytes, value);
  return WriteAt(stream, offset, bytes, sizeof(bytes)) == FLT_SUCCESS;
}

// The end of bitmap, then the real file and image sizes over the provisional ones.
int32_t FinishRleFile(CoreStream stream, int32_t depth) {
  static const uint8_t kEndOfBitmap[2] = {0x00, 0x01};
  if (!WriteWhole(stream, kEndOfBitmap, sizeof(kEndOfBitmap))) return FLT_ERR_WRITE;
  const int64_t fileSize = StreamPosition(stream);
  const int64_t dataOffset = BMP_HEADERS_SIZE + 4 * static_cast<int64_t>(PaletteEntryCount(depth));
  if (fileSize < dataOffset || fileSize > static_cast<int64_t>(UINT32_MAX)) return FLT_ERR_WRITE;
  // A patch that does not land leaves the uncompressed sizes in the file.
  if (!WriteU32At(stream, RLE_FILE_SIZE_OFFSET, static_cast<uint32_t>(fileSize)))
    return FLT_ERR_WRITE;
  if (!WriteU32At(stream, RLE_IMAGE_SIZE_OFFSET, static_cast<uint32_t>(fileSize - dataOffset)))
    return FLT_ERR_WRITE;
  return FLT_SUCCESS;
}

// Everything after a successful conversion; the session releases what it takes.
int32_t WriteConvertedImage(SaveSession* s) {
  SaveRequest* request = s->Request;
  ImageDescriptor* source = request->Image;
  const ImageDescriptor* converted = s->Converted;
  const int32_t depth = request->BitsPerPixel;
  const bool icon = s->Kind == HDR_ICO || s->Kind == HDR_CUR;
  const bool rle = s->Kind == HDR_BMP_RLE;

  // What we read from the host's blocks must be there.
  if (converted == nullptr || s->RowBuffer == nullptr ||
      (PaletteEntryCount(depth) > 0 && s->PaletteBlock == nullptr))
    return FLT_ERR_INVALID_PARAMETER;
  SaveSizes sizes;
  if (!ComputeSaveSizes(converted->Width, converted->Height, converted->BytesPerLine, depth,
                        s->Kind, &sizes))
    return FLT_ERR_ICON_SIZE;
  const uint32_t rowBytes = static_cast<uint32_t>(converted->BytesPerLine);
  const uint64_t rleBytes = RleSourceRowBytes(converted->Width, depth);
  const uint64_t maskRowBytes = MaskRowBytes(source->Width);
  // Encoded bytes and mask rows both come from the one row buffer, and a
  // mask made from alpha reads 4 bytes a pixel of it.
  const bool alphaMask = icon && SaveKeepsAlpha(request);
  if ((rle && rleBytes > rowBytes) || (icon && maskRowBytes > rowBytes) ||
      (alphaMask && RowBytes(source->Width, 32) > rowBytes))
    return FLT_ERR_INVALID_PARAMETER;

  if (alphaMask) {
    if (!CreateAlphaSaveMask(source->Width, source->Height, &s->AlphaMask)) return FLT_ERR_NO_MEMORY;
  } else if (icon) {
    s->Mask = CreateSaveMask(source);
    if (s->Mask == nullptr) return FLT_ERR_NO_MEMORY;
  }
  s->Stream = CoreOpenStream(request->FileHandle, STREAM_CREATE, SAVE_STREAM_BUFFER);
  if (s->Stream == -1) return FLT_ERR_CREATE;
  if (WriteFileHeaders(s->Stream, converted, depth, s->Kind, sizes, s->PaletteBlock,
                       SaveResolutionPerMetre(request)) != FLT_SUCCESS)
    return FLT_ERR_WRITE;

  int32_t result = WriteSourceRows(s->Stream, request, s->Converted, s->RowBuffer,
                                   s->PaletteBlock, s->Flags, rle ? depth : 0,
                                   alphaMask ? &s->AlphaMask : nullptr);
  if (result == FLT_SUCCESS && rle) result = FinishRleFile(s->Stream, depth);
  if (result == FLT_SUCCESS && alphaMask)
    result = WriteAlphaSaveMaskRows(s->Stream, &s->AlphaMask);
  else if (result == FLT_SUCCESS && icon)
    result = WriteSaveMaskRows(s->Stream, s->Mask, source, s->RowBuffer,
                               static_cast<uint32_t>(maskRowBytes));
  if (result == FLT_SUCCESS && !CommitWrites(s->Stream)) result = FLT_ERR_WRITE;
  return result;
}

}  // namespace

int32_t WriteSourceRows(CoreStream stream, SaveRequest* request, ImageDescriptor* converted,
                        uint8_t* rowBuffer, uint8_t* paletteBlock, uint32_t flags,
                        int32_t rleDepth, AlphaSaveMask* alphaMask) {
  ImageDescriptor* source = request->Image;
  BMP_ASSERT_OR(converted->BytesPerLine >= 0, FLT_ERR_INVALID_PARAMETER);
  const uint32_t rowBytes = static_cast<uint32_t>(converted->BytesPerLine);
  // The mask reads 4 bytes a pixel; both savers refuse a row buffer that a
  // 32-bit row of this width does not fit before anything is written.
  BMP_ASSERT_OR(alphaMask == nullptr || RowBytes(alphaMask->Width, 32) <= rowBytes,
                FLT_ERR_INVALID_PARAMETER);
  for (int32_t i = 0; i < source->Height; ++i) {
    const int32_t got = request->GetRowsCallback(source, converted, rowBuffer,
                                                 StoredRowSource(source, i), 1, flags,
                                                 request->HostParam1, request->HostParam2,
                                                 paletteBlock);
    if (got != 1) return got;
    if (alphaMask != nullptr) MarkAlphaSaveMaskRow(alphaMask, i, rowBuffer);
    int32_t written = FLT_SUCCESS;
    if (rleDepth == 8)
      written = EncodeRowRle8(stream, rowBuffer, converted->Width);
    else if (rleDepth == 4)
      written = EncodeRowRle4Pixels(stream, rowBuffer, converted->Width);
    else if (!WriteWhole(stream, rowBuffer, rowBytes))
      written = FLT_ERR_WRITE;
    if (written != FLT_SUCCESS) return written;
  }
  return FLT_SUCCESS;
}

int32_t SaveImageFile(SaveRequest* request) {
  RefillCallbackTable();
  ImageDescriptor* source = request->Image;
  const int32_t depth = request->BitsPerPixel;

  int32_t result = ValidateSaveRequest(request);
  if (result != FLT_SUCCESS) return result;
  if (request->Format == FMT_BMP_RLE && depth != 4 && depth != 8) request->Format = FMT_BMP;
  if (depth > 8) request->Flags |= SAVE_DEEP_PIXELS;
  const int32_t format = request->Format;
  const HeaderKind kind = HeaderKindForSave(request);

  if (IsClassicIconFormat(format) || format == FMT_ICO_PNG) {
    if (HasPageOperation(request->Options)) {
      // No icon file to change: a new one is written. Not on a host
      // callback's own -14, which would cost the host the pages it has.
      const PageSaveResult page = SaveIconPage(request);
      if (!page.NoIconFile) return page.Code;
    }
    if (format == FMT_ICO_PNG) return SavePngIconFile(request);
  }

  // Refuse a file whose sizes cannot be stored before the host converts anything.
  SaveSizes sizes;
  const uint64_t rowBytes = RowBytes(source->Width, depth);
  if (rowBytes > INT32_MAX ||
      !ComputeSaveSizes(source->Width, source->Height, static_cast<int32_t>(rowBytes), depth, kind,
                        &sizes))
    return FLT_ERR_ICON_SIZE;

  SaveSession s{};
  s.Request = request;
  s.Kind = kind;
  s.Flags = request->Flags;
  s.Stream = -1;
  const int32_t converted =
      request->ConvertCallback(source, &s.Converted, depth, &s.Flags, &s.RowBuffer, 1,
                               request->HostParam1, request->HostParam2, &s.PaletteBlock);
  request->Flags = s.Flags;
  return converted < 1 ? converted : WriteConvertedImage(&s);
}
