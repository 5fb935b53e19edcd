// Saving: the caller's picture becomes a 32-bit imgcore bitmap, and fltSave
// asks the kit for it in the file's depth through the conversion callbacks
// and for PNG pages through the PNG save callback. Page edits are saves
// into an existing icon or cursor file.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <type_traits>

#include <stddef.h>

#include "KitEdit.h"
#include "KitInternal.h"
#include "KitRequests.h"
#include "KitResolution.h"
#include "KitPngFile.h"
#include "bmpkit_png.h"
#include "common/Layouts.h"
#include "common/StreamIo.h"
#include "core/CoreGlobal.h"

using namespace bmpkit;

namespace {

// HostParam1 bits. HOST_BLACK_UNDER_MASK: a classic icon or cursor save.
// Windows draws such an image XOR over the screen where the AND mask is set,
// so a hidden pixel must be black there, or it shows as the background
// inverted. HOST_ROWS_KEEP_ALPHA: 32-bit rows carry the alpha in their fourth
// byte, for a save with SAVE_KEEP_ALPHA (without it that byte is 0).
enum : FltHostValue { HOST_BLACK_UNDER_MASK = 1, HOST_ROWS_KEEP_ALPHA = 2 };
bool HiddenByMask(const uint8_t* rgbaPixel) { return rgbaPixel[3] < IMG_MASK_DRAWN_ALPHA; }

// HostParam2: the caller's picture. A direct save (every format but icons and
// cursors) takes its rows from it, with no bitmap beside it; an indexed
// target of an indexed picture keeps the picture's indices and palette.
struct SaveContext {
  const BmpkitImage* Image;
  bool Direct;
  std::string* PaletteFailure;  // why no palette could be made, when not for memory
  int32_t Colors;               // the most palette entries asked for; 0: what the depth holds
  PaletteChoice Palette;
};

// The palette a save asks for (BmpkitSave.colors, no_dither) at its depth.
struct SavePalette {
  int32_t Colors = 0;
  PaletteChoice Choice;
};

// What ConvertCallback hands the module. The descriptor comes first so the
// descriptor pointer the module passes back leads to the whole record.
struct ConvertedImage {
  ImageDescriptor Descriptor;
  std::vector<uint8_t> Indices;  // depths 1 to 8: one palette index per pixel, storage order
  const uint8_t* RowIndices;  // the indices the rows come from: Indices, or the caller's own
  uint8_t* RowBuffer;
  uint8_t* PaletteBlock;  // 8-byte head, then blue, green, red, 0 entries
  std::vector<uint8_t> DeepRow;  // a direct save's row as blue, green, red, alpha
};
static_assert(std::is_standard_layout<ConvertedImage>::value, "descriptor must lead the record");

enum : int32_t { PALETTE_BLOCK_HEAD = 8 };

// The index of the palette's darkest entry, made black when makeBlack.
uint8_t DarkestEntry(IndexedPicture* indexed, bool makeBlack) {
  int32_t darkest = 0;
  int32_t darkestSum = 3 * 255 + 1;
  for (int32_t c = 0; c < indexed->ColorCount; ++c) {
    const uint8_t* entry = &indexed->Palette[4 * static_cast<size_t>(c)];
    int32_t sum = entry[0] + entry[1] + entry[2];
    if (sum < darkestSum) {
      darkest = c;
      darkestSum = sum;
    }
  }
  if (makeBlack && indexed->ColorCount > 0) {
    uint8_t* entry = &indexed->Palette[4 * static_cast<size_t>(darkest)];
    entry[0] = entry[1] = entry[2] = 0;
  }
  return static_cast<uint8_t>(darkest);
}

// A classic icon's palette, rgba's hidden pixels already black. Black is
// exact when it fits among the drawn colours; when only the drawn colours
// fit, they stay exact and the hidden pixels take the darkest of them; a
// quantized palette gets a black entry for them (a free one, else its
// darkest made black), as dithering may spread colours into the hidden area.
bool IndexIconImage(const std::vector<uint8_t>& rgba, int32_t width, int32_t height,
                    int32_t entries, const PaletteChoice& choice, IndexedPicture* indexed,
                    std::string* why) {
  const uint8_t* pixels = rgba.data();
  if (MakeExactIndexedPicture(pixels, width, height, entries, false, indexed)) return true;
  size_t count = rgba.size() / 4;
  const uint8_t* drawn = nullptr;
  bool anyHidden = false;
  for (size_t i = 0; i < count; ++i) {
    if (HiddenByMask(pixels + 4 * i))
      anyHidden = true;
    else if (drawn == nullptr)
      drawn = pixels + 4 * i;
  }
  bool exact = false;
  if (anyHidden && drawn != nullptr) {
    std::vector<uint8_t> shown(rgba);
    for (size_t i = 0; i < count; ++i) {
      if (HiddenByMask(pixels + 4 * i)) memcpy(&shown[4 * i], drawn, 3);
    }
    exact = MakeExactIndexedPicture(shown.data(), width, height, entries, false, indexed);
  }
  if (!exact && !MakeIndexedPicture(pixels, width, height, entries, false, choice, indexed, why)) return false;
  if (!anyHidden || indexed->ColorCount <= 0) return true;
  uint8_t hidden;
  if (!exact && indexed->ColorCount < entries) {
    // A free entry takes black, and the drawn colours stay as quantized.
    indexed->Palette.insert(indexed->Palette.end(), {0, 0, 0, 255});
    hidden = static_cast<uint8_t>(indexed->ColorCount++);
  } else {
    hidden = DarkestEntry(indexed, !exact);
  }
  for (size_t i = 0; i < count; ++i) {
    if (HiddenByMask(pixels + 4 * i)) indexed->Indices[i] = hidden;
  }
  return true;
}

// The depths with a palette: the module's own rule.
bool IsIndexedDepth(int32_t bits) { return PaletteEntryCount(bits) != 0; }

// The caller's own indices and as much of its palette as the depth holds,
// when every index fits the depth.
// The indices themselves are read where they are, not copied.
bool IsPackedRgb(const BmpkitImage* image) { return image->indexed == BMPKIT_PIXELS_RGB; }
bool HoldsIndices(const BmpkitImage* image) { return image->indexed && !IsPackedRgb(image); }

bool TakeOwnIndices(const BmpkitImage* image, int32_t entries, IndexedPicture* indexed) {
  if (image == nullptr || !HoldsIndices(image)) return false;
  const size_t pixels = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
  if (entries < 256) {
    const uint8_t limit = static_cast<uint8_t>(entries);
    for (size_t i = 0; i < pixels; ++i)
      if (image->pixels[i] >= limit) return false;
  }
  indexed->ColorCount = std::min<int32_t>(image->palette_count, entries);
  indexed->Palette.assign(image->palette, image->palette + 4 * indexed->ColorCount);
  return true;
}

// The caller's pixel as RGBA.
const uint8_t* PixelRgba(const BmpkitImage* image, size_t i, uint8_t* scratch) {
  if (!image->indexed) return image->pixels + 4 * i;
  if (IsPackedRgb(image)) {
    memcpy(scratch, image->pixels + 3 * i, 3);
    scratch[3] = 255;
    return scratch;
  }
  uint8_t index = image->pixels[i];
  if (index < image->palette_count) {
    memcpy(scratch, image->palette + 4 * index, 4);
  } else {
    scratch[0] = scratch[1] = scratch[2] = 0;
    scratch[3] = 255;
  }
  if (image->hidden != nullptr && image->hidden[i]) scratch[3] = 0;
  return scratch;
}

// The caller's picture as RGBA: its own pixels, or its indices expanded.
const uint8_t* PictureRgba(const BmpkitImage* image, std::vector<uint8_t>* expanded) {
  if (!image->indexed) return image->pixels;
  const size_t pixels = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
  expanded->resize(pixels * 4);
  uint8_t scratch[4];
  for (size_t i = 0; i < pixels; ++i) memcpy(&(*expanded)[4 * i], PixelRgba(image, i, scratch), 4);
  return expanded->data();
}

void FreeConverted(ConvertedImage* converted) {
  if (converted == nullptr) return;
  free(converted->RowBuffer);
  free(converted->PaletteBlock);
  delete converted;
}

int32_t Convert(ImageDescriptor* source, int32_t bits, bool blackUnderMask,
                const SaveContext* context, ConvertedImage** out) {
  if (!IsHandledBitCount(bits)) return FLT_ERR_BITS_PER_PIXEL;
  if (source == nullptr || source->Width < 0 || source->Height < 0) {
    return FLT_ERR_INVALID_PARAMETER;
  }
  const uint64_t rowBytes = RowBytes(source->Width, bits);
  const uint64_t maskRowBytes = MaskRowBytes(source->Width);
  if (rowBytes > INT32_MAX) return FLT_ERR_NO_MEMORY;
  ConvertedImage* converted = new (std::nothrow) ConvertedImage();
  if (converted == nullptr) return FLT_ERR_NO_MEMORY;
  *out = converted;  // released by the caller on every path
  ImageDescriptor& d = converted->Descriptor;
  d.Width = source->Width;
  d.Height = source->Height;
  d.BitsPerPixel = bits;
  d.BytesPerLine = static_cast<int32_t>(rowBytes);
  d.ViewPerspective = source->ViewPerspective;
  d.Order = bits > 8 ? 1 : 0;
  d.XResolution = source->XResolution;
  d.YResolution = source->YResolution;
  // Never less than one byte, so an empty picture still gets a buffer.
  size_t bufferBytes = static_cast<size_t>(rowBytes > maskRowBytes ? rowBytes : maskRowBytes);
  converted->RowBuffer = static_cast<uint8_t*>(calloc(bufferBytes + 1, 1));
  const int32_t entries = static_cast<int32_t>(PaletteEntryCount(bits));
  converted->PaletteBlock = static_cast<uint8_t*>(calloc(PALETTE_BLOCK_HEAD + 4 * entries, 1));
  if (converted->RowBuffer == nullptr || converted->PaletteBlock == nullptr) {
    return FLT_ERR_NO_MEMORY;
  }
  if (entries == 0) return FLT_SUCCESS;

  IndexedPicture indexed;
  // The palette may be asked to hold fewer colours than the depth does.
  const int32_t colors = context != nullptr && context->Colors > 0 && context->Colors < entries
                             ? context->Colors
                             : entries;
  const PaletteChoice choice = context != nullptr ? context->Palette : PaletteChoice();
  const bool direct = context != nullptr && context->Direct;
  const bool own = direct && TakeOwnIndices(context->Image, colors, &indexed);
  if (!own) {
    std::vector<uint8_t> rgba;
    const uint8_t* pixels = nullptr;
    if (direct) {
      // More colours than the depth holds: quantized from the colours.
      pixels = PictureRgba(context->Image, &rgba);
    } else {
      if (!BitmapToRgba(source, false, &rgba)) return FLT_ERR_INVALID_PARAMETER;
      pixels = rgba.data();
    }
    // A file palette has no alpha: transparency of icons travels in the mask.
    std::string why;
    bool indexedOk = blackUnderMask
                         ? IndexIconImage(rgba, source->Width, source->Height, colors, choice, &indexed, &why)
                         : MakeIndexedPicture(pixels, source->Width, source->Height, colors,
                                              false, choice, &indexed, &why);
    if (!indexedOk) {
      if (context != nullptr && context->PaletteFailure != nullptr) *context->PaletteFailure = why;
      return FLT_ERR_NO_MEMORY;
    }
  }
  if (own) {
    converted->RowIndices = context->Image->pixels;
  } else {
    // Taken over, not copied; never empty, so an empty picture has rows too.
    converted->Indices.swap(indexed.Indices);
    if (converted->Indices.empty()) converted->Indices.resize(1);
    converted->RowIndices = converted->Indices.data();
  }
  uint8_t* entry = converted->PaletteBlock + PALETTE_BLOCK_HEAD;
  for (int32_t i = 0; i < indexed.ColorCount && i < entries; ++i) {
    entry[4 * i + 0] = indexed.Palette[4 * i + 2];
    entry[4 * i + 1] = indexed.Palette[4 * i + 1];
    entry[4 * i + 2] = indexed.Palette[4 * i + 0];
    entry[4 * i + 3] = 0;
  }
  return FLT_SUCCESS;
}

void PackDeepRow(const uint8_t* source, int32_t sourceStep, int32_t width, int32_t bits,
                 bool keepAlpha, uint8_t* out) {
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t* p = source + static_cast<size_t>(x) * sourceStep;  // blue, green, red
    if (bits == 16) {
      uint32_t v = (static_cast<uint32_t>(p[2] >> 3) << 10) | (static_cast<uint32_t>(p[1] >> 3) << 5) |
                   static_cast<uint32_t>(p[0] >> 3);
      out[2 * x] = static_cast<uint8_t>(v);
      out[2 * x + 1] = static_cast<uint8_t>(v >> 8);
    } else {
      int32_t step = bits / 8;
      out[step * x + 0] = p[0];
      out[step * x + 1] = p[1];
      out[step * x + 2] = p[2];
      if (bits == 32) out[step * x + 3] = keepAlpha && sourceStep == 4 ? p[3] : 0;
    }
  }
}

