// bmptool's save side. fltSave asks the host for the picture in the file's
// depth through ConvertCallback, GetRowsCallback and ReleaseCallback, and for
// a PNG stream of it through PngSaveCallback; these are bmptool's answers.
#include "HostSave.h"

#include <errno.h>

#include <stdlib.h>
#include <string.h>

#include <new>
#include <type_traits>
#include <vector>

#include "PngEncode.h"
#include "Quantize.h"
#include "core/CoreGlobal.h"
#include "imgcore/imgcore.h"

namespace {

// What ConvertCallback hands the filter. The descriptor comes first so the
// descriptor pointer the filter passes back leads to the whole record.
struct ConvertedImage {
  ImageDescriptor Descriptor;
  uint8_t* Indices;       // depths 1 to 8: one palette index per pixel, storage order
  bool IndicesBorrowed;   // Indices are the HostImage's own, not ours to free
  uint8_t* RowBuffer;
  uint8_t* PaletteBlock;  // 8-byte head, then blue, green, red, 0 entries
  std::vector<uint8_t> DeepRow;  // a direct save's row as blue, green, red, alpha
};
static_assert(std::is_standard_layout<ConvertedImage>::value, "descriptor must lead the record");

// HostParam1 of a classic icon or cursor save. Windows draws such an image
// XOR over the screen where the AND mask is set, so a hidden pixel must be
// black there, or it shows as the background inverted.
// HOST_ROWS_KEEP_ALPHA: 32-bit rows carry the alpha in their fourth byte,
// for a save with SAVE_KEEP_ALPHA (without it that byte is 0).
enum : FltHostValue { HOST_BLACK_UNDER_MASK = 1, HOST_ROWS_KEEP_ALPHA = 2 };
bool HiddenByMask(const uint8_t* rgbaPixel) { return rgbaPixel[3] < IMG_MASK_DRAWN_ALPHA; }

// The index of the palette's darkest entry, made black when makeBlack.
uint8_t DarkestEntry(IndexedImage* indexed, bool makeBlack) {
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
                    int32_t entries, IndexedImage* indexed) {
  const uint8_t* pixels = rgba.data();
  if (MakeExactIndexedImage(pixels, width, height, entries, false, indexed)) return true;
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
    exact = MakeExactIndexedImage(shown.data(), width, height, entries, false, indexed);
  }
  if (!exact && !MakeIndexedImage(pixels, width, height, entries, false, indexed)) return false;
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

bool IsIndexedDepth(int32_t bits) { return bits == 1 || bits == 4 || bits == 8; }

bool IsFileDepth(int32_t bits) {
  return IsIndexedDepth(bits) || bits == 16 || bits == 24 || bits == 32;
}

int64_t FileRowBytes(int64_t width, int32_t bits) { return ((width * bits + 31) / 32) * 4; }

// The source bitmap's storage rows as RGBA, in storage order; false when the
// bitmap is not one bmptool can read (it makes only 32-bit ones).
bool ReadSourceRgba(ImageDescriptor* source, std::vector<uint8_t>* rgba) {
  if (source == nullptr || source->Width < 0 || source->Height < 0) return false;
  if (source->BitsPerPixel != 32 && source->BitsPerPixel != 24) return false;
  size_t width = static_cast<size_t>(source->Width);
  size_t height = static_cast<size_t>(source->Height);
  size_t step = static_cast<size_t>(source->BitsPerPixel / 8);
  rgba->assign(width * height * 4, 0);
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* row = ImgBitmapRow(source, static_cast<int32_t>(y));
    if (row == nullptr) return false;
    uint8_t* out = rgba->data() + y * width * 4;
    for (size_t x = 0; x < width; ++x) {
      const uint8_t* p = row + x * step;
      out[4 * x + 0] = p[2];
      out[4 * x + 1] = p[1];
      out[4 * x + 2] = p[0];
      out[4 * x + 3] = step == 4 ? p[3] : 255;
    }
  }
  return true;
}

void FreeConverted(ConvertedImage* converted) {
  if (converted == nullptr) return;
  if (!converted->IndicesBorrowed) free(converted->Indices);
  free(converted->RowBuffer);
  free(converted->PaletteBlock);
  delete converted;
}

