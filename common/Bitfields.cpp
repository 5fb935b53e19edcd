// Bitfield pixels: which masks can be delivered, 16-bit rows in 5-5-5, and
// the exact form: any layout as 32-bit blue, green, red, alpha.
#include "Load.h"

#include <string.h>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <tmmintrin.h>
#define BMP_HAVE_SSSE3_PATH 1
#endif

#include "Layouts.h"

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

namespace {

// Shift and width of the lowest run of set bits of mask; 0 and 0 for none.
void CountChannel(uint32_t mask, uint32_t* shift, uint32_t* width) {
  *shift = 0;
  *width = 0;
  if (mask == 0) return;
  while ((mask & (1u << *shift)) == 0) ++*shift;
  // Only the lowest run of set bits counts.
  while (*shift + *width < 32 && (mask & (1u << (*shift + *width))) != 0) ++*width;
}

// v of a channel of width bits on a scale of 0 to top, rounded to nearest.
uint32_t ScaleChannel(uint64_t value, uint32_t width, uint32_t top) {
  uint64_t max = (uint64_t(1) << width) - 1;
  return static_cast<uint32_t>((value * top * 2 + max) / (max * 2));
}

uint32_t ScaleTo5Bits(uint32_t unit, uint32_t mask, uint32_t shift, uint32_t width) {
  // A zero mask is an absent channel.
  if (width == 0) return 0;
  uint32_t value = (unit & mask) >> shift;
  // A narrow channel spans the whole 5-bit range, so full intensity stays
  // full; bits of the mask above its lowest run are not the channel's.
  if (width < 5) return ScaleChannel(value & ((1u << width) - 1), width, 31);
  return (value >> (width - 5)) & 0x1F;
}

}  // namespace

void ComputeBitfieldCounts(const uint32_t* masks, BitfieldCounts* counts) {
  for (int c = 0; c < 3; ++c) CountChannel(masks[c], &counts->Shift[c], &counts->Width[c]);
}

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

bool IsUsableExactMasks(const uint32_t* masks, int32_t bitsPerPixel) {
  if (bitsPerPixel != 16 && bitsPerPixel != 32) return false;
  // Bits above a 16-bit pixel read as 0: a channel must have some inside it.
  uint32_t inside = bitsPerPixel == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  // Without a colour channel there is no picture to show.
  return ((masks[0] | masks[1] | masks[2]) & inside) != 0;
}

void PrepareExactLayout(const uint32_t* masks, int32_t bitsPerPixel, ExactLayout* layout) {
  layout->BitsPerPixel = bitsPerPixel;
  for (int c = 0; c < 4; ++c) {
    uint32_t shift = 0, width = 0;
    CountChannel(masks[c], &shift, &width);
    layout->Shift[c] = shift;
    layout->Width[c] = width;
    layout->Mask[c] = width == 0 ? 0 : static_cast<uint32_t>(((uint64_t(1) << width) - 1) << shift);
    layout->Tabled[c] = width > 0 && width <= EXACT_TABLE_BITS;
    if (!layout->Tabled[c]) continue;
    // Every value of a narrow channel, scaled once per load.
    uint32_t values = 1u << width;
    for (uint32_t v = 0; v < values; ++v)
      layout->Table[c][v] = static_cast<uint8_t>(ScaleChannel(v, width, 255));
  }
  // Stored blue, green, red bytes and an alpha byte or none: the rows are
  // already in the delivered form but for an absent alpha.
  layout->Direct = bitsPerPixel == 32 && layout->Mask[0] == 0xFF0000u &&
                   layout->Mask[1] == 0xFF00u && layout->Mask[2] == 0xFFu &&
                   (layout->Mask[3] == 0 || layout->Mask[3] == 0xFF000000u);
  // Whole bytes in another order need no scaling, only moving.
  layout->Bytewise = bitsPerPixel == 32 && layout->Width[0] == 8 && layout->Width[1] == 8 &&
                     layout->Width[2] == 8 && (layout->Width[3] == 8 || layout->Width[3] == 0);
  layout->Aligned = layout->Bytewise && layout->Shift[0] % 8 == 0 && layout->Shift[1] % 8 == 0 &&
                    layout->Shift[2] % 8 == 0 && layout->Shift[3] % 8 == 0;
  if (layout->Aligned) {
    // Delivered bytes are blue, green, red, alpha; an absent alpha takes no
    // stored byte and is made opaque afterwards.
    const int channelOf[4] = {2, 1, 0, 3};
    for (int p = 0; p < 4; ++p) {
      for (int b = 0; b < 4; ++b) {
        const int c = channelOf[b];
        layout->Order[p * 4 + b] = layout->Width[c] == 0
                                       ? 0x80
                                       : static_cast<uint8_t>(p * 4 + layout->Shift[c] / 8);
      }
    }
  }
}