int32_t FLT_CALL ConvertRows(ImageDescriptor* source, ImageDescriptor** converted,
                             int32_t bitsPerPixel, uint32_t*, uint8_t** rowBuffer, int32_t,
                             FltHostValue hostParam1, FltHostValue hostParam2,
                             uint8_t** paletteBlock) {
  if (converted == nullptr || rowBuffer == nullptr || paletteBlock == nullptr) {
    return FLT_ERR_INVALID_PARAMETER;
  }
  *converted = nullptr;
  *rowBuffer = nullptr;
  *paletteBlock = nullptr;
  ConvertedImage* image = nullptr;
  int32_t result;
  try {
    result = Convert(source, bitsPerPixel, (hostParam1 & HOST_BLACK_UNDER_MASK) != 0,
                     reinterpret_cast<const SaveContext*>(hostParam2), &image);
  } catch (...) {
    result = FLT_ERR_NO_MEMORY;
  }
  if (image != nullptr) {
    // Handed over even on failure: ReleaseCallback follows every conversion.
    *converted = &image->Descriptor;
    *rowBuffer = image->RowBuffer;
    *paletteBlock = image->PaletteBlock;
  }
  return result;
}

int32_t FLT_CALL GetRow(ImageDescriptor* source, ImageDescriptor* converted, uint8_t* rowBuffer,
                        int32_t row, int32_t rowCount, uint32_t, FltHostValue hostParam1,
                        FltHostValue hostParam2, uint8_t*) {
  if (source == nullptr || converted == nullptr || rowBuffer == nullptr || rowCount != 1) {
    return FLT_ERR_INVALID_PARAMETER;
  }
  ConvertedImage* image = reinterpret_cast<ConvertedImage*>(converted);
  const ImageDescriptor& d = image->Descriptor;
  if (row < 0 || row >= d.Height) return FLT_ERR_INVALID_PARAMETER;
  if (IsIndexedDepth(d.BitsPerPixel)) {
    memset(rowBuffer, 0, static_cast<size_t>(d.BytesPerLine));
    if (image->RowIndices == nullptr) return FLT_ERR_INVALID_PARAMETER;
    PackIndices(image->RowIndices + static_cast<size_t>(row) * static_cast<size_t>(d.Width),
                   d.Width, d.BitsPerPixel, rowBuffer);
    return FLT_SUCCESS;
  }
  // Each deeper row below is written pixel byte by pixel byte: only the
  // padding after them is left to clear.
  const size_t pixelBytes = static_cast<size_t>(d.Width) * static_cast<size_t>(d.BitsPerPixel / 8);
  if (pixelBytes > static_cast<size_t>(d.BytesPerLine)) return FLT_ERR_INVALID_PARAMETER;
  memset(rowBuffer + pixelBytes, 0, static_cast<size_t>(d.BytesPerLine) - pixelBytes);
  const bool keepAlpha = (hostParam1 & HOST_ROWS_KEEP_ALPHA) != 0;
  const SaveContext* context = reinterpret_cast<const SaveContext*>(hostParam2);
  if (context != nullptr && context->Direct) {
    // A direct save: the row from the caller's picture, as blue, green, red, alpha.
    const BmpkitImage* picture = context->Image;
    if (picture->width != d.Width || row >= picture->height) return FLT_ERR_INVALID_PARAMETER;
    if (IsPackedRgb(picture) && d.BitsPerPixel == 24) {
      // Packed RGB to a 24-bit row: each pixel's bytes swapped, nothing else.
      const size_t width = static_cast<size_t>(d.Width);
      SwapRedBlue24(picture->pixels + static_cast<size_t>(row) * width * 3u, width, rowBuffer);
      return FLT_SUCCESS;
    }
    if (!picture->indexed && (d.BitsPerPixel == 24 || d.BitsPerPixel == 32)) {
      // The common case in one pass: RGBA straight into the file's order.
      const uint8_t* p = picture->pixels + static_cast<size_t>(row) * static_cast<size_t>(d.Width) * 4u;
      const int32_t step = d.BitsPerPixel / 8;
      uint8_t* out = rowBuffer;
      if (step == 4) {
        // A word a pixel, which the compiler vectorises (a byte loop did not).
        Bgra32ToRgba(p, static_cast<size_t>(d.Width), true, out);
        if (!keepAlpha)
          for (int32_t x = 0; x < d.Width; ++x) out[4 * x + 3] = 0;
        return FLT_SUCCESS;
      }
      for (int32_t x = 0; x < d.Width; ++x, p += 4, out += step) {
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        if (step == 4) out[3] = keepAlpha ? p[3] : 0;
      }
      return FLT_SUCCESS;
    }
    std::vector<uint8_t>& bgra = image->DeepRow;
    bgra.resize(static_cast<size_t>(d.Width) * 4u);
    const size_t first = static_cast<size_t>(row) * static_cast<size_t>(d.Width);
    uint8_t scratch[4];
    for (int32_t x = 0; x < d.Width; ++x) {
      const uint8_t* p = PixelRgba(picture, first + static_cast<size_t>(x), scratch);
      bgra[4 * x + 0] = p[2];
      bgra[4 * x + 1] = p[1];
      bgra[4 * x + 2] = p[0];
      bgra[4 * x + 3] = p[3];
    }
    PackDeepRow(bgra.data(), 4, d.Width, d.BitsPerPixel, keepAlpha, rowBuffer);
    return FLT_SUCCESS;
  }
  const uint8_t* sourceRow = ImgBitmapRow(source, row);
  if (sourceRow == nullptr || (source->BitsPerPixel != 32 && source->BitsPerPixel != 24) ||
      source->Width != d.Width) {
    return FLT_ERR_INVALID_PARAMETER;
  }
  PackDeepRow(sourceRow, source->BitsPerPixel / 8, d.Width, d.BitsPerPixel, keepAlpha, rowBuffer);
  return FLT_SUCCESS;
}

