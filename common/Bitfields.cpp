// Bitfield pixels: which masks can be delivered, and 16-bit rows in 5-5-5.
#include "Load.h"

int32_t CheckBitfieldMasks(const uint32_t* masks, bool* convert, int32_t bitsPerPixel) {
  if (bitsPerPixel == 16) {
    *convert = !(masks[0] == 0x7C00 && masks[1] == 0x3E0 && masks[2] == 0x1F);
    return FLT_SUCCESS;
  }
  // 32-bit pixels are delivered as stored, so only the one 8-8-8 layout fits.
  if (bitsPerPixel == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF)
    return FLT_SUCCESS;
  return FLT_ERR_FORMAT;
}

void ComputeBitfieldCounts(const uint32_t* masks, BitfieldCounts* counts) {
  for (int c = 0; c < 3; ++c) {
    uint32_t mask = masks[c];
    uint32_t shift = 0;
    uint32_t width = 0;
    if (mask != 0) {
      while ((mask & (1u << shift)) == 0) ++shift;
      // Only the lowest run of set bits counts.
      while (shift + width < 32 && (mask & (1u << (shift + width))) != 0) ++width;
    }
    counts->Shift[c] = shift;
    counts->Width[c] = width;
  }
}

namespace {

uint32_t ScaleTo5Bits(uint32_t unit, uint32_t mask, uint32_t shift, uint32_t width) {
  // A zero mask is an absent channel.
  if (width == 0) return 0;
  uint32_t value = (unit & mask) >> shift;
  if (width > 5) value >>= width - 5;
  else value <<= 5 - width;
  return value & 0x1F;
}

}  // namespace

void ConvertRow16To555(const uint32_t* masks, const BitfieldCounts* counts, uint8_t* row,
                       uint32_t rowLength) {
  for (uint32_t i = 0; i + 1 < rowLength; i += 2) {
    uint32_t unit = static_cast<uint32_t>(row[i]) | (static_cast<uint32_t>(row[i + 1]) << 8);
    uint32_t red = ScaleTo5Bits(unit, masks[0], counts->Shift[0], counts->Width[0]);
    uint32_t green = ScaleTo5Bits(unit, masks[1], counts->Shift[1], counts->Width[1]);
    uint32_t blue = ScaleTo5Bits(unit, masks[2], counts->Shift[2], counts->Width[2]);
    uint32_t out = (red << 10) | (green << 5) | blue;
    row[i] = static_cast<uint8_t>(out);
    row[i + 1] = static_cast<uint8_t>(out >> 8);
  }
}
