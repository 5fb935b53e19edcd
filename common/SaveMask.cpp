// The 1-bit mask bitmap behind an icon's AND mask on save.
#include "../core/CallbackTable.h"
#include "../core/CoreTags.h"
#include "Save.h"

namespace {

// Frees a mask whose storage exists but that we never began to access.
void DiscardMask(ImageDescriptor* mask) {
  CoreFreeBitmap(mask);
  BMP_FREE(mask);
}

}  // namespace

ImageDescriptor* CreateSaveMask(ImageDescriptor* source) {
  auto* mask = static_cast<ImageDescriptor*>(BMP_ALLOC(1, IMAGE_DESCRIPTOR_SIZE));
  if (mask == nullptr) return nullptr;
  CoreMemFill(mask, 0, IMAGE_DESCRIPTOR_SIZE);

  MakeMaskCallbackFn makeMask = TableMakeMaskCallback();
  if (makeMask != nullptr) {
    if (makeMask(source, mask, IMAGE_DESCRIPTOR_SIZE) != 1) {
      BMP_FREE(mask);
      return nullptr;
    }
  } else {
    // Entry 0 black (transparent), entry 1 white (drawn).
    static const uint8_t kPalette[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    if (CoreCreateBitmap(mask, IMAGE_DESCRIPTOR_SIZE, 1, source->Width, source->Height, 1, 0,
                         kPalette, source->ViewPerspective, 0, 0) != 1) {
      BMP_FREE(mask);
      return nullptr;
    }
    // An unfilled mask would hide pixels at random, so a failed fill is no mask.
    if (CoreFillBitmap(mask, CORE_PALETTE_INDEX_1) != 1) {
      DiscardMask(mask);
      return nullptr;
    }
  }
  // Without access the rows cannot be read, and the file would get no mask.
  if (CoreAccessBitmap(mask) != 1) {
    DiscardMask(mask);
    return nullptr;
  }
  return mask;
}

void InvertBytes(uint8_t* bytes, int32_t count) {
  for (int32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
}

void FreeSaveMask(ImageDescriptor* mask) {
  if (mask == nullptr) return;
  CoreReleaseBitmap(mask);
  CoreFreeBitmap(mask);
  BMP_FREE(mask);
}

int32_t WriteSaveMaskRows(CoreStream stream, ImageDescriptor* mask, const ImageDescriptor* source,
                          uint8_t* rowBuffer, uint32_t rowBytes) {
  for (int32_t i = 0; i < source->Height; ++i) {
    // A mask row we cannot read would leave image bytes where the mask goes.
    if (CoreGetRow(mask, rowBuffer, StoredRowSource(source, i), rowBytes) != 1)
      return FLT_ERR_NO_MEMORY;
    InvertBytes(rowBuffer, static_cast<int32_t>(rowBytes));
    if (!WriteWhole(stream, rowBuffer, rowBytes)) return FLT_ERR_WRITE;
  }
  return FLT_SUCCESS;
}