int32_t FLT_CALL ReleaseRows(ImageDescriptor*, ImageDescriptor** converted, uint32_t*,
                             uint8_t** rowBuffer, uint8_t** paletteBlock) {
  if (converted != nullptr && *converted != nullptr) {
    FreeConverted(reinterpret_cast<ConvertedImage*>(*converted));
    *converted = nullptr;
  }
  if (rowBuffer != nullptr) *rowBuffer = nullptr;
  if (paletteBlock != nullptr) *paletteBlock = nullptr;
  return FLT_SUCCESS;
}

// The depth a save uses when none is asked for: 32 for a picture with alpha
// wherever the module keeps it; else the picture's own, 24 for depths the
// format cannot hold, and 32 only where the format keeps alpha.
int32_t DefaultDepth(int32_t format, const BmpkitImage* image, bool hasAlpha) {
  if (hasAlpha && (format == FMT_BMP || format == FMT_ICO || format == FMT_CUR || format == FMT_ICO_PNG))
    return 32;
  int32_t bits = image->bits_per_pixel != 0 ? image->bits_per_pixel : (HoldsIndices(image) ? 8 : 24);
  bool accepted = IsIndexedDepth(bits) || bits == 24;
  if (format == FMT_BMP) accepted = accepted || bits == 16 || bits == 32;
  if (format == FMT_ICO_PNG) accepted = accepted || bits == 32;
  return accepted ? bits : 24;
}

