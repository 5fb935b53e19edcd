// The load driver behind fltLoad: recognises the file, reads its headers,
// colour table or masks, completes the target descriptor and hands the
// pixel data to the row pipeline.
#include "Bmp.h"
#include "FormatMath.h"
#include "Icon.h"
#include "InfoHeader.h"
#include "Layouts.h"
#include "Load.h"
#include "StreamIo.h"

#include "../core/CallbackTable.h"
#include "../core/CoreTags.h"

namespace {

// Widest row whose 4-bytes-per-pixel row buffer a 32-bit size can hold.
constexpr int32_t kMaxFileWidth = 0x3FFFFFFF;

// What the headers of one image say, up to where its rows begin.
struct ImageHeader {
  InfoHeader Info;
  bool IconImage = false;
  uint64_t HeaderEnd = 0;       // file position right after the info header
  uint64_t FileDataOffset = 0;  // a bitmap's: where its file header says the rows begin
  uint32_t ColorCount = 0;
  uint8_t Palette[256 * 4] = {};
  bool ConvertTo555 = false;    // 16-bit bitfield pixels in another layout
  uint64_t DataOffset = 0;      // where the rows begin
};

// The directory entry of the page a load is asked for.
struct IconPage {
  IconDirEntry_Layout Entry;
  bool Png;  // a PNG stream: the host's PNG decoder loads it
};

// A seek that does not land would make the read take other bytes, so it
// fails like a short read.
bool ReadExactlyAt(CoreStream stream, uint64_t position, void* buffer, uint32_t count) {
  return ReadAt(stream, position, buffer, count) == FLT_SUCCESS;
}

// Reads the first areaSize bytes of a header of storedSize bytes and moves
// past the rest of it.
bool ReadInfoHeader(CoreStream stream, uint8_t* area, uint32_t areaSize, uint32_t storedSize) {
  if (areaSize >= storedSize) return ReadExactly(stream, area, storedSize);
  if (!ReadExactly(stream, area, areaSize)) return false;
  return SkipForward(stream, static_cast<int64_t>(storedSize) - areaSize);
}

// Colour entries stored in the file: colours-used when it fits, else all.
uint32_t StoredEntryCount(const ImageHeader& header, uint32_t colorCount) {
  uint32_t used = header.Info.ColorsUsed;
  if (used != 0 && used <= colorCount) return used;
  return colorCount;
}

int32_t FindIconPage(const LoadRequest* request, CoreStream stream, IconPage* found) {
  IconDir_Layout dir;
  if (!ReadExactly(stream, &dir, sizeof(dir))) return FLT_ERR_FORMAT;
  uint16_t type = GetU16(dir.Type);
  uint16_t count = GetU16(dir.Count);
  if (GetU16(dir.Reserved) != 0 || (type != ICON_TYPE_ICON && type != ICON_TYPE_CURSOR) ||
      count < 1)
    return FLT_ERR_FORMAT;

  int32_t page = request->Options != nullptr ? request->Options->PageNumber : 1;
  if (page > count) page = count;
  if (page < 1) page = 1;
  if (!ReadExactlyAt(stream, static_cast<uint64_t>(IconEntryPosition(page)), &found->Entry,
                     sizeof(found->Entry)))
    return FLT_ERR_FORMAT;
  uint8_t signature[PNG_SIGNATURE_SIZE];
  if (!ReadExactlyAt(stream, GetU32(found->Entry.ImageOffset), signature, sizeof(signature)))
    return FLT_ERR_READ;
  found->Png = IsPngSignature(signature);
  return FLT_SUCCESS;
}

int32_t ReadIconImageHeader(CoreStream stream, const IconPage& page, ImageHeader* header) {
  const uint64_t imageOffset = GetU32(page.Entry.ImageOffset);
  uint8_t area[INFO_HEADER_SIZE];
  if (!ReadExactlyAt(stream, imageOffset, area, sizeof(area))) return FLT_ERR_FORMAT;
  if (ParseIconImageHeader(area, sizeof(area), &header->Info) != InfoHeaderParse::Parsed)
    return FLT_ERR_FORMAT;
  header->IconImage = true;
  header->HeaderEnd = imageOffset + INFO_HEADER_SIZE;
  return FLT_SUCCESS;
}

int32_t ReadBitmapHeader(CoreStream stream, uint16_t signature, ImageHeader* header) {
  uint64_t infoStart = FILE_HEADER_SIZE;
  if (signature == SIGNATURE_BA) {
    BitmapArrayHeader_Layout arrayHeader;
    if (!ReadExactly(stream, &arrayHeader, sizeof(arrayHeader)) ||
        GetU16(arrayHeader.Type) != SIGNATURE_BA)
      return FLT_ERR_FORMAT;
    infoStart += sizeof(BitmapArrayHeader_Layout);
  }
  BitmapFileHeader_Layout fileHeader;
  if (!ReadExactly(stream, &fileHeader, sizeof(fileHeader)) ||
      GetU16(fileHeader.Type) != SIGNATURE_BM)
    return FLT_ERR_FORMAT;
  header->FileDataOffset = GetU32(fileHeader.DataOffset);

  // The first 12 bytes tell the layout; a longer header is read again whole.
  uint8_t first[CORE_HEADER_SIZE];
  if (!ReadExactly(stream, first, sizeof(first))) return FLT_ERR_FORMAT;
  InfoHeader* info = &header->Info;
  if (ParseInfoHeader(first, sizeof(first), info) != InfoHeaderParse::Parsed)
    return FLT_ERR_FORMAT;
  header->HeaderEnd = infoStart + info->Size;
  if (info->Layout == InfoHeaderLayout::Core) return FLT_SUCCESS;

  if (!SeekTo(stream, infoStart)) return FLT_ERR_SEEK;
  // Every field the load uses lies in the first 64 bytes.
  uint8_t area[INFO_HEADER2_SIZE] = {};
  const uint32_t size = info->Size;
  if (!ReadInfoHeader(stream, area, sizeof(area), size)) return FLT_ERR_FORMAT;
  const uint32_t held = size < sizeof(area) ? size : static_cast<uint32_t>(sizeof(area));
  if (ParseInfoHeader(area, held, info) != InfoHeaderParse::Parsed) return FLT_ERR_FORMAT;
  return FLT_SUCCESS;
}

// Reads the colour table into palette (256 entries of 4 bytes, zero).
int32_t ReadColorTable(CoreStream stream, const ImageHeader& header, uint32_t colorCount,
                       uint8_t* palette) {
  if (header.Info.Layout == InfoHeaderLayout::Core) {
    uint8_t* stored = static_cast<uint8_t*>(BMP_ALLOC(colorCount, 3));
    if (stored == nullptr) return FLT_ERR_NO_MEMORY;
    bool complete = ReadExactly(stream, stored, colorCount * 3);
    if (complete) {
      for (uint32_t i = 0; i < colorCount; ++i) {
        palette[i * 4 + 0] = stored[i * 3 + 0];
        palette[i * 4 + 1] = stored[i * 3 + 1];
        palette[i * 4 + 2] = stored[i * 3 + 2];
        palette[i * 4 + 3] = 0;
      }
    }
    BMP_FREE(stored);
    return complete ? FLT_SUCCESS : FLT_ERR_READ;
  }
  // Entries past the stored ones stay black.
  if (!ReadExactly(stream, palette, 4 * StoredEntryCount(header, colorCount))) return FLT_ERR_READ;
  for (uint32_t i = 0; i < colorCount; ++i) palette[i * 4 + 3] = 0;
  return FLT_SUCCESS;
}

// Refuses geometry that no row buffer can hold or no descriptor can describe.
int32_t CheckGeometry(const InfoHeader& header) {
  if (header.Width <= 0 || header.Width > kMaxFileWidth) return FLT_ERR_FORMAT;
  // We can't negate INT32_MIN; a height of 0 holds no image.
  if (header.Height == INT32_MIN || header.Height == 0) return FLT_ERR_FORMAT;
  if (!IsHandledBitCount(header.BitsPerPixel)) return FLT_ERR_FORMAT;
  // Rows that nothing can decode must not reach the host as an image.
  if (!IsDecodableCompression(header.Compression, header.BitsPerPixel)) return FLT_ERR_FORMAT;
  return FLT_SUCCESS;
}

// The masks of 16- and 32-bit bitfield pixels, from the header or from the
// 12 bytes behind it; they go to the host in the request.
int32_t ReadBitfieldMasks(LoadRequest* request, CoreStream stream, ImageHeader* header,
                          uint64_t* headersEnd) {
  const InfoHeader& info = header->Info;
  uint32_t masks[3];
  if (info.MasksInHeader) {
    masks[0] = info.Masks[MASK_RED];
    masks[1] = info.Masks[MASK_GREEN];
    masks[2] = info.Masks[MASK_BLUE];
  } else {
    BitfieldMasks_Layout stored;
    if (!ReadExactly(stream, &stored, sizeof(stored))) return FLT_ERR_READ;
    masks[0] = GetU32(stored.Red);
    masks[1] = GetU32(stored.Green);
    masks[2] = GetU32(stored.Blue);
    *headersEnd += sizeof(stored);
  }
  int32_t result = CheckBitfieldMasks(masks, &header->ConvertTo555, info.BitsPerPixel);
  if (result != FLT_SUCCESS) return result;
  for (int c = 0; c < 3; ++c) request->BitfieldMasks[c] = masks[c];
  return FLT_SUCCESS;
}

// What follows the info header (colour table or masks), and so where the
// rows begin: an icon's right behind it, a bitmap's where its file header
// says.
int32_t ReadColorsAndMasks(LoadRequest* request, CoreStream stream, ImageHeader* header) {
  const int32_t bits = header->Info.BitsPerPixel;
  uint64_t headersEnd = header->HeaderEnd;
  int32_t result = FLT_SUCCESS;
  if (bits <= 8) {
    header->ColorCount = PaletteEntryCount(bits);
    result = ReadColorTable(stream, *header, header->ColorCount, header->Palette);
  } else if (header->Info.Compression == BI_BITFIELDS) {
    result = ReadBitfieldMasks(request, stream, header, &headersEnd);
  }
  if (result != FLT_SUCCESS) return result;
  if (header->IconImage) {
    const uint64_t entries = bits <= 8 ? StoredEntryCount(*header, header->ColorCount) : 0;
    header->DataOffset = headersEnd + 4 * entries;
    return FLT_SUCCESS;
  }
  // Pixel data inside the headers: never seek back into them.
  if (header->FileDataOffset < headersEnd) return FLT_ERR_FORMAT;
  header->DataOffset = header->FileDataOffset;
  return FLT_SUCCESS;
}

// The target descriptor as the headers describe it: colours, resolution,
// row order. orderOnEntry: the host's Order, kept when it asks for one.
void DescribeTarget(ImageDescriptor* image, const ImageHeader& header, int32_t orderOnEntry) {
  const InfoHeader& info = header.Info;
  image->ColorCount = static_cast<int32_t>(header.ColorCount);
  if (header.ColorCount > 0)
    CoreSetPalette(image, header.Palette, static_cast<int32_t>(header.ColorCount));
  if (info.HasResolution) {
    if (!info.ResolutionWhenNonZero || info.XPelsPerMeter != 0)
      image->XResolution = DpiFromPixelsPerMetre(info.XPelsPerMeter);
    if (!info.ResolutionWhenNonZero || info.YPelsPerMeter != 0)
      image->YResolution = DpiFromPixelsPerMetre(info.YPelsPerMeter);
  }
  image->ViewPerspective = info.Height < 0 ? VIEW_TOP_LEFT : VIEW_BOTTOM_LEFT;
  image->Order = info.BitsPerPixel <= 8 ? 0 : 1;
  if (orderOnEntry == 0 || orderOnEntry == 1) image->Order = orderOnEntry;
}

// The rows the headers describe, for a host bitmap hostWidth wide.
StoredRows RowsOf(const ImageHeader& header, int32_t hostWidth) {
  const InfoHeader& info = header.Info;
  StoredRows rows{};
  rows.FileWidth = info.Width;
  // A host wider than the file gets its width plus 4 of row buffer, the
  // stored rows still being read at the file's length.
  rows.BufferWidth = hostWidth > info.Width ? static_cast<int64_t>(hostWidth) + 4 : info.Width;
  rows.Height = info.Height < 0 ? -info.Height : info.Height;
  rows.BitsPerPixel = info.BitsPerPixel;
  rows.Compression = info.Compression;
  rows.ConvertTo555 = header.ConvertTo555;
  rows.IconMask = header.IconImage;
  return rows;
}

// Headers, then the target descriptor, then the rows.
int32_t LoadFromStream(LoadRequest* request, CoreStream stream) {
  ImageDescriptor* image = request->Image;
  const int32_t hostWidth = image->Width;
  const int32_t orderOnEntry = image->Order;

  uint8_t sig[2];
  if (!ReadExactly(stream, sig, sizeof(sig))) return FLT_ERR_FORMAT;
  uint16_t signature = GetU16(sig);
  if (signature != SIGNATURE_BM && signature != SIGNATURE_BA && signature != SIGNATURE_ICON_DIR)
    return FLT_ERR_FORMAT;
  // The headers are read from the start again; a stream left elsewhere
  // would take other bytes for them.
  if (!SeekTo(stream, 0)) return FLT_ERR_FORMAT;

  ImageHeader header;
  int32_t result;
  if (signature == SIGNATURE_ICON_DIR) {
    IconPage page;
    result = FindIconPage(request, stream, &page);
    if (result != FLT_SUCCESS) return result;
    // A PNG page is the host's PNG decoder's to load, whole.
    if (page.Png)
      return LoadPngIconImage(request, stream, reinterpret_cast<const uint8_t*>(&page.Entry));
    result = ReadIconImageHeader(stream, page, &header);
  } else {
    result = ReadBitmapHeader(stream, signature, &header);
  }
  if (result == FLT_SUCCESS) result = CheckGeometry(header.Info);
  if (result == FLT_SUCCESS) result = ReadColorsAndMasks(request, stream, &header);
  if (result != FLT_SUCCESS) return result;
  if (StreamPosition(stream) != static_cast<int64_t>(header.DataOffset) &&
      !SeekTo(stream, header.DataOffset))
    return FLT_ERR_SEEK;

  DescribeTarget(image, header, orderOnEntry);
  return ReadImageRows(request, stream, RowsOf(header, hostWidth));
}

}  // namespace

int32_t LoadImageFile(LoadRequest* request) {
  ImageDescriptor* image = request->Image;
  int32_t format = request->FileInfo->Format;
  if (format >= FMT_RAW && format <= FMT_RAW_BITFIELDS)
    return LoadRawImage(request, image->Width, image->Height, image->BitsPerPixel);

  RefillCallbackTable();
  if (!IsHandledBitCount(image->BitsPerPixel)) return FLT_ERR_BITS_PER_PIXEL;
  CoreStream stream = CoreOpenStream(request->FileHandle, STREAM_READ, 256);
  if (stream == -1) return FLT_ERR_OPEN;
  StreamCloser closer{stream};
  return LoadFromStream(request, stream);
}
