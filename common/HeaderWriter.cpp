// Everything of a single-image file that comes before the pixel rows.
#include <string.h>

#include "Layouts.h"
#include "Save.h"

namespace {

// The casts cut the sizes to 32 bits without a check of their own; WriteFileHeaders refuses larger
// ones before any writer gets here. Clearing first leaves the fields not set below at zero.
void PutFileHeader(BitmapFileHeader_Layout* header, uint64_t fileSize, uint64_t dataOffset) {
  memset(header, 0, sizeof(*header));
  PutU16(header->Type, SIGNATURE_BM);
  PutU32(header->FileSize, static_cast<uint32_t>(fileSize));
  PutU32(header->DataOffset, static_cast<uint32_t>(dataOffset));
}

// The 40 bytes shared by BITMAPINFOHEADER and the start of BITMAPINFOHEADER2.
void PutInfoHeader(InfoHeader_Layout* header, uint32_t size, int32_t width, int32_t height,
                   int32_t bitsPerPixel, uint32_t compression, uint64_t imageSize,
                   uint32_t xPelsPerMeter, uint32_t yPelsPerMeter) {
  // The fields not set below stay zero, the colour counts among them. In a BMP a zero colour count
  // means the full table of the depth, which is what PaletteEntryCount gives: 2, 16 or 256.
  memset(header, 0, sizeof(*header));
  PutU32(header->Size, size);
  PutU32(header->Width, static_cast<uint32_t>(width));
  PutU32(header->Height, static_cast<uint32_t>(height));
  PutU16(header->Planes, 1);
  PutU16(header->BitCount, static_cast<uint16_t>(bitsPerPixel));
  PutU32(header->Compression, compression);
  PutU32(header->ImageSize, static_cast<uint32_t>(imageSize));
  PutU32(header->XPelsPerMeter, xPelsPerMeter);
  PutU32(header->YPelsPerMeter, yPelsPerMeter);
}

// The entries lie 4 bytes apart in memory, but an OS/2 1.x table stores 3 bytes each, so they go
// out one by one without the fourth. 256 entries make 768 bytes, the 3 * n that ComputeSaveSizes
// put into the data offset. With a count of 0, entries is not touched and may be null.
bool WriteOs2Palette(CoreStream stream, const uint8_t* entries, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (!WriteWhole(stream, entries + 4 * i, 3)) return false;
  return true;
}

}  // namespace

// Doubling in 64 bits avoids signed overflow; ComputeSaveSizes has already refused heights whose
// double exceeds INT32_MAX. A 32 x 32 image with 128-byte rows gets a height field of 64 and an
// image size of 4096 + 128 = 4224. The resolution fields are zero.
void PutIconImageHeader(InfoHeader_Layout* header, int32_t width, int32_t height,
                        int32_t bitsPerPixel, const SaveSizes& sizes) {
  // The height field counts the image rows and the AND-mask rows.
  PutInfoHeader(header, INFO_HEADER_SIZE, width,
                static_cast<int32_t>(static_cast<uint32_t>(2 * static_cast<uint64_t>(height))),
                bitsPerPixel, BI_RGB, sizes.ImageBytes + sizes.MaskBytes, 0, 0);
}

// A format not listed gets the OS/2 2.x header, not an error. HDR_BMP_ALPHA never comes from here,
// since it depends on the options too; HeaderKindForSave adds it.
HeaderKind HeaderKindForFormat(int32_t format) {
  switch (format) {
    case FMT_BMP: return HDR_BMP;
    case FMT_OS2: return HDR_OS2;
    case FMT_BMP_RLE: return HDR_BMP_RLE;
    case FMT_CUR: return HDR_CUR;
    case FMT_ICO: return HDR_ICO;
    default: return HDR_OS2_2;
  }
}

// The flag counts at 32 bits only, and a request without options keeps no alpha.
bool SaveKeepsAlpha(const SaveRequest* request) {
  return request->BitsPerPixel == 32 && request->Options != nullptr &&
         (request->Options->Flags & SAVE_KEEP_ALPHA) != 0;
}

// Without options the answer is false, and the resolution is then converted from dots per inch.
bool SaveResolutionPerMetre(const SaveRequest* request) {
  return request->Options != nullptr && (request->Options->Flags & SAVE_RESOLUTION_PER_METRE) != 0;
}