int32_t CheckImage(const BmpkitImage* image) {
  if (image == nullptr || image->pixels == nullptr || image->width <= 0 || image->height <= 0)
    return Fail(FLT_ERR_INVALID_PARAMETER, "no picture to save");
  if (HoldsIndices(image) && (image->palette_count < 0 || image->palette_count > 256))
    return Fail(FLT_ERR_INVALID_PARAMETER, "an indexed picture has 0 to 256 palette entries");
  return FLT_SUCCESS;
}


// Whether any pixel of the picture is not opaque.
bool HasAlpha(const BmpkitImage* image) {
  const size_t pixels = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
  if (IsPackedRgb(image)) return false;
  if (!image->indexed) return !AllOpaque(image->pixels, pixels);
  // Indices beyond the palette are opaque black: an opaque palette and no
  // mask make an opaque picture, whatever the indices.
  bool opaquePalette = image->hidden == nullptr;
  for (int32_t i = 0; opaquePalette && i < image->palette_count; ++i)
    opaquePalette = image->palette[4 * i + 3] == 255;
  if (opaquePalette) return false;
  uint8_t scratch[4];
  for (size_t i = 0; i < pixels; ++i)
    if (PixelRgba(image, i, scratch)[3] != 255) return true;
  return false;
}

// Saves image into the file. The source bitmap is blue, green, red, alpha:
// the alpha is what the core's mask callback reads for an icon's transparency.
int32_t SaveInto(KitFile* file, const BmpkitImage* image, int32_t format, int32_t bits,
                 bool hasAlpha, int32_t page, uint32_t pageFlags, const SavePalette& palette,
                 BmpkitSaved* saved) {
  // The module keeps the alpha of a 32-bit BMP (in a V5 header) and of a
  // 32-bit classic icon image (which it writes at 32 bits only then).
  const bool classicIcon = format == FMT_ICO || format == FMT_CUR;
  const bool keepAlpha = bits == 32 && (classicIcon || (format == FMT_BMP && hasAlpha));
  // A 32-bit icon image draws by its alpha: hidden pixels keep their colour.
  const bool blackUnderMask = classicIcon && !keepAlpha;
  // Icon images go through a bitmap of the core, whose alpha its mask
  // callback reads; they are small. Every other save reads the caller's
  // picture itself, so the picture is not copied again.
  const bool throughBitmap = classicIcon || format == FMT_ICO_PNG;
  ImageDescriptor source;
  memset(&source, 0, sizeof source);
  bool filled = true;
  if (!throughBitmap) {
    source.Width = image->width;
    source.Height = image->height;
    source.BitsPerPixel = HoldsIndices(image) ? 8 : IsPackedRgb(image) ? 24 : 32;
    source.BytesPerLine = image->width * (source.BitsPerPixel / 8);
    source.ViewPerspective = VIEW_TOP_LEFT;
  } else if (CoreCreateBitmap(&source, IMAGE_DESCRIPTOR_SIZE, 1, image->width, image->height, 32,
                              0, nullptr, VIEW_TOP_LEFT, 0, 0) != 1) {
    return Fail(FLT_ERR_NO_MEMORY, "no memory for the picture");
  } else {
    CoreAccessBitmap(&source);
  }
  const size_t width = static_cast<size_t>(image->width);
  std::vector<uint8_t> row(throughBitmap ? width * 4 + 4 : 0);
  std::vector<uint8_t> expanded(throughBitmap && image->indexed ? width * 4 + 4 : 0);
  for (int32_t y = 0; throughBitmap && y < image->height && filled; ++y) {
    const size_t first = static_cast<size_t>(y) * width;
    // The row as RGBA: the caller's own, or its indices or RGB expanded.
    const uint8_t* rgba = image->pixels + 4 * first;
    if (image->indexed) {
      for (size_t x = 0; x < width; ++x) PixelRgba(image, first + x, &expanded[4 * x]);
      rgba = expanded.data();
    }
    // Red and blue exchanged: RGBA to BGRA is the same swap as back.
    Bgra32ToRgba(rgba, width, true, row.data());
    if (blackUnderMask) {
      for (size_t x = 0; x < width; ++x)
        if (HiddenByMask(rgba + 4 * x)) row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 0;
    }
    filled = CorePutRow(&source, row.data(), y, static_cast<uint32_t>(image->width) * 4) == 1;
  }
  source.XResolution = image->x_resolution;
  source.YResolution = image->y_resolution;
  uint32_t xPerMetre = 0, yPerMetre = 0;
  const bool perMetre = SavedPixelsPerMetre(*image, &xPerMetre, &yPerMetre);
  if (perMetre) {
    // The module writes these bits as the header's unsigned fields.
    source.XResolution = static_cast<int32_t>(xPerMetre);
    source.YResolution = static_cast<int32_t>(yPerMetre);
  }
  int32_t result = FLT_ERR_NO_MEMORY;
  int saveErrno = 0;
  std::string paletteFailure;
  if (filled) {
    SaveContext context{image, !throughBitmap, &paletteFailure, palette.Colors, palette.Choice};
    SaveOptions options;
    memset(&options, 0, sizeof options);
    options.HostFieldSize = sizeof options;
    options.PageNumber = page;
    options.Flags = pageFlags | (keepAlpha ? SAVE_KEEP_ALPHA : 0u) |
                    (perMetre ? SAVE_RESOLUTION_PER_METRE : 0u);
    SaveRequest request;
    memset(&request, 0, sizeof request);
    request.FileHandle = file->Handle();
    request.Image = &source;
    request.BitsPerPixel = bits;
    request.Format = format;
    request.HostParam1 = (blackUnderMask ? FltHostValue{HOST_BLACK_UNDER_MASK} : FltHostValue{0}) |
                         (keepAlpha ? FltHostValue{HOST_ROWS_KEEP_ALPHA} : FltHostValue{0});
    request.HostParam2 = reinterpret_cast<FltHostValue>(&context);
    request.Options = &options;
    request.ConvertCallback = ConvertRows;
    request.GetRowsCallback = GetRow;
    request.ReleaseCallback = ReleaseRows;
    request.PngSaveCallback = bmpkit_png_save_callback;
    ClearPngError();
    // The module's codes say which step failed; the system's error says why
    // (a full disk, a file size limit, an I/O error).
    errno = 0;
    result = CurrentModule().save(&request);
    saveErrno = errno;
    if (saved != nullptr) {
      saved->format = request.Format;
      saved->bits_per_pixel = bits;
      saved->kept_alpha = keepAlpha && request.Format != FMT_ICO_PNG ? 1 : 0;
    }
  }
  if (throughBitmap) {
    CoreReleaseBitmap(&source);
    CoreFreeBitmap(&source);
  }
  if (result == FLT_SUCCESS) return Succeed();
  if (!filled) return Fail(FLT_ERR_NO_MEMORY, "no memory for the picture");
  // The module reports a palette that could not be made as a lack of memory;
  // the cause is known here.
  if (!paletteFailure.empty())
    return Fail(BMPKIT_ERR_FAILURE, "cannot save at " + std::to_string(bits) +
                                        " bits: the palette cannot be made: " + paletteFailure);
  // The module's code for sizes a file cannot record is named for icons;
  // a bitmap meets it where its 32-bit size fields overflow.
  if (result == FLT_ERR_ICON_SIZE && !IsIconFormat(format))
    return Fail(result, "cannot save a " + std::to_string(image->width) + " x " +
                            std::to_string(image->height) + " picture at " + std::to_string(bits) +
                            " bits: too large for a " + bmpkit_format_name(format) +
                            " file, whose sizes are 32-bit fields (code " + std::to_string(result) +
                            ")");
  std::string reason = "cannot save at " + std::to_string(bits) + " bits: " + CodeLine(result);
  const bool io = result == FLT_ERR_WRITE || result == FLT_ERR_SEEK;
  if (io && saveErrno != 0) reason += ": " + std::string(strerror(saveErrno));
  const char* png = bmpkit_png_last_error();
  if (png[0] != '\0') reason += " (PNG: " + std::string(png) + ")";
  // A depth the format does not write is named with the format.
  std::string feature;
  if (result == FLT_ERR_BITS_PER_PIXEL)
    feature = std::string(bmpkit_format_name(format)) + " at " + std::to_string(bits) + " bits";
  const bool systemSaid = io || result == FLT_ERR_CREATE || result == FLT_ERR_OPEN;
  return FailNoting(KitCode(result), reason, bmpkit_kind_of(result), feature,
                    systemSaid ? saveErrno : 0);
}

