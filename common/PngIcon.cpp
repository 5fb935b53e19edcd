// PNG-compressed icon images: the host's PNG callbacks decode and encode, the
// filter moves the streams between file and memory.
#include "../core/CoreGlobal.h"
#include "../core/CoreTags.h"
#include "Guards.h"
#include "FormatMath.h"
#include "Icon.h"
#include "Layouts.h"
#include "Save.h"
#include "StreamIo.h"

namespace {

// The descriptor a PngLoadCallback fills; once the callback succeeded, the
// pixel storage it left there is freed when the guard goes.
struct DecodedPng {
  // Zeroed, so a callback that fills less leaves nothing undefined to free.
  ImageDescriptor Image{};
  bool Decoded = false;
  DecodedPng() = default;
  DecodedPng(const DecodedPng&) = delete;
  DecodedPng& operator=(const DecodedPng&) = delete;
  ~DecodedPng() {
    if (Decoded && (Image.Flags & IMAGE_ALLOCATED) != 0) CoreFreeBitmap(&Image);
  }
};

int32_t DeliverPngRows(LoadRequest* request, ImageDescriptor* decoded) {
  // A descriptor with rows needs a row length; none means nothing to hand on.
  if (decoded->Height > 0 && decoded->BytesPerLine <= 0) return FLT_ERR_NO_MEMORY;
  const uint32_t rowBytes = decoded->BytesPerLine > 0 ? static_cast<uint32_t>(decoded->BytesPerLine) : 1;
  // The host reads rows of its own bitmap's length, which the decoded stream
  // need not have: the row buffer holds both, zeros past the decoded row.
  const ImageDescriptor* target = request->Image;
  uint64_t bufferBytes = RowBytes(target->Width, target->BitsPerPixel);
  if (bufferBytes < rowBytes) bufferBytes = rowBytes;
  if (bufferBytes > UINT32_MAX) return FLT_ERR_INVALID_PARAMETER;
  BlockGuard rowBlock(BMP_ALLOC(1, static_cast<uint32_t>(bufferBytes)));
  uint8_t* row = rowBlock.Bytes();
  if (row == nullptr) return FLT_ERR_NO_MEMORY;
  CoreMemFill(row, 0, static_cast<uint32_t>(bufferBytes));
  const int32_t height = decoded->Height;
  const int32_t targetLast = request->Image->Height - 1;
  for (int32_t r = 0; r < height; ++r) {
    // A row we cannot copy is not handed on as if it were the image.
    if (CoreGetRow(decoded, row, r, rowBytes) != 1) return FLT_ERR_READ;
    uint32_t flags = LINE_FLAG_1 | LINE_FLAG_2;
    if (r == 0) flags |= LINE_FIRST_ROW;
    if (r == height - 1 || r == targetLast) flags |= LINE_LAST_ROW;
    const int32_t result = request->LineCallback(request->FileInfo, request->Image, row, flags,
                                                 r, 1, request->LineCallbackData);
    if (result != FLT_SUCCESS) return result;
  }
  return FLT_SUCCESS;
}

// Reads a PNG stream of the file and has the host's decoder turn it into a
// bitmap; the stream's block goes as soon as the decoder is done with it.
int32_t DecodePngStream(LoadRequest* request, CoreStream stream, const PngStreamPlace& place,
                        DecodedPng* decoded) {
  // A host without a PNG decoder gets the query's answer, not a call to null.
  if (request->PngLoadCallback == nullptr) return FLT_ERR_INVALID_PARAMETER;
  const uint32_t size = place.Size;
  const uint32_t offset = place.Offset;
  // Too short to hold even the signature the load driver found there.
  if (size < PNG_SIGNATURE_SIZE) return FLT_ERR_READ;
  // A hostile entry may claim any size.
  BlockGuard pngBlock;
  int32_t result = ReadBlockAt(stream, offset, size, &pngBlock);
  if (result != FLT_SUCCESS) return result;
  uint8_t* png = pngBlock.Bytes();

  FileInfoRecord* info = request->FileInfo;
  info->Flags = FILE_INFO_PNG_LOAD_FLAGS;
  info->Format = FMT_PNG;
  result = request->PngLoadCallback(png, &decoded->Image, IMAGE_DESCRIPTOR_SIZE, place.BitCount,
                                    1, size, 0, info);
  info->Format = place.FormatAfter;
  decoded->Decoded = result == FLT_SUCCESS;
  return result;
}

}  // namespace

int32_t LoadPngStream(LoadRequest* request, CoreStream stream, const PngStreamPlace& place) {
  DecodedPng decoded;
  const int32_t result = DecodePngStream(request, stream, place, &decoded);
  if (result != FLT_SUCCESS) return result;

  ImageDescriptor* target = request->Image;
  const ImageDescriptor& image = decoded.Image;
  target->ColorCount = place.ColorCount;
  target->XResolution = image.XResolution;
  target->YResolution = image.YResolution;
  target->ViewPerspective = image.ViewPerspective;
  target->Order = image.Order;
  if (image.BitsPerPixel <= 8 && image.ColorCount > 0 && image.Palette != nullptr)
    CoreSetPalette(target, image.Palette, image.ColorCount);
  return DeliverPngRows(request, &decoded.Image);
}