// Only a plain BMP changes kind for alpha; the other formats keep their header even when the flag
// is set.
HeaderKind HeaderKindForSave(const SaveRequest* request) {
  const HeaderKind kind = HeaderKindForFormat(request->Format);
  return kind == HDR_BMP && SaveKeepsAlpha(request) ? HDR_BMP_ALPHA : kind;
}

// Lays the file out in 64-bit arithmetic and returns false when a header field couldn't hold the
// result; sizes may then be partly filled. bytesPerLine is taken as given, padding included. An
// 8-bit BMP of 10 x 10 with 12-byte rows has 256 palette entries, so its rows start at 54 + 1024 =
// 1078 and the file ends at 1198.
bool ComputeSaveSizes(int32_t width, int32_t height, int32_t bytesPerLine, int32_t bitsPerPixel,
                      HeaderKind kind, SaveSizes* sizes) {
  // The mask and resource sizes stay zero for every kind but icons and cursors.
  memset(sizes, 0, sizeof(*sizes));
  if (width < 0 || height < 0 || bytesPerLine < 0) return false;
  const uint64_t rows = static_cast<uint64_t>(height);
  sizes->PaletteEntries = PaletteEntryCount(bitsPerPixel);
  // Both factors are below 2^31, so the product can't wrap 64 bits.
  sizes->ImageBytes = static_cast<uint64_t>(bytesPerLine) * rows;
  const uint64_t n = sizes->PaletteEntries;
  // RLE: the most the file size patched in after the rows can become.
  uint64_t patchedSize = 0;
  switch (kind) {
    case HDR_ICO:
    case HDR_CUR:
      // The info header holds twice the height (image and mask).
      if (rows * 2 > INT32_MAX) return false;
      // Mask rows are padded to 32 bits by themselves, whatever the image depth: a width of 33
      // takes 8 bytes a row.
      sizes->MaskBytes = MaskRowBytes(width) * rows;
      sizes->DataOffset = ICON_IMAGE_OFFSET + INFO_HEADER_SIZE + 4 * n;
      // The resource size leaves out the directory and its entry, which the file size adds back.
      sizes->ResourceBytes = INFO_HEADER_SIZE + 4 * n + sizes->ImageBytes + sizes->MaskBytes;
      sizes->FileSize = ICON_IMAGE_OFFSET + sizes->ResourceBytes;
      break;
    case HDR_OS2:
      // BITMAPCOREHEADER holds 16-bit dimensions.
      if (width > UINT16_MAX || height > UINT16_MAX) return false;
      sizes->DataOffset = OS2_HEADERS_SIZE + 3 * n;
      sizes->FileSize = sizes->DataOffset + sizes->ImageBytes;
      break;
    case HDR_BMP:
    case HDR_BMP_RLE:
      sizes->DataOffset = BMP_HEADERS_SIZE + 4 * n;
      sizes->FileSize = sizes->DataOffset + sizes->ImageBytes;
      if (kind == HDR_BMP_RLE) {
        // The patched size must fit too, however the rows compress.
        const uint64_t rowBytes = RleSourceRowBytes(width, bitsPerPixel);
        // RLE can make rows longer than they were. For 10 x 10 at 8 bits the worst case is 22
        // bytes a row plus 2 for the end of bitmap, 222 after the headers, against 100 source
        // bytes.
        patchedSize = sizes->DataOffset + WorstRleRowBytes(rowBytes) * rows + 2;
      }
      break;
    case HDR_BMP_ALPHA:
      sizes->DataOffset = BMP_ALPHA_HEADERS_SIZE + 4 * n;
      sizes->FileSize = sizes->DataOffset + sizes->ImageBytes;
      break;
    default:  // HDR_OS2_2
      sizes->DataOffset = OS2_2_HEADERS_SIZE + 4 * n;
      sizes->FileSize = sizes->DataOffset + sizes->ImageBytes;
      break;
  }
  // The file size is the largest value any other 32-bit field receives.
  return sizes->FileSize <= UINT32_MAX && patchedSize <= UINT32_MAX;
}

bool WritePalette(CoreStream stream, const uint8_t* entries, uint32_t count) {
  const uint64_t bytes = 4 * static_cast<uint64_t>(count);
  if (bytes > UINT32_MAX) return false;
  return WriteWhole(stream, entries, static_cast<uint32_t>(bytes));
}