// A hotspot the save may write: a cursor's, inside its page.
int32_t CheckHotspot(const BmpkitImage* image, const BmpkitSave* save) {
  if (!save->hotspot_given) return FLT_SUCCESS;
  if (save->format != FMT_CUR)
    return FailNoting(FLT_ERR_INVALID_PARAMETER, "only a cursor page has a hotspot", BMPKIT_KIND_BAD_REQUEST, "");
  const int64_t x = save->hotspot_x, y = save->hotspot_y;
  // A kept hotspot is the file's as it was; only a new one must lie on the page.
  if (x < 0 || y < 0 || x > 0xFFFF || y > 0xFFFF ||
      (save->hotspot_given != BMPKIT_HOTSPOT_KEPT && (x >= image->width || y >= image->height)))
    return FailNoting(FLT_ERR_INVALID_PARAMETER,
                      "the hotspot " + std::to_string(x) + "," + std::to_string(y) + " lies outside the " +
                          std::to_string(image->width) + " x " + std::to_string(image->height) + " cursor",
                      BMPKIT_KIND_BAD_REQUEST, "");
  return FLT_SUCCESS;
}

// Writes the hotspot into the directory entry of the page a save wrote
// (asked: the page an edit added before or replaced; -1 or 0: the last),
// where a cursor entry holds it in place of an icon's planes and depth.
int32_t WriteHotspot(KitFile* file, int32_t asked, int32_t x, int32_t y) {
  const IconHeader header = ReadIconHeader(file);
  if (!header.Read || header.Type != ICON_TYPE_CURSOR || header.Count == 0)
    return Fail(FLT_ERR_WRITE, "cannot set the hotspot: the saved file is no cursor file");
  const int32_t page = asked >= 1 && asked <= header.Count ? asked : header.Count;
  IconDirEntry_Layout entry;
  PutU16(entry.Planes, static_cast<uint16_t>(x));
  PutU16(entry.BitCount, static_cast<uint16_t>(y));
  CoreStream stream = CoreOpenStream(file->Handle(), STREAM_READ_WRITE, 256);
  if (stream == -1) return Fail(FLT_ERR_OPEN, "cannot set the hotspot: " + CodeLine(FLT_ERR_OPEN));
  const uint64_t at = static_cast<uint64_t>(IconEntryPosition(page)) + offsetof(IconDirEntry_Layout, Planes);
  errno = 0;
  int32_t rc = WriteAt(stream, at, entry.Planes, sizeof entry.Planes + sizeof entry.BitCount);
  if (rc == FLT_SUCCESS && !CommitWrites(stream)) rc = FLT_ERR_WRITE;
  const int error = errno;
  CoreCloseStream(stream);
  if (rc != FLT_SUCCESS)
    return FailNoting(rc, "cannot set the hotspot: " + CodeLine(rc) + (error != 0 ? std::string(": ") + strerror(error) : ""),
                      BMPKIT_KIND_IO, "", error);
  return Succeed();
}

