// What the parts of imgcore share: the calls to the testing library, the
// allocation limit and the bitmap internals that the mask callbacks use.
#pragma once

#include <stdint.h>

#include <string>

#include "TestingHooks.h"
#include "imgcore_testing.h"

namespace imgcore {

uint64_t AllocationLimit();

// Counts one call of a fallible operation; true when the armed fault fires
// on it (shortBy then says how far a read or write falls short). A call that
// cannot be made to fail (a 0-byte read or write) passes canFail false: it
// is not counted and never fires. Without the testing library: false.
bool CountCall(ImgOp op, int32_t* shortBy = nullptr, bool canFail = true);
// A live object of kind made (+1) or ended (-1).
void CountLive(ImgLiveKind kind, int64_t delta);

// Bytes that a read or write of count moves when a fault with shortBy fires.
uint32_t ShortCount(uint32_t count, int32_t shortBy);

// Bitmap operations without the fault plan, for imgcore's own callbacks.
int32_t InitBitmap(ImageDescriptor* image, int32_t descriptorSize, int32_t width, int32_t height,
                   int32_t bitsPerPixel);
int32_t AllocBitmap(ImageDescriptor* image);
int32_t CreateBitmap(ImageDescriptor* image, int32_t descriptorSize, int32_t width,
                     int32_t height, int32_t bitsPerPixel, const uint8_t* palette,
                     int32_t viewPerspective);
void FreeBitmap(ImageDescriptor* image);

// A storage row of pixels and its length, or null.
uint8_t* PixelRow(const ImageDescriptor* image, int32_t row, int32_t* rowBytes);
// A row of the transparency plane and its width in pixels, or null.
const uint8_t* PlaneRow(const ImageDescriptor* image, int32_t row, int32_t* width);

// The transparency plane of an image: Width x Height bytes, made (zeroed) on
// first use; null when it cannot be made.
uint8_t* TransparencyPlane(ImageDescriptor* image);

}  // namespace imgcore