namespace {

// What every header writer takes: the host's converted descriptor, the
// file's depth, its sizes and the palette entries (null: none).
struct HeaderSource {
  const ImageDescriptor* Converted;
  // Kept apart from Converted->BitsPerPixel: the info headers state this one, while an icon entry
  // is built from both.
  int32_t BitsPerPixel;
  const SaveSizes* Sizes;
  // Points past the head of the palette block, at the first 4-byte entry.
  const uint8_t* Entries;
  uint32_t XPixelsPerMetre;  // the header's resolution fields
  uint32_t YPixelsPerMetre;
};

// Icon or cursor directory with its one entry, then the image's info header.
bool WriteIconHeaders(CoreStream stream, const HeaderSource& in, HeaderKind kind) {
  const ImageDescriptor* converted = in.Converted;
  IconDir_Layout dir;
  PutU16(dir.Reserved, 0);
  PutU16(dir.Type, kind == HDR_ICO ? ICON_TYPE_ICON : ICON_TYPE_CURSOR);
  PutU16(dir.Count, 1);
  if (!WriteWhole(stream, &dir, sizeof(dir))) return false;

  IconEntryFacts facts;
  facts.Width = converted->Width;
  facts.Height = converted->Height;
  facts.ColorBits = converted->BitsPerPixel;
  facts.BitsPerPixel = in.BitsPerPixel;
  facts.Cursor = kind == HDR_CUR;
  IconDirEntry_Layout entry;
  BuildIconEntry(facts, &entry);
  // IconEntryFacts is given no size or offset, so these two fields are filled in after
  // BuildIconEntry.
  PutU32(entry.BytesInResource, static_cast<uint32_t>(in.Sizes->ResourceBytes));
  PutU32(entry.ImageOffset, ICON_IMAGE_OFFSET);
  if (!WriteWhole(stream, &entry, sizeof(entry))) return false;

  InfoHeader_Layout info;
  PutIconImageHeader(&info, converted->Width, converted->Height, in.BitsPerPixel, *in.Sizes);
  return WriteWhole(stream, &info, sizeof(info));
}

// File header and OS/2 1.x core header; its palette has 3-byte entries.
bool WriteCoreHeaders(CoreStream stream, const HeaderSource& in) {
  BitmapFileHeader_Layout file;
  PutFileHeader(&file, in.Sizes->FileSize, in.Sizes->DataOffset);
  if (!WriteWhole(stream, &file, sizeof(file))) return false;
  CoreHeader_Layout core;
  PutU32(core.Size, CORE_HEADER_SIZE);
  // These casts lose nothing only because ComputeSaveSizes refuses dimensions above 65535 for
  // HDR_OS2; SizesFitTheirFields doesn't look at them.
  PutU16(core.Width, static_cast<uint16_t>(in.Converted->Width));
  PutU16(core.Height, static_cast<uint16_t>(in.Converted->Height));
  PutU16(core.Planes, 1);
  PutU16(core.BitCount, static_cast<uint16_t>(in.BitsPerPixel));
  if (!WriteWhole(stream, &core, sizeof(core))) return false;
  return WriteOs2Palette(stream, in.Entries, in.Sizes->PaletteEntries);
}

// File header and a 40-byte info header (RLE: its compression), or for
// OS/2 2.x the 64-byte header.
bool WriteInfoHeaders(CoreStream stream, const HeaderSource& in, HeaderKind kind) {
  const ImageDescriptor* converted = in.Converted;
  BitmapFileHeader_Layout file;
  PutFileHeader(&file, in.Sizes->FileSize, in.Sizes->DataOffset);
  if (!WriteWhole(stream, &file, sizeof(file))) return false;
  const uint32_t xPpm = in.XPixelsPerMetre;
  const uint32_t yPpm = in.YPixelsPerMetre;
  if (kind != HDR_BMP && kind != HDR_BMP_RLE) {
    InfoHeader2_Layout info;
    // PutInfoHeader clears only the 40-byte base, so the rest of the longer header must be cleared
    // here or stack bytes would reach the file.
    memset(&info, 0, sizeof(info));
    PutInfoHeader(&info.Base, INFO_HEADER2_SIZE, converted->Width, converted->Height,
                  in.BitsPerPixel, BI_RGB, in.Sizes->ImageBytes, xPpm, yPpm);
    return WriteWhole(stream, &info, sizeof(info));
  }
  uint32_t compression = BI_RGB;
  // Any depth other than 8 is marked RLE4, so this kind needs 8- or 4-bit rows.
  if (kind == HDR_BMP_RLE) compression = in.BitsPerPixel == 8 ? BI_RLE8 : BI_RLE4;
  InfoHeader_Layout info;
  PutInfoHeader(&info, INFO_HEADER_SIZE, converted->Width, converted->Height, in.BitsPerPixel,
                compression, in.Sizes->ImageBytes, xPpm, yPpm);
  return WriteWhole(stream, &info, sizeof(info));
}

// File header and BITMAPV5HEADER: blue, green, red and alpha bytes in each
// 32-bit pixel, named by the masks, in sRGB.
bool WriteAlphaHeaders(CoreStream stream, const HeaderSource& in) {
  const ImageDescriptor* converted = in.Converted;
  BitmapFileHeader_Layout file;
  PutFileHeader(&file, in.Sizes->FileSize, in.Sizes->DataOffset);
  if (!WriteWhole(stream, &file, sizeof(file))) return false;
  InfoHeaderV5_Layout info;
  memset(&info, 0, sizeof(info));
  PutInfoHeader(&info.Masked.Base, INFO_HEADER_V5_SIZE, converted->Width, converted->Height,
                in.BitsPerPixel, BI_BITFIELDS, in.Sizes->ImageBytes,
                in.XPixelsPerMetre, in.YPixelsPerMetre);
  // Pixels are read as little-endian 32-bit values: the bytes 10 20 30 FF form 0xFF302010, where
  // the red mask picks 30 and the alpha mask FF.
  PutU32(info.Masked.Masks.Red, 0x00FF0000u);
  PutU32(info.Masked.Masks.Green, 0x0000FF00u);
  PutU32(info.Masked.Masks.Blue, 0x000000FFu);
  PutU32(info.Masked.Alpha, 0xFF000000u);
  PutU32(info.ColorSpaceType, LCS_SRGB);
  PutU32(info.Intent, LCS_GM_IMAGES);
  return WriteWhole(stream, &info, sizeof(info));
}

// Every size the headers hold is a 32-bit field.
bool SizesFitTheirFields(const SaveSizes& sizes) {
  return sizes.FileSize <= UINT32_MAX && sizes.DataOffset <= UINT32_MAX &&
         sizes.ImageBytes + sizes.MaskBytes <= UINT32_MAX && sizes.ResourceBytes <= UINT32_MAX;
}

}  // namespace

