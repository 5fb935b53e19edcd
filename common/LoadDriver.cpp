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

// What the headers of one image say: the info header and where it lies.
struct ImageHeader {
  InfoHeader Info;
  uint64_t HeaderEnd = 0;          // file position right after the info header
  uint64_t DataOffset = 0;
  bool IconImage = false;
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

int32_t ReadIconImageHeader(LoadRequest* request, CoreStream stream, ImageHeader* header,
                            bool* handedOff) {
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
  IconDirEntry_Layout entry;
  if (!ReadExactlyAt(stream, static_cast<uint64_t>(IconEntryPosition(page)), &entry, sizeof(entry)))
    return FLT_ERR_FORMAT;
  uint64_t imageOffset = GetU32(entry.ImageOffset);

  uint8_t signature[PNG_SIGNATURE_SIZE];
  if (!ReadExactlyAt(stream, imageOffset, signature, sizeof(signature))) return FLT_ERR_READ;
  if (IsPngSignature(signature)) {
    *handedOff = true;
    return LoadPngIconImage(request, stream, reinterpret_cast<const uint8_t*>(&entry));
  }

  uint8_t area[INFO_HEADER_SIZE];
  if (!ReadExactlyAt(stream, imageOffset, area, sizeof(area))) return FLT_ERR_FORMAT;
  if (ParseIconImageHeader(area, sizeof(area), &header->Info) != InfoHeaderParse::Parsed)
    return FLT_ERR_FORMAT;
  header->IconImage = true;
  header->HeaderEnd = imageOffset + INFO_HEADER_SIZE;
  // The data offset needs the colour entries; it is set once the depth is known.
  header->DataOffset = header->HeaderEnd;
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
  header->DataOffset = GetU32(fileHeader.DataOffset);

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

int32_t LoadFromStream(LoadRequest* request, CoreStream stream) {
  ImageDescriptor* image = request->Image;
  int32_t hostWidth = image->Width;
  int32_t orderOnEntry = image->Order;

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
    bool handedOff = false;
    result = ReadIconImageHeader(request, stream, &header, &handedOff);
    if (handedOff) return result;
  } else {
    result = ReadBitmapHeader(stream, signature, &header);
  }
  if (result != FLT_SUCCESS) return result;
  result = CheckGeometry(header.Info);
  if (result != FLT_SUCCESS) return result;

  const InfoHeader& info = header.Info;
  int32_t bits = info.BitsPerPixel;
  uint32_t colorCount = PaletteEntryCount(bits);
  uint8_t palette[256 * 4] = {};
  uint64_t headersEnd = header.HeaderEnd;
  bool convert = false;
  if (bits <= 8) {
    result = ReadColorTable(stream, header, colorCount, palette);
    if (result != FLT_SUCCESS) return result;
  } else if (info.Compression == BI_BITFIELDS) {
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
      headersEnd += sizeof(stored);
    }
    result = CheckBitfieldMasks(masks, &convert, bits);
    if (result != FLT_SUCCESS) return result;
    request->BitfieldMasks[0] = masks[0];
    request->BitfieldMasks[1] = masks[1];
    request->BitfieldMasks[2] = masks[2];
  }

  if (header.IconImage) {
    // An icon's rows follow its colour table, or the masks after its header.
    uint64_t entries = bits <= 8 ? StoredEntryCount(header, colorCount) : 0;
    header.DataOffset = headersEnd + 4 * entries;
  } else if (header.DataOffset < headersEnd) {
    // Pixel data inside the headers: never seek back into them.
    return FLT_ERR_FORMAT;
  }

  if (StreamPosition(stream) != static_cast<int64_t>(header.DataOffset) &&
      !SeekTo(stream, header.DataOffset))
    return FLT_ERR_SEEK;

  image->ColorCount = static_cast<int32_t>(colorCount);
  if (colorCount > 0) CoreSetPalette(image, palette, static_cast<int32_t>(colorCount));

  if (info.HasResolution) {
    if (!info.ResolutionWhenNonZero || info.XPelsPerMeter != 0)
      image->XResolution = DpiFromPixelsPerMetre(info.XPelsPerMeter);
    if (!info.ResolutionWhenNonZero || info.YPelsPerMeter != 0)
      image->YResolution = DpiFromPixelsPerMetre(info.YPelsPerMeter);
  }

  int32_t height = info.Height;
  if (height < 0) {
    height = -height;
    image->ViewPerspective = VIEW_TOP_LEFT;
  } else {
    image->ViewPerspective = VIEW_BOTTOM_LEFT;
  }

  image->Order = bits <= 8 ? 0 : 1;
  if (orderOnEntry == 0 || orderOnEntry == 1) image->Order = orderOnEntry;

  // A host wider than the file gets its width plus 4 of row buffer, the
  // stored rows still being read at the file's length.
  int64_t bufferWidth = info.Width;
  if (hostWidth > info.Width) bufferWidth = static_cast<int64_t>(hostWidth) + 4;

  return ReadImageRows(request, stream, info.Width, bufferWidth, height, bits,
                       info.Compression, convert, signature);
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