namespace {

inline uint32_t ExactChannel(const ExactLayout* layout, int c, uint32_t unit) {
  uint32_t value = (unit & layout->Mask[c]) >> layout->Shift[c];
  if (layout->Tabled[c]) return layout->Table[c][value];
  // An absent channel is black, an absent alpha opaque.
  if (layout->Width[c] == 0) return c == 3 ? 255u : 0u;
  return ScaleChannel(value, layout->Width[c], 255);
}

inline uint32_t ExactPixel(const ExactLayout* layout, uint32_t unit) {
  return ExactChannel(layout, 2, unit) | (ExactChannel(layout, 1, unit) << 8) |
         (ExactChannel(layout, 0, unit) << 16) | (ExactChannel(layout, 3, unit) << 24);
}

#ifdef BMP_HAVE_SSSE3_PATH
// SSE2, the baseline of our x86 builds, has no byte shuffle: without one a
// swap of red and blue takes masks, shifts and ORs (a quarter of the plain
// load's time), with one it takes a single instruction for 4 pixels. The
// processor is asked once.
bool HasByteShuffle() {
  static const bool has = __builtin_cpu_supports("ssse3") != 0;
  return has;
}

// Whole-byte layouts, 4 pixels at a time; returns the pixels converted.
__attribute__((target("ssse3"))) uint32_t ShuffleBytewise(const ExactLayout* layout, uint8_t* row,
                                                          uint32_t pixels) {
  const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layout->Order));
  const __m128i opaque = _mm_set1_epi32(layout->Width[3] == 0 ? static_cast<int>(0xFF000000u) : 0);
  uint32_t x = 0;
  for (; pixels - x >= 4; x += 4) {
    __m128i* at = reinterpret_cast<__m128i*>(row + static_cast<size_t>(x) * 4);
    _mm_storeu_si128(at, _mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(at), order), opaque));
  }
  return x;
}
#endif

// Whole-byte channels moved into place: loop-invariant shifts on whole
// words, one loop for each alpha form, so the compiler takes several pixels
// at a time.
void ConvertBytewiseWords(const ExactLayout* layout, uint8_t* row, uint32_t pixels) {
  const uint32_t red = layout->Shift[0], green = layout->Shift[1], blue = layout->Shift[2];
  const uint32_t alpha = layout->Shift[3];
  uint8_t* const end = row + static_cast<size_t>(pixels) * 4;
  const uint32_t opaque = layout->Width[3] == 0 ? 0xFF000000u : 0;
  // The two common orders take fewer operations: blue, green, red as
  // stored, and red and blue swapped (red, green, blue, alpha bytes).
  if (red == 16 && green == 8 && blue == 0 && (opaque != 0 || alpha == 24)) {
    for (uint8_t* p = row; p < end; p += 4) {
      uint32_t unit;
      memcpy(&unit, p, 4);
      unit |= opaque;
      memcpy(p, &unit, 4);
    }
    return;
  }
  if (red == 0 && green == 8 && blue == 16 && (opaque != 0 || alpha == 24)) {
    const uint32_t kept = opaque != 0 ? 0x0000FF00u : 0xFF00FF00u;
    for (uint8_t* p = row; p < end; p += 4) {
      uint32_t unit;
      memcpy(&unit, p, 4);
      unit = (unit & kept) | ((unit >> 16) & 0xFFu) | ((unit & 0xFFu) << 16) | opaque;
      memcpy(p, &unit, 4);
    }
    return;
  }
  if (layout->Width[3] == 0) {
    for (uint8_t* p = row; p < end; p += 4) {
      uint32_t unit;
      memcpy(&unit, p, 4);
      unit = (((unit >> red) & 0xFFu) << 16) | (((unit >> green) & 0xFFu) << 8) |
             ((unit >> blue) & 0xFFu) | 0xFF000000u;
      memcpy(p, &unit, 4);
    }
    return;
  }
  for (uint8_t* p = row; p < end; p += 4) {
    uint32_t unit;
    memcpy(&unit, p, 4);
    unit = (((unit >> red) & 0xFFu) << 16) | (((unit >> green) & 0xFFu) << 8) |
           ((unit >> blue) & 0xFFu) | (((unit >> alpha) & 0xFFu) << 24);
    memcpy(p, &unit, 4);
  }
}

// Whole-byte layouts: shuffled where the processor can, the rest (all of
// it elsewhere) word by word.
void ConvertBytewise(const ExactLayout* layout, uint8_t* row, uint32_t pixels) {
  uint32_t done = 0;
#ifdef BMP_HAVE_SSSE3_PATH
  if (layout->Aligned && HasByteShuffle()) done = ShuffleBytewise(layout, row, pixels);
#endif
  ConvertBytewiseWords(layout, row + static_cast<size_t>(done) * 4, pixels - done);
}

}  // namespace

void ConvertRowToBgra(const ExactLayout* layout, uint8_t* row, uint32_t pixels) {
  if (layout->BitsPerPixel == 32) {
    if (layout->Direct && layout->Mask[3] != 0) return;
    if (layout->Bytewise) {
      ConvertBytewise(layout, row, pixels);
      return;
    }
    for (uint32_t x = 0; x < pixels; ++x) PutU32(row + x * 4, ExactPixel(layout, GetU32(row + x * 4)));
    return;
  }
  // 16-bit pixels widen to 4 bytes in place: from the right, so that no
  // stored pixel is overwritten before it is read.
  for (uint32_t x = pixels; x-- > 0;) PutU32(row + x * 4, ExactPixel(layout, GetU16(row + x * 2)));
}