int32_t LoadPngIconImage(LoadRequest* request, CoreStream stream, const uint8_t* entryBytes,
                         bool askedCursor) {
  const auto* entry = reinterpret_cast<const IconDirEntry_Layout*>(entryBytes);
  PngStreamPlace place;
  place.Offset = GetU32(entry->ImageOffset);
  place.Size = GetU32(entry->BytesInResource);
  place.BitCount = askedCursor ? 0 : GetU16(entry->BitCount);
  place.ColorCount = entry->ColorCount;
  place.FormatAfter = askedCursor ? FMT_CUR : FMT_ICO_PNG;
  return LoadPngStream(request, stream, place);
}

void BuildPngIconEntry(const SaveRequest* request, IconDirEntry_Layout* entry) {
  IconEntryFacts facts;
  facts.Width = request->Image->Width;
  facts.Height = request->Image->Height;
  facts.ColorBits = facts.BitsPerPixel = request->BitsPerPixel;
  facts.Png = true;
  BuildIconEntry(facts, entry);
}

int32_t EncodePngIconImage(SaveRequest* request, int32_t trackKind, PngIconBlock* block) {
  block->Handle = nullptr;
  block->Size = 0;
  block->Kind = trackKind;
  FltGlobalHandle handle = nullptr;
  uint32_t size = 0;
  const int32_t result = request->PngSaveCallback(&handle, request->Image, FMT_PNG,
                                                  request->BitsPerPixel, 0, &size, 0);
  if (result != FLT_SUCCESS) return result;
  if (handle == nullptr) return FLT_ERR_NO_MEMORY;
  // The block is ours from the callback's success on, usable or not.
  BMP_TRACK_HANDLE(trackKind, handle);
  block->Handle = handle;
  block->Size = size;
  // No stream, or one longer than its block, cannot be written: an empty
  // page would not load, and the write would read past the block.
  if (size == 0 || CoreGlobalSize(handle) < size) {
    ReleasePngIconBlock(block);
    return FLT_ERR_NO_MEMORY;
  }
  return FLT_SUCCESS;
}

int32_t WritePngIconBlock(CoreStream stream, const PngIconBlock* block) {
  const void* bytes = CoreGlobalLock(block->Handle);
  if (bytes == nullptr) return FLT_ERR_NO_MEMORY;
  const bool whole = WriteWhole(stream, bytes, block->Size);
  CoreGlobalUnlock(block->Handle);
  return whole ? FLT_SUCCESS : FLT_ERR_WRITE;
}

void ReleasePngIconBlock(PngIconBlock* block) {
  if (block->Handle == nullptr) return;
  if (block->Kind == TRACK_GLOBAL)
    BMP_FREE_GLOBAL(block->Handle);
  else
    BMP_FREE_HANDLE(block->Handle);
  block->Handle = nullptr;
}

// Releases the PNG block when the guard goes.
struct PngBlockGuard {
  PngIconBlock Block{nullptr, 0, 0};
  PngBlockGuard() = default;
  PngBlockGuard(const PngBlockGuard&) = delete;
  PngBlockGuard& operator=(const PngBlockGuard&) = delete;
  ~PngBlockGuard() { ReleasePngIconBlock(&Block); }
};

int32_t SavePngIconFile(SaveRequest* request) {
  // Released after the stream is closed.
  PngBlockGuard png;
  StreamGuard file(CoreOpenStream(request->FileHandle, STREAM_CREATE, 256));
  CoreStream stream = file.Stream;
  if (stream == -1) return FLT_ERR_CREATE;
  IconDir_Layout header = {};
  PutU16(header.Type, ICON_TYPE_ICON);
  PutU16(header.Count, 1);
  if (!WriteWhole(stream, &header, sizeof(header))) return FLT_ERR_WRITE;
  IconDirEntry_Layout entry;
  BuildPngIconEntry(request, &entry);
  int32_t result = EncodePngIconImage(request, TRACK_GLOBAL, &png.Block);
  if (result != FLT_SUCCESS) return result;
  PutU32(entry.BytesInResource, png.Block.Size);
  PutU32(entry.ImageOffset, ICON_DIR_SIZE + ICON_ENTRY_SIZE);
  if (!WriteWhole(stream, &entry, sizeof(entry))) return FLT_ERR_WRITE;
  result = WritePngIconBlock(stream, &png.Block);
  if (result == FLT_SUCCESS && !CommitWrites(stream)) result = FLT_ERR_WRITE;
  return result;
}