// The PNG writer makes its palettes its own way; a count it would not
// honour is refused rather than ignored.
int32_t RefusePngPalette() {
  return FailNoting(FLT_ERR_INVALID_PARAMETER, "a colour count or no dithering is not taken by PNG saves",
                    BMPKIT_KIND_BAD_REQUEST, "");
}

// The palette asked for: a colour count only where the depth has a palette
// and up to what it holds. At 1 bit a picture with more colours than two
// becomes black and white unless a count asks for its two best colours.
int32_t ChoosePalette(const BmpkitSave* save, int32_t bits, SavePalette* palette) {
  if (save->colors == 0 && save->no_dither == 0) {
    palette->Choice.BlackAndWhite = bits == 1;
    return FLT_SUCCESS;
  }
  // A PNG page's palette is the PNG writer's, which does not take them.
  if (save->format == FMT_ICO_PNG) return RefusePngPalette();
  if (!IsIndexedDepth(bits))
    return FailNoting(FLT_ERR_INVALID_PARAMETER,
                      "a colour count or no dithering is for palette depths (1, 4 and 8 bits), not " +
                          std::to_string(bits) + " bits",
                      BMPKIT_KIND_BAD_REQUEST, "");
  if (save->colors != 0 && (save->colors < 2 || save->colors > (1 << bits)))
    return FailNoting(FLT_ERR_INVALID_PARAMETER,
                      "a palette of " + std::to_string(save->colors) + " colours at " + std::to_string(bits) +
                          " bits (2 to " + std::to_string(1 << bits) + ")",
                      BMPKIT_KIND_BAD_REQUEST, "");
  if (save->no_dither != 0 && save->no_dither != 1)
    return FailNoting(FLT_ERR_INVALID_PARAMETER, "no_dither is 0 or 1, not " + std::to_string(save->no_dither),
                      BMPKIT_KIND_BAD_REQUEST, "");
  palette->Colors = save->colors;
  palette->Choice.NoDither = save->no_dither != 0;
  palette->Choice.BlackAndWhite = bits == 1 && save->colors == 0;
  return FLT_SUCCESS;
}