// Writes the headers and palette in file order without seeking, so the pixel rows can follow
// directly. The sizes must come from ComputeSaveSizes for the same kind and depth. A failure
// midway leaves what was already written in the stream.
int32_t WriteFileHeaders(CoreStream stream, const ImageDescriptor* converted,
                         int32_t bitsPerPixel, HeaderKind kind, const SaveSizes& sizes,
                         const uint8_t* paletteBlock, bool resolutionPerMetre) {
  // Never write a wrapped size.
  if (!SizesFitTheirFields(sizes)) return FLT_ERR_WRITE;
  const uint32_t n = sizes.PaletteEntries;
  // Depths above 8 bits have no palette, and only there may the block be null.
  if (n > 0 && paletteBlock == nullptr) return FLT_ERR_WRITE;
  // Resolutions are converted once here for all writers: 96 dots per inch become 960127 / 254 =
  // 3780 pixels per metre.
  const HeaderSource in{converted, bitsPerPixel, &sizes,
                        n > 0 ? paletteBlock + PALETTE_BLOCK_HEAD : nullptr,
                        PixelsPerMetreForSave(converted->XResolution, resolutionPerMetre),
                        PixelsPerMetreForSave(converted->YResolution, resolutionPerMetre)};
  switch (kind) {
    case HDR_ICO:
    case HDR_CUR:
      if (!WriteIconHeaders(stream, in, kind)) return FLT_ERR_WRITE;
      break;
    case HDR_OS2:
      // Returns at once because the 3-byte palette is already written; going on to WritePalette
      // would add a second one and push the rows past the stated data offset.
      return WriteCoreHeaders(stream, in) ? FLT_SUCCESS : FLT_ERR_WRITE;
    case HDR_BMP_ALPHA:
      if (!WriteAlphaHeaders(stream, in)) return FLT_ERR_WRITE;
      break;
    default:
      if (!WriteInfoHeaders(stream, in, kind)) return FLT_ERR_WRITE;
      break;
  }
  if (!WritePalette(stream, in.Entries, n)) return FLT_ERR_WRITE;
  return FLT_SUCCESS;
}
