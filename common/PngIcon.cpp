// PNG-compressed icon images: the host's PNG callbacks decode and encode, the
// filter moves the streams between file and memory.
#include "../core/CoreGlobal.h"
#include "../core/CoreTags.h"
#include "Icon.h"
#include "Layouts.h"
#include "Save.h"
#include "StreamIo.h"

namespace {

// Frees the pixel storage a successful PngLoadCallback left in the descriptor.
void FreeDecoded(ImageDescriptor* decoded) {
  if ((decoded->Flags & IMAGE_ALLOCATED) != 0) CoreFreeBitmap(decoded);
}

int32_t DeliverPngRows(LoadRequest* request, ImageDescriptor* decoded) {
  // A descriptor with rows needs a row length; none means nothing to hand on.
  if (decoded->Height > 0 && decoded->BytesPerLine <= 0) return FLT_ERR_NO_MEMORY;
  const uint32_t rowBytes = decoded->BytesPerLine > 0 ? static_cast<uint32_t>(decoded->BytesPerLine) : 1;
  auto* row = static_cast<uint8_t*>(BMP_ALLOC(1, rowBytes));
  if (row == nullptr) return FLT_ERR_NO_MEMORY;
  CoreMemFill(row, 0, rowBytes);
  const int32_t height = decoded->Height;
  const int32_t targetLast = request->Image->Height - 1;
  int32_t result = FLT_SUCCESS;
  for (int32_t r = 0; r < height; ++r) {
    // A row we cannot copy is not handed on as if it were the image.
    if (CoreGetRow(decoded, row, r, rowBytes) != 1) {
      result = FLT_ERR_READ;
      break;
    }
    uint32_t flags = LINE_FLAG_1 | LINE_FLAG_2;
    if (r == 0) flags |= LINE_FIRST_ROW;
    if (r == height - 1 || r == targetLast) flags |= LINE_LAST_ROW;
    result = request->LineCallback(request->FileInfo, request->Image, row, flags, r, 1,
                                   request->LineCallbackData);
    if (result != FLT_SUCCESS) break;
  }
  BMP_FREE(row);
  return result;
}

}  // namespace

int32_t LoadPngStream(LoadRequest* request, CoreStream stream, const PngStreamPlace& place) {
  const uint32_t size = place.Size;
  const uint32_t offset = place.Offset;
  // A hostile entry may claim any size: allocate only what the file holds.
  const int64_t end = SeekToEnd(stream);
  if (end < 0 || static_cast<uint64_t>(offset) + size > static_cast<uint64_t>(end))
    return FLT_ERR_READ;
  // Too short to hold even the signature the load driver found there.
  if (size < PNG_SIGNATURE_SIZE) return FLT_ERR_READ;

  auto* png = static_cast<uint8_t*>(BMP_ALLOC(1, size));
  if (png == nullptr) return FLT_ERR_NO_MEMORY;
  if (ReadAt(stream, offset, png, size) != FLT_SUCCESS) {
    BMP_FREE(png);
    return FLT_ERR_READ;
  }

  FileInfoRecord* info = request->FileInfo;
  info->Flags = FILE_INFO_PNG_LOAD_FLAGS;
  info->Format = FMT_PNG;
  // Zeroed, so a callback that fills less leaves nothing undefined to free.
  ImageDescriptor decoded{};
  int32_t result = request->PngLoadCallback(png, &decoded, IMAGE_DESCRIPTOR_SIZE, place.BitCount,
                                            1, size, 0, info);
  info->Format = place.FormatAfter;
  BMP_FREE(png);
  if (result != FLT_SUCCESS) return result;

  ImageDescriptor* target = request->Image;
  target->ColorCount = place.ColorCount;
  target->XResolution = decoded.XResolution;
  target->YResolution = decoded.YResolution;
  target->ViewPerspective = decoded.ViewPerspective;
  target->Order = decoded.Order;
  if (decoded.BitsPerPixel <= 8 && decoded.ColorCount > 0 && decoded.Palette != nullptr)
    CoreSetPalette(target, decoded.Palette, decoded.ColorCount);

  result = DeliverPngRows(request, &decoded);
  FreeDecoded(&decoded);
  return result;
}

int32_t LoadPngIconImage(LoadRequest* request, CoreStream stream, const uint8_t* entryBytes) {
  const auto* entry = reinterpret_cast<const IconDirEntry_Layout*>(entryBytes);
  PngStreamPlace place;
  place.Offset = GetU32(entry->ImageOffset);
  place.Size = GetU32(entry->BytesInResource);
  place.BitCount = GetU16(entry->BitCount);
  place.ColorCount = entry->ColorCount;
  place.FormatAfter = FMT_ICO_PNG;
  return LoadPngStream(request, stream, place);
}

void BuildPngIconEntry(const SaveRequest* request, IconDirEntry_Layout* entry) {
  CoreMemFill(entry, 0, sizeof(*entry));
  const int32_t width = request->Image->Width;
  const int32_t height = request->Image->Height;
  entry->Width = static_cast<uint8_t>(width == 256 ? 0 : width);
  entry->Height = static_cast<uint8_t>(height == 256 ? 0 : height);
  entry->ColorCount = IconColorCount(request->BitsPerPixel);
  PutU16(entry->BitCount, static_cast<uint16_t>(request->BitsPerPixel));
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

int32_t SavePngIconFile(SaveRequest* request) {
  CoreStream stream = CoreOpenStream(request->FileHandle, STREAM_CREATE, 256);
  if (stream == -1) return FLT_ERR_CREATE;
  IconDir_Layout header = {};
  PutU16(header.Type, ICON_TYPE_ICON);
  PutU16(header.Count, 1);
  if (!WriteWhole(stream, &header, sizeof(header))) {
    CoreCloseStream(stream);
    return FLT_ERR_WRITE;
  }
  IconDirEntry_Layout entry;
  BuildPngIconEntry(request, &entry);
  PngIconBlock block;
  int32_t result = EncodePngIconImage(request, TRACK_GLOBAL, &block);
  if (result == FLT_SUCCESS) {
    PutU32(entry.BytesInResource, block.Size);
    PutU32(entry.ImageOffset, ICON_DIR_SIZE + ICON_ENTRY_SIZE);
    if (!WriteWhole(stream, &entry, sizeof(entry)))
      result = FLT_ERR_WRITE;
    else
      result = WritePngIconBlock(stream, &block);
  }
  if (result == FLT_SUCCESS && !CommitWrites(stream)) result = FLT_ERR_WRITE;
  CoreCloseStream(stream);
  ReleasePngIconBlock(&block);
  return result;
}