int32_t Save(KitFile* file, const BmpkitImage* image, const BmpkitSave* save, BmpkitSaved* saved) {
  int32_t checked = CheckImage(image);
  if (checked == FLT_SUCCESS) checked = CheckPictureValues(image);
  if (checked == FLT_SUCCESS) checked = CheckSaveChoice(save);
  if (checked != FLT_SUCCESS) return checked;
  checked = CheckHotspot(image, save);
  if (checked != FLT_SUCCESS) return checked;
  const bool hasAlpha = HasAlpha(image);
  const int32_t bits = save->bits_per_pixel != 0 ? save->bits_per_pixel
                                                 : DefaultDepth(save->format, image, hasAlpha);
  uint32_t pageFlags = 0;
  int32_t page = 0;
  if (save->edit != BMPKIT_NEW_FILE) {
    IconHeader header = ReadIconHeader(file);
    if (!header.Read && !header.Empty)
      return Fail(BMPKIT_ERR_NOT_ICON, "not an icon or cursor file");
    if (save->edit == BMPKIT_REPLACE_PAGE) {
      // A missing or empty file becomes a new one, as for an added page.
      if (header.Read && (save->page < 1 || save->page > header.Count))
        return Fail(FLT_ERR_PAGE_RANGE, "no page " + std::to_string(save->page) +
                                            " to replace (the file has " +
                                            std::to_string(header.Count) + ")");
      pageFlags = SAVE_REPLACE_PAGE;
    } else {
      pageFlags = SAVE_INSERT_PAGE;
    }
    if (header.Read && header.Type == 2 && save->format == FMT_ICO_PNG)
      return Fail(FLT_ERR_FORMAT, "a cursor file cannot hold PNG pages");
    page = save->page == 0 ? -1 : save->page;
  }
  SavePalette palette;
  checked = ChoosePalette(save, bits, &palette);
  if (checked != FLT_SUCCESS) return checked;
  const int32_t rc = SaveInto(file, image, save->format, bits, hasAlpha, page, pageFlags, palette, saved);
  if (rc != FLT_SUCCESS || !save->hotspot_given) return rc;
  return WriteHotspot(file, page, save->hotspot_x, save->hotspot_y);
}

bool EndsWithCur(const char* path) {
  size_t length = strlen(path);
  if (length < 4) return false;
  const char* tail = path + length - 4;
  return tail[0] == '.' && (tail[1] | 0x20) == 'c' && (tail[2] | 0x20) == 'u' && (tail[3] | 0x20) == 'r';
}

// The page format of an edit: the file's kind, or the name's for a new file.
int32_t EditFormat(const char* path, int32_t png) {
  if (png) return FMT_ICO_PNG;
  KitFile file;
  file.OpenDisk(path);
  IconHeader header = ReadIconHeader(&file);
  bool cursor = header.Read ? header.Type == 2 : EndsWithCur(path);
  return cursor ? FMT_CUR : FMT_ICO;
}

int32_t Guarded(int32_t (*body)(void*), void* arguments) {
  try {
    return body(arguments);
  } catch (const std::bad_alloc&) {
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
}

}  // namespace

