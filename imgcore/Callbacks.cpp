// The callback table and imgcore's own mask callbacks.
#include <string.h>

#include "Internal.h"

namespace {

// What a mask row holds for picture width: one bit per pixel, first pixel in
// the top bit.
uint64_t MaskBytesFor(int32_t width) { return (static_cast<uint64_t>(width) + 7) / 8; }

// Expands a 1-bit mask into the image's byte-per-pixel transparency plane; pixels stay unchanged.
// The mask may be larger than the image, in which case the extra columns and rows are ignored. A
// set bit becomes 1, which DefaultMakeMask reads as not drawn.
int32_t FLT_CALL DefaultApplyMask(ImageDescriptor* image, int32_t arg2, ImageDescriptor* mask,
                                  int32_t arg4) {
  (void)arg2;
  (void)arg4;
  if (image == nullptr || mask == nullptr) return FLT_ERR_INVALID_PARAMETER;
  int32_t width = image->Width, height = image->Height;
  if (width <= 0 || height <= 0 || mask->BitsPerPixel != 1 || mask->Width < width ||
      mask->Height < height)
    return FLT_ERR_INVALID_PARAMETER;
  // Check every mask row before touching the image, so a bad mask changes nothing.
  for (int32_t r = 0; r < height; ++r) {
    int32_t rowBytes = 0;
    if (imgcore::PixelRow(mask, r, &rowBytes) == nullptr ||
        static_cast<uint64_t>(rowBytes) < MaskBytesFor(width))
      return FLT_ERR_INVALID_PARAMETER;
  }
  uint8_t* plane = imgcore::TransparencyPlane(image);
  if (plane == nullptr) return FLT_ERR_NO_MEMORY;
  // Mask row r is picture row r counted from the bottom.
  bool bottomUp = image->ViewPerspective == VIEW_BOTTOM_LEFT;
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* bits = imgcore::PixelRow(mask, r, nullptr);
    // In a top-down image of height 3, mask row 0 goes to storage row 2 and mask row 2 to row 0.
    int32_t storageRow = bottomUp ? r : height - 1 - r;
    uint8_t* out = plane + static_cast<uint64_t>(storageRow) * static_cast<uint64_t>(width);
    // Pixel 10 is in byte 1, shifted down by 7 - 2 = 5.
    for (int32_t x = 0; x < width; ++x) out[x] = (bits[x >> 3] >> (7 - (x & 7))) & 1;
  }
  return FLT_SUCCESS;
}

// Builds a new 1-bit mask from the alpha channel of a 32-bit source, or from the transparency
// plane at other depths. Rows keep the source's storage order and perspective. Its bits have the
// opposite sense to those DefaultApplyMask takes: set means drawn.
int32_t FLT_CALL DefaultMakeMask(ImageDescriptor* source, ImageDescriptor* mask,
                                 int32_t descriptorSize) {
  if (source == nullptr || mask == nullptr || descriptorSize != IMAGE_DESCRIPTOR_SIZE) return 0;
  int32_t width = source->Width, height = source->Height;
  if (width <= 0 || height <= 0) return 0;
  bool fromAlpha = source->BitsPerPixel == 32;
  if (fromAlpha) {
    // Checks the alpha rows before CreateBitmap touches mask, and lets the later loop use them
    // without null checks.
    for (int32_t y = 0; y < height; ++y) {
      int32_t rowBytes = 0;
      if (imgcore::PixelRow(source, y, &rowBytes) == nullptr ||
          static_cast<uint64_t>(rowBytes) < static_cast<uint64_t>(width) * 4)
        return 0;
    }
  }
  uint8_t palette[2 * 4];
  CoreDefaultPalette(palette, 1);
  if (imgcore::CreateBitmap(mask, IMAGE_DESCRIPTOR_SIZE, width, height, 1, palette,
                            source->ViewPerspective) != 1)
    return 0;
  for (int32_t y = 0; y < height; ++y) {
    int32_t maskBytes = 0;
    uint8_t* bits = imgcore::PixelRow(mask, y, &maskBytes);
    // Set bits are drawn; padding counts as drawn, so the file's AND mask pads with 0.
    memset(bits, 0xFF, static_cast<size_t>(maskBytes));
    const uint8_t* pixels = fromAlpha ? imgcore::PixelRow(source, y, nullptr) : nullptr;
    int32_t planeWidth = 0;
    // Null when the source has no plane or the plane has fewer rows; those pixels, like ones past
    // planeWidth, count as drawn.
    const uint8_t* clear = fromAlpha ? nullptr : imgcore::PlaneRow(source, y, &planeWidth);
    for (int32_t x = 0; x < width; ++x) {
      bool drawn = fromAlpha ? pixels[4 * static_cast<uint64_t>(x) + 3] >= IMG_MASK_DRAWN_ALPHA
                             : (clear == nullptr || x >= planeWidth || clear[x] == 0);
      // Pixel 10 clears 0x80 >> 2 = 0x20 in byte 1, turning 0xFF into 0xDF.
      if (!drawn) bits[x >> 3] = static_cast<uint8_t>(bits[x >> 3] & ~(0x80u >> (x & 7)));
    }
  }
  return 1;
}

// Atomic so a host can replace a callback while another thread fills a table.
std::atomic<ApplyMaskCallbackFn> gApplyMask{DefaultApplyMask};
std::atomic<MakeMaskCallbackFn> gMakeMask{DefaultMakeMask};

}  // namespace

// Copies the current callbacks, so a table filled earlier keeps its old entries after a setter
// runs. Slots other than the two mask slots become null.
extern "C" CORE_API void CoreGetCallbacks(CoreCallbackTable* table) {
  if (table == nullptr) return;
  for (int32_t slot = 0; slot < CORE_CALLBACK_SLOTS; ++slot) {
    void* entry = nullptr;
    if (slot == CORE_SLOT_APPLY_MASK)
      entry = reinterpret_cast<void*>(gApplyMask.load(std::memory_order_acquire));
    else if (slot == CORE_SLOT_MAKE_MASK)
      entry = reinterpret_cast<void*>(gMakeMask.load(std::memory_order_acquire));
    table->Slots[slot].store(entry, std::memory_order_release);
  }
}

// Null is stored as given and shows up as an empty slot, not as the default.
CORE_API void ImgSetApplyMaskCallback(ApplyMaskCallbackFn callback) {
  gApplyMask.store(callback, std::memory_order_release);
}

CORE_API void ImgSetMakeMaskCallback(MakeMaskCallbackFn callback) {
  gMakeMask.store(callback, std::memory_order_release);
}

// Two separate stores: a table filled at the same moment can hold one restored callback and one
// replaced one.
CORE_API void ImgRestoreDefaultCallbacks() {
  gApplyMask.store(DefaultApplyMask, std::memory_order_release);
  gMakeMask.store(DefaultMakeMask, std::memory_order_release);
}

// Returns the built-in function whatever is installed, so a host's replacement can call on to it.
CORE_API ApplyMaskCallbackFn ImgDefaultApplyMaskCallback() { return DefaultApplyMask; }

CORE_API MakeMaskCallbackFn ImgDefaultMakeMaskCallback() { return DefaultMakeMask; }