// picture: the HostImage itself when the source descriptor has no pixels
// (a direct save), else null and the rows come from the source bitmap.
int32_t Convert(ImageDescriptor* source, int32_t bits, bool blackUnderMask,
                const HostImage* picture, ConvertedImage** out) {
  if (!IsFileDepth(bits)) return FLT_ERR_BITS_PER_PIXEL;
  if (source == nullptr || source->Width < 0 || source->Height < 0) {
    return FLT_ERR_INVALID_PARAMETER;
  }
  int64_t rowBytes = FileRowBytes(source->Width, bits);
  int64_t maskRowBytes = FileRowBytes(source->Width, 1);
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
  int32_t entries = IsIndexedDepth(bits) ? (1 << bits) : 0;
  converted->PaletteBlock = static_cast<uint8_t*>(calloc(PALETTE_BLOCK_HEAD + 4 * entries, 1));
  if (converted->RowBuffer == nullptr || converted->PaletteBlock == nullptr) {
    return FLT_ERR_NO_MEMORY;
  }
  if (entries == 0) return FLT_SUCCESS;

  if (picture != nullptr && picture->Indexed() &&
      LargestIndex(*picture) < static_cast<uint32_t>(entries)) {
    // The picture's own indices and palette, as they are.
    converted->Indices = const_cast<uint8_t*>(picture->Indices.data());
    converted->IndicesBorrowed = true;
    uint8_t* entry = converted->PaletteBlock + PALETTE_BLOCK_HEAD;
    const size_t colors = std::min<size_t>(picture->Palette.size() / 4, static_cast<size_t>(entries));
    for (size_t i = 0; i < colors; ++i) {
      entry[4 * i + 0] = picture->Palette[4 * i + 2];
      entry[4 * i + 1] = picture->Palette[4 * i + 1];
      entry[4 * i + 2] = picture->Palette[4 * i + 0];
      entry[4 * i + 3] = 0;
    }
    return FLT_SUCCESS;
  }
  std::vector<uint8_t> rgba;
  const uint8_t* pixels = nullptr;
  if (picture == nullptr) {
    if (!ReadSourceRgba(source, &rgba)) return FLT_ERR_INVALID_PARAMETER;
    pixels = rgba.data();
  } else if (picture->Indexed()) {
    // More colours than the depth holds: quantized from the colours.
    HostImage expanded = *picture;
    ExpandToRgba(&expanded);
    rgba.swap(expanded.Rgba);
    pixels = rgba.data();
  } else {
    pixels = picture->Rgba.data();
  }
  IndexedImage indexed;
  // A file palette has no alpha: transparency of icons travels in the mask.
  bool indexedOk = blackUnderMask
                       ? IndexIconImage(rgba, source->Width, source->Height, entries, &indexed)
                       : MakeIndexedImage(pixels, source->Width, source->Height, entries,
                                          false, &indexed);
  if (!indexedOk) return FLT_ERR_NO_MEMORY;
  const size_t count = indexed.Indices.size();
  converted->Indices = static_cast<uint8_t*>(malloc(count + 1));
  if (converted->Indices == nullptr) return FLT_ERR_NO_MEMORY;
  memcpy(converted->Indices, indexed.Indices.data(), count);
  uint8_t* entry = converted->PaletteBlock + PALETTE_BLOCK_HEAD;
  for (int32_t i = 0; i < indexed.ColorCount && i < entries; ++i) {
    entry[4 * i + 0] = indexed.Palette[4 * i + 2];
    entry[4 * i + 1] = indexed.Palette[4 * i + 1];
    entry[4 * i + 2] = indexed.Palette[4 * i + 0];
    entry[4 * i + 3] = 0;
  }
  return FLT_SUCCESS;
}

void PackIndexedRow(const uint8_t* indices, int32_t width, int32_t bits, uint8_t* out) {
  int32_t perByte = 8 / bits;
  for (int32_t x = 0; x < width; ++x) {
    int32_t shift = 8 - bits * (x % perByte + 1);
    out[x / perByte] = static_cast<uint8_t>(out[x / perByte] | (indices[x] << shift));
  }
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

// The depths the filter saves a format at, in words.
const char* ValidDepths(int32_t format) {
  switch (format) {
    case FMT_BMP: return "1, 4, 8, 16, 24 or 32 bits";
    case FMT_OS2:
    case FMT_OS2_2: return "1, 4, 8 or 24 bits";
    case FMT_BMP_RLE: return "4 or 8 bits (1, 24 and 32 are written uncompressed)";
    default: return "1, 4, 8, 24 or 32 bits";
  }
}

}  // namespace

bool HasAlpha(const HostImage& image) {
  for (size_t i = 3; i < image.Rgba.size(); i += 4)
    if (image.Rgba[i] != 255) return true;
  return false;
}