extern "C" {

BMPKIT_API int32_t bmpkit_save(const char* path, const BmpkitImage* image, const BmpkitSave* save,
                               BmpkitSaved* saved) {
  if (path == nullptr || path[0] == '\0') return Fail(FLT_ERR_CREATE, "no file name given");
  if (IsFolder(path)) return Fail(FLT_ERR_CREATE, "a folder, not a file");
  if (save != nullptr && save->format == FMT_PNG && (save->colors != 0 || save->no_dither != 0))
    return RefusePngPalette();
  if (save != nullptr && save->format == FMT_PNG)
    return SavePngFile(path, image, save, saved);
  struct Arguments {
    const char* Path;
    const BmpkitImage* Image;
    const BmpkitSave* Choice;
    BmpkitSaved* Saved;
  } arguments{path, image, save, saved};
  if (CheckSaveChoice(save) != FLT_SUCCESS) return FLT_ERR_INVALID_PARAMETER;
  if (save->edit != BMPKIT_NEW_FILE) {
    // A page edit changes a copy and puts it in place whole.
    return EditSafely(
        path, EditStart::CopyOrNew,
        [](const char* copy, void* raw) -> int32_t {
          Arguments* a = static_cast<Arguments*>(raw);
          KitFile file;
          file.OpenDisk(copy);
          return Save(&file, a->Image, a->Choice, a->Saved);
        },
        &arguments);
  }
  return Guarded(
      [](void* raw) {
        Arguments* a = static_cast<Arguments*>(raw);
        KitFile file;
        file.OpenDisk(a->Path);
        return Save(&file, a->Image, a->Choice, a->Saved);
      },
      &arguments);
}

BMPKIT_API int32_t bmpkit_save_file(const char* path, const BmpkitImage* image, int32_t format,
                                    int32_t bits_per_pixel) {
  BmpkitSave save = {format, bits_per_pixel, BMPKIT_NEW_FILE, 0, 0, 0, 0, 0, 0, 0, 0};
  return bmpkit_save(path, image, &save, nullptr);
}

BMPKIT_API int32_t bmpkit_save_memory(const BmpkitImage* image, int32_t format,
                                      int32_t bits_per_pixel, uint8_t** data, size_t* size,
                                      BmpkitSaved* saved) {
  BmpkitSave save;
  memset(&save, 0, sizeof save);
  save.format = format;
  save.bits_per_pixel = bits_per_pixel;
  save.edit = BMPKIT_NEW_FILE;
  return bmpkit_save_memory_as(image, &save, data, size, saved);
}

BMPKIT_API int32_t bmpkit_save_memory_as(const BmpkitImage* image, const BmpkitSave* save,
                                         uint8_t** data, size_t* size, BmpkitSaved* saved) {
  if (data == nullptr || size == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "nowhere to put the file");
  *data = nullptr;
  *size = 0;
  if (save == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "no save choice given");
  if (save->edit != BMPKIT_NEW_FILE)
    return Fail(FLT_ERR_INVALID_PARAMETER, "a save into memory makes a new file, not a page edit");
  if (save->format == FMT_PNG && (save->colors != 0 || save->no_dither != 0)) return RefusePngPalette();
  if (save->format == FMT_PNG) return SavePngMemory(image, save, data, size, saved);
  struct Arguments {
    const BmpkitImage* Image;
    const BmpkitSave* Choice;
    uint8_t** Data;
    size_t* Size;
    BmpkitSaved* Saved;
  } arguments{image, save, data, size, saved};
  return Guarded(
      [](void* raw) {
        Arguments* a = static_cast<Arguments*>(raw);
        KitFile file;
        file.OpenAbsent();
        int32_t rc = Save(&file, a->Image, a->Choice, a->Saved);
        if (rc != FLT_SUCCESS) return rc;
        uint64_t length = 0;
        const uint8_t* bytes = file.Bytes(&length);
        if (bytes == nullptr) length = 0;
        if (length > SIZE_MAX - 1) return Fail(FLT_ERR_NO_MEMORY, "out of memory");
        // The caller's copy is the only one made of the file.
        *a->Data = static_cast<uint8_t*>(malloc(static_cast<size_t>(length) + 1));
        if (*a->Data == nullptr) return Fail(FLT_ERR_NO_MEMORY, "out of memory");
        if (length > 0) memcpy(*a->Data, bytes, static_cast<size_t>(length));
        *a->Size = static_cast<size_t>(length);
        return rc;
      },
      &arguments);
}

BMPKIT_API int32_t bmpkit_add_page(const char* path, const BmpkitImage* image, int32_t before,
                                   int32_t png, int32_t bits_per_pixel) {
  if (path == nullptr) return Fail(FLT_ERR_OPEN, "no file name given");
  BmpkitSave save = {EditFormat(path, png), bits_per_pixel, BMPKIT_ADD_PAGE, before > 0 ? before : -1, 0, 0, 0, 0, 0, 0, 0};
  return bmpkit_save(path, image, &save, nullptr);
}

BMPKIT_API int32_t bmpkit_replace_page(const char* path, int32_t page, const BmpkitImage* image,
                                       int32_t png, int32_t bits_per_pixel) {
  if (path == nullptr) return Fail(FLT_ERR_OPEN, "no file name given");
  BmpkitSave save = {EditFormat(path, png), bits_per_pixel, BMPKIT_REPLACE_PAGE, page, 0, 0, 0, 0, 0, 0, 0};
  return bmpkit_save(path, image, &save, nullptr);
}

BMPKIT_API int32_t bmpkit_delete_page(const char* path, int32_t page) {
  if (path == nullptr) return Fail(FLT_ERR_OPEN, "no file name given");
  return EditSafely(
      path, EditStart::CopyExisting,
      [](const char* copy, void* raw) -> int32_t {
        const int32_t page = *static_cast<int32_t*>(raw);
        KitFile file;
        file.OpenDisk(copy);
        DeletePageRequest request;
        memset(&request, 0, sizeof request);
        request.FileHandle = file.Handle();
        request.PageNumber = page;
        errno = 0;
        const int32_t result = CurrentModule().delete_page(&request);
        if (result == FLT_SUCCESS) return FLT_SUCCESS;
        std::string reason = "cannot delete page " + std::to_string(page) + ": " + CodeLine(result);
        if ((result == FLT_ERR_WRITE || result == FLT_ERR_SEEK) && errno != 0)
          reason += ": " + std::string(strerror(errno));
        return Fail(KitCode(result), reason);
      },
      &page);
}

BMPKIT_API int32_t bmpkit_has_alpha(const BmpkitImage* image) {
  if (image == nullptr || image->pixels == nullptr || image->width <= 0 || image->height <= 0) return 0;
  return HasAlpha(image) ? 1 : 0;
}

}  // extern "C"
