// The AND mask of a classic icon or cursor image: read through the row
// pipeline's buffer into a 1-bit bitmap and handed to the imaging core.
#include "Load.h"

#include "../core/CallbackTable.h"
#include "../core/CoreTags.h"
#include "Assert.h"
#include "Guards.h"

namespace {

// The mask bitmap: its descriptor, its storage and its access, released in
// that order's reverse when the guard goes.
struct MaskBitmap {
  ImageDescriptor* Mask = nullptr;
  bool HasStorage = false;
  bool Accessed = false;
  ~MaskBitmap() {
    EndAccess();
    if (HasStorage) CoreFreeBitmap(Mask);
    if (Mask != nullptr) BMP_FREE(Mask);
  }
  // The core's mask callback takes a bitmap nobody is accessing.
  void EndAccess() {
    if (Accessed) CoreReleaseBitmap(Mask);
    Accessed = false;
  }
};

// A 1-bit bitmap of the target's size with its storage.
int32_t AllocateMaskBitmap(const ImageDescriptor* image, MaskBitmap* res) {
  res->Mask = static_cast<ImageDescriptor*>(BMP_ALLOC(1, IMAGE_DESCRIPTOR_SIZE));
  if (res->Mask == nullptr) return FLT_ERR_NO_MEMORY;
  CoreMemFill(res->Mask, 0, IMAGE_DESCRIPTOR_SIZE);
  int32_t result = CoreInitBitmap(res->Mask, IMAGE_DESCRIPTOR_SIZE, image->Width, image->Height, 1);
  if (result != 1) return result;
  res->HasStorage = true;  // a failed allocation may leave part of it behind
  result = CoreAllocBitmap(res->Mask, 1);
  if (result != 1) return result;
  if (res->Mask->BytesPerLine <= 0) return FLT_ERR_NO_MEMORY;
  return FLT_SUCCESS;
}

}  // namespace

int32_t ReadIconMask(CoreStream stream, ImageDescriptor* image, ReadBuffer* buffer,
                     int32_t fileWidth, int32_t fileHeight, bool shortOpaque,
                     uint64_t maskBytes) {
  ApplyMaskCallbackFn apply = TableApplyMaskCallback();
  if (apply == nullptr) return FLT_ERR_INVALID_PARAMETER;
  // The row pipeline reads masks of stored rows only.
  BMP_ASSERT_OR(fileWidth > 0 && fileHeight > 0, FLT_ERR_INVALID_PARAMETER);
  // The file holds mask rows of the image's stored size; the mask bitmap
  // has the target's size, so a host that chose another size still gets
  // the stored rows in place, the rest opaque (0).
  uint32_t fileRowBytes = static_cast<uint32_t>(MaskRowBytes(fileWidth));

  // Freed in this order: storage, descriptor, row buffer.
  BlockGuard rowBlock;
  MaskBitmap res;
  int32_t result = AllocateMaskBitmap(image, &res);
  if (result != FLT_SUCCESS) return result;
  uint32_t maskRowBytes = static_cast<uint32_t>(res.Mask->BytesPerLine);
  uint32_t rowBytes = maskRowBytes > fileRowBytes ? maskRowBytes : fileRowBytes;
  rowBlock.Block = BMP_ALLOC(1, rowBytes);
  uint8_t* row = rowBlock.Bytes();
  if (row == nullptr) return FLT_ERR_NO_MEMORY;
  CoreMemFill(row, 0, rowBytes);

  uint8_t palette[2 * 4];
  CoreDefaultPalette(palette, 1);
  CoreSetPalette(res.Mask, palette, 2);
  result = CoreAccessBitmap(res.Mask);
  if (result != 1) return result;
  res.Accessed = true;

  int32_t maskHeight = res.Mask->Height;
  int32_t r = 0;
  for (; r < fileHeight; ++r) {
    // A row that is not all there, or would take bytes of what follows
    // the page, is not mask.
    if (shortOpaque && maskBytes < fileRowBytes) break;
    uint32_t got = ReadRowBuffered(stream, row, fileRowBytes, buffer);
    // Short read tolerance covers the XOR rows only.
    if (got < fileRowBytes) {
      if (!shortOpaque) return FLT_ERR_READ;
      break;
    }
    if (maskBytes != UINT64_MAX) maskBytes -= fileRowBytes;
    if (r >= maskHeight) continue;
    result = CorePutRow(res.Mask, row, r, maskRowBytes);
    if (result != 1) return result;
  }
  // Rows the file does not hold are opaque.
  CoreMemFill(row, 0, rowBytes);
  for (; r < maskHeight; ++r) {
    result = CorePutRow(res.Mask, row, r, maskRowBytes);
    if (result != 1) return result;
  }
  res.EndAccess();
  return apply(image, 0, res.Mask, 6);
}