int32_t DefaultSaveDepth(int32_t format, int32_t sourceBits, bool hasAlpha) {
  if (hasAlpha && (format == FMT_BMP || format == FMT_ICO || format == FMT_CUR || format == FMT_ICO_PNG))
    return 32;
  bool accepted = IsIndexedDepth(sourceBits) || sourceBits == 24;
  if (format == FMT_BMP) accepted = accepted || sourceBits == 16 || sourceBits == 32;
  if (format == FMT_ICO_PNG) accepted = accepted || sourceBits == 32;
  return accepted ? sourceBits : 24;
}

int32_t FLT_CALL HostConvertCallback(ImageDescriptor* source, ImageDescriptor** converted,
                                     int32_t bitsPerPixel, uint32_t*, uint8_t** rowBuffer,
                                     int32_t, FltHostValue hostParam1, FltHostValue hostParam2,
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
                     reinterpret_cast<const HostImage*>(hostParam2), &image);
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

int32_t FLT_CALL HostGetRowsCallback(ImageDescriptor* source, ImageDescriptor* converted,
                                     uint8_t* rowBuffer, int32_t row, int32_t rowCount, uint32_t,
                                     FltHostValue hostParam1, FltHostValue hostParam2, uint8_t*) {
  if (source == nullptr || converted == nullptr || rowBuffer == nullptr || rowCount != 1) {
    return FLT_ERR_INVALID_PARAMETER;
  }
  ConvertedImage* image = reinterpret_cast<ConvertedImage*>(converted);
  const ImageDescriptor& d = image->Descriptor;
  if (row < 0 || row >= d.Height) return FLT_ERR_INVALID_PARAMETER;
  memset(rowBuffer, 0, static_cast<size_t>(d.BytesPerLine));
  if (IsIndexedDepth(d.BitsPerPixel)) {
    if (image->Indices == nullptr) return FLT_ERR_INVALID_PARAMETER;
    PackIndexedRow(image->Indices + static_cast<size_t>(row) * static_cast<size_t>(d.Width),
                   d.Width, d.BitsPerPixel, rowBuffer);
    return FLT_SUCCESS;
  }
  const bool keepAlpha = (hostParam1 & HOST_ROWS_KEEP_ALPHA) != 0;
  const HostImage* picture = reinterpret_cast<const HostImage*>(hostParam2);
  if (picture != nullptr) {
    // A direct save: the row from the HostImage, as blue, green, red, alpha.
    if (picture->Width != d.Width || row >= picture->Height) return FLT_ERR_INVALID_PARAMETER;
    std::vector<uint8_t>& bgra = image->DeepRow;
    bgra.resize(static_cast<size_t>(d.Width) * 4u);
    const size_t first = static_cast<size_t>(row) * static_cast<size_t>(d.Width);
    const size_t colors = picture->Palette.size() / 4;
    for (int32_t x = 0; x < d.Width; ++x) {
      const uint8_t* p;
      static const uint8_t kBlack[4] = {0, 0, 0, 255};
      if (picture->Indexed()) {
        const size_t index = picture->Indices[first + static_cast<size_t>(x)];
        p = index < colors ? &picture->Palette[4 * index] : kBlack;
      } else {
        p = &picture->Rgba[4 * (first + static_cast<size_t>(x))];
      }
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

int32_t FLT_CALL HostReleaseCallback(ImageDescriptor*, ImageDescriptor** converted, uint32_t*,
                                     uint8_t** rowBuffer, uint8_t** paletteBlock) {
  if (converted != nullptr && *converted != nullptr) {
    FreeConverted(reinterpret_cast<ConvertedImage*>(*converted));
    *converted = nullptr;
  }
  if (rowBuffer != nullptr) *rowBuffer = nullptr;
  if (paletteBlock != nullptr) *paletteBlock = nullptr;
  return FLT_SUCCESS;
}

namespace {

int32_t EncodePngBlock(ImageDescriptor* image, int32_t bits, FltGlobalHandle* block,
                       uint32_t* size) {
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
    return FLT_ERR_BITS_PER_PIXEL;
  }
  HostImage picture;
  std::vector<uint8_t> rows;
  if (!ReadSourceRgba(image, &rows)) return FLT_ERR_INVALID_PARAMETER;
  picture.Width = image->Width;
  picture.Height = image->Height;
  picture.XResolution = image->XResolution;
  picture.YResolution = image->YResolution;
  picture.SourceBits = 32;
  picture.Rgba.resize(rows.size());
  size_t rowBytes = static_cast<size_t>(image->Width) * 4;
  for (int32_t y = 0; y < image->Height; ++y) {
    // PNG stores the top row first.
    int32_t from = image->ViewPerspective == VIEW_BOTTOM_LEFT ? image->Height - 1 - y : y;
    memcpy(picture.Rgba.data() + static_cast<size_t>(y) * rowBytes,
           rows.data() + static_cast<size_t>(from) * rowBytes, rowBytes);
  }
  std::vector<uint8_t> png;
  std::string error;
  if (!EncodePng(picture, bits, &png, &error)) return FLT_ERR_NO_MEMORY;
  if (png.size() > UINT32_MAX) return FLT_ERR_NO_MEMORY;
  FltGlobalHandle handle = CoreGlobalAlloc(CORE_GMEM_MOVEABLE, png.size());
  if (handle == nullptr) return FLT_ERR_NO_MEMORY;
  void* bytes = CoreGlobalLock(handle);
  if (bytes == nullptr) {
    CoreGlobalFree(handle);
    return FLT_ERR_NO_MEMORY;
  }
  memcpy(bytes, png.data(), png.size());
  CoreGlobalUnlock(handle);
  *block = handle;
  *size = static_cast<uint32_t>(png.size());
  return FLT_SUCCESS;
}

}  // namespace

int32_t FLT_CALL HostPngSaveCallback(FltGlobalHandle* block, ImageDescriptor* image, int32_t,
                                     int32_t bits, int32_t, uint32_t* size, int32_t) {
  if (block == nullptr || size == nullptr) return FLT_ERR_INVALID_PARAMETER;
  try {
    return EncodePngBlock(image, bits, block, size);
  } catch (...) {
    return FLT_ERR_NO_MEMORY;
  }
}

int SaveHostImage(const FilterModule& module, const HostImage& image, const std::string& outPath,
                  const std::string& writePath, const SaveChoice& choice, std::string* error,
                  SaveOutcome* outcome) {
  auto fail = [&](int code, const std::string& reason) {
    if (error != nullptr) *error = outPath + ": " + reason;
    return code;
  };
  if (module.Save == nullptr) return fail(FLT_ERR_INVALID_PARAMETER, "no filter module loaded");
  const size_t pixels = static_cast<size_t>(image.Width < 0 ? 0 : image.Width) *
                        static_cast<size_t>(image.Height < 0 ? 0 : image.Height);
  if (image.Width < 0 || image.Height < 0 ||
      (image.Indexed() ? image.Indices.size() != pixels : image.Rgba.size() != pixels * 4)) {
    return fail(FLT_ERR_INVALID_PARAMETER, "the picture is malformed");
  }
  int32_t format = choice.Format;
  if (choice.PngPages) format = FMT_ICO_PNG;
  // Icon images go through a bitmap of the core, whose alpha its mask
  // callback reads; they are small, so an indexed one is made RGBA for it.
  const bool throughBitmap = format == FMT_ICO || format == FMT_CUR || format == FMT_ICO_PNG;
  if (throughBitmap && image.Indexed()) {
    HostImage expanded = image;
    ExpandToRgba(&expanded);
    return SaveHostImage(module, expanded, outPath, writePath, choice, error, outcome);
  }
  const bool alpha = HasAlpha(image);
  int32_t bits = choice.BitsPerPixel != 0 ? choice.BitsPerPixel
                                          : DefaultSaveDepth(format, image.SourceBits, alpha);
  // The filter keeps the alpha of a 32-bit BMP (in a V5 header) and of a
  // 32-bit classic icon image (which it writes at 32 bits only then).
  const bool classicIcon = format == FMT_ICO || format == FMT_CUR;
  const bool keepAlpha = bits == 32 && (classicIcon || (format == FMT_BMP && alpha));
  // A 32-bit icon image draws by its alpha: hidden pixels keep their colour.
  const bool blackUnderMask = classicIcon && !keepAlpha;

  ImageDescriptor source;
  memset(&source, 0, sizeof source);
  bool filled = true;
  if (throughBitmap) {
    if (CoreCreateBitmap(&source, IMAGE_DESCRIPTOR_SIZE, 1, image.Width, image.Height, 32, 0,
                         nullptr, VIEW_TOP_LEFT, 0, 0) != 1) {
      return fail(FLT_ERR_NO_MEMORY, "no memory for the picture");
    }
    CoreAccessBitmap(&source);
    // The bitmap is blue, green, red, alpha: the alpha is what the core's mask
    // callback reads for an icon's transparency.
    std::vector<uint8_t> row(static_cast<size_t>(image.Width) * 4 + 4);
    for (int32_t y = 0; y < image.Height && filled; ++y) {
      const uint8_t* p = image.Rgba.data() + static_cast<size_t>(y) * image.Width * 4;
      for (int32_t x = 0; x < image.Width; ++x) {
        const bool black = blackUnderMask && HiddenByMask(p + 4 * x);
        row[4 * x + 0] = black ? 0 : p[4 * x + 2];
        row[4 * x + 1] = black ? 0 : p[4 * x + 1];
        row[4 * x + 2] = black ? 0 : p[4 * x + 0];
        row[4 * x + 3] = p[4 * x + 3];
      }
      filled = CorePutRow(&source, row.data(), y, static_cast<uint32_t>(image.Width) * 4) == 1;
    }
  } else {
    // A direct save: the callbacks take the rows from the HostImage itself,
    // so the picture is not copied again.
    source.Width = image.Width;
    source.Height = image.Height;
    source.BitsPerPixel = image.Indexed() ? 8 : 32;
    source.BytesPerLine = image.Width * (image.Indexed() ? 1 : 4);
    source.ViewPerspective = VIEW_TOP_LEFT;
  }
  source.XResolution = image.XResolution;
  source.YResolution = image.YResolution;
  int32_t result = FLT_ERR_NO_MEMORY;
  int saveErrno = 0;
  if (filled) {
    imgcore::File file = imgcore::File::Disk(writePath);
    SaveOptions options;
    memset(&options, 0, sizeof options);
    options.HostFieldSize = sizeof options;
    options.PageNumber = choice.Page;
    options.Flags = choice.PageFlags | (keepAlpha ? SAVE_KEEP_ALPHA : 0u);
    SaveRequest request;
    memset(&request, 0, sizeof request);
    request.FileHandle = ImgHandle(&file);
    request.Image = &source;
    request.BitsPerPixel = bits;
    request.Format = format;
    request.HostParam1 = (blackUnderMask ? FltHostValue{HOST_BLACK_UNDER_MASK} : FltHostValue{0}) |
                         (keepAlpha ? FltHostValue{HOST_ROWS_KEEP_ALPHA} : FltHostValue{0});
    request.HostParam2 = throughBitmap ? FltHostValue{0} : reinterpret_cast<FltHostValue>(&image);
    request.Options = &options;
    request.ConvertCallback = HostConvertCallback;
    request.GetRowsCallback = HostGetRowsCallback;
    request.ReleaseCallback = HostReleaseCallback;
    request.PngSaveCallback = HostPngSaveCallback;
    // The filter's codes say which step failed; the system's error says why
    // (a full disk, a file size limit, an I/O error).
    errno = 0;
    result = module.Save(&request);
    saveErrno = errno;
    if (outcome != nullptr) {
      outcome->Format = request.Format;
      outcome->BitsPerPixel = bits;
      outcome->KeptAlpha = keepAlpha && request.Format != FMT_ICO_PNG;
    }
  }
  if (throughBitmap) {
    CoreReleaseBitmap(&source);
    CoreFreeBitmap(&source);
  }
  if (result == FLT_SUCCESS) return 0;
  std::string reason = std::string("cannot save at ") + std::to_string(bits) + " bits" +
                       (choice.BitsPerPixel == 0 ? " (the depth chosen for the picture)" : "") + ": " +
                       ResultCodeLine(result);
  if ((result == FLT_ERR_WRITE || result == FLT_ERR_SEEK) && saveErrno != 0)
    reason += ": " + std::string(strerror(saveErrno));
  // What would do instead.
  if (result == FLT_ERR_BITS_PER_PIXEL) reason += std::string("; this format takes ") + ValidDepths(format);
  if (result == FLT_ERR_ICON_SIZE && (format == FMT_ICO || format == FMT_CUR || format == FMT_ICO_PNG))
    reason += "; the picture is " + std::to_string(image.Width) + " x " + std::to_string(image.Height) +
              ", and an icon or cursor page is at most 255 x 255 (an icon's PNG page 256 x 256): "
              "'bmptool icon OUT IN --sizes ...' resizes";
  return fail(result == 0 ? SAVE_RESULT_FAILURE : result, reason);
}
