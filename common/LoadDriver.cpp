// The load driver behind fltLoad: recognises the file, reads its headers,
// colour table or masks, completes the target descriptor and hands the
// pixel data to the row pipeline.
#include "Bmp.h"
#include "AniFrame.h"
#include "Assert.h"
#include "FormatMath.h"
#include "Guards.h"
#include "Icon.h"
#include "InfoHeader.h"
#include "Layouts.h"
#include "Load.h"
#include "StreamIo.h"

#include "../core/CallbackTable.h"
#include "../core/CoreTags.h"

namespace {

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
  // Icon images and packed DIBs: the rows follow the masks or the colour
  // table; no data offset is stored.
  bool DataAfterHeaders = false;
  uint64_t PageEnd = 0;         // an icon image: where its directory says it ends
  Delivery Plan;                // what the host gets of the rows
};

// The directory entry of the page a load is asked for.
struct IconPage {
  IconDirEntry_Layout Entry;
  bool Png;  // a PNG stream: the host's PNG decoder loads it
  uint16_t Type;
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

int32_t FindIconPage(const LoadRequest* request, CoreStream stream, IconPage* found) {
  IconDir_Layout dir;
  if (!ReadExactly(stream, &dir, sizeof(dir))) return FLT_ERR_FORMAT;
  uint16_t type = GetU16(dir.Type);
  uint16_t count = GetU16(dir.Count);
  if (GetU16(dir.Reserved) != 0 || (type != ICON_TYPE_ICON && type != ICON_TYPE_CURSOR) ||
      count < 1)
    return FLT_ERR_FORMAT;

  const int32_t page =
      IconPageToRead(request->Options != nullptr ? request->Options->PageNumber : 1, count);
  if (!ReadExactlyAt(stream, static_cast<uint64_t>(IconEntryPosition(page)), &found->Entry,
                     sizeof(found->Entry)))
    return FLT_ERR_FORMAT;
  uint8_t signature[PNG_SIGNATURE_SIZE];
  if (!ReadExactlyAt(stream, GetU32(found->Entry.ImageOffset), signature, sizeof(signature)))
    return FLT_ERR_READ;
  found->Png = IsPngSignature(signature);
  found->Type = type;
  return FLT_SUCCESS;
}

// longHeaders: a host that asked for more layouts takes the longer Windows
// headers too.
int32_t ReadIconImageHeader(CoreStream stream, const IconPage& page, bool longHeaders,
                            ImageHeader* header) {
  const uint64_t imageOffset = GetU32(page.Entry.ImageOffset);
  uint8_t area[INFO_HEADER2_SIZE] = {};
  if (!ReadExactlyAt(stream, imageOffset, area, INFO_HEADER_SIZE)) return FLT_ERR_FORMAT;
  const uint32_t held = IconImageHeaderHeld(GetU32(area), longHeaders);
  if (held > INFO_HEADER_SIZE && !ReadExactlyAt(stream, imageOffset, area, held))
    return FLT_ERR_FORMAT;
  if (ParseIconImageHeader(area, held, &header->Info, longHeaders) != InfoHeaderParse::Parsed)
    return FLT_ERR_FORMAT;
  header->IconImage = true;
  header->DataAfterHeaders = true;
  header->HeaderEnd = imageOffset + header->Info.Size;
  header->PageEnd = imageOffset + GetU32(page.Entry.BytesInResource);
  // The masks or the colour table follow the header, wherever the reads left the stream.
  if (!SeekTo(stream, header->HeaderEnd)) return FLT_ERR_SEEK;
  return FLT_SUCCESS;
}

int32_t ReadInfoHeaderAt(CoreStream stream, uint64_t infoStart, ImageHeader* header);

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
  return ReadInfoHeaderAt(stream, infoStart, header);
}

// The info header that starts at infoStart, the stream standing there;
// leaves the stream right after it.
int32_t ReadInfoHeaderAt(CoreStream stream, uint64_t infoStart, ImageHeader* header) {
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

// A packed DIB: the info header at the start of the file.
int32_t ReadDibHeader(CoreStream stream, ImageHeader* header) {
  int32_t result = ReadInfoHeaderAt(stream, 0, header);
  if (result != FLT_SUCCESS) return result;
  if (!IsPlausibleDibHeader(header->Info)) return FLT_ERR_FORMAT;
  header->DataAfterHeaders = true;
  return FLT_SUCCESS;
}

// Bytes of one stored colour entry.
uint32_t ColorEntrySize(const InfoHeader& info) {
  return info.Layout == InfoHeaderLayout::Core ? 3 : 4;
}

// Colour entries stored after the header: all of them after an OS/2 1.x
// header, which has no colour count, else colours-used when it fits.
uint32_t StoredEntries(const ImageHeader& header, uint32_t colorCount) {
  if (header.Info.Layout == InfoHeaderLayout::Core) return colorCount;
  const uint32_t used = header.Info.ColorsUsed;
  return used != 0 && used <= colorCount ? used : colorCount;
}

// Reads entries stored colour entries into palette (256 entries of 4 bytes,
// zero); entries past them stay black.
int32_t ReadColorTable(CoreStream stream, const ImageHeader& header, uint32_t entries,
                       uint8_t* palette) {
  BMP_ASSERT_OR(entries <= 256, FLT_ERR_FORMAT);
  if (header.Info.Layout != InfoHeaderLayout::Core) {
    if (!ReadExactly(stream, palette, 4 * entries)) return FLT_ERR_READ;
    for (uint32_t i = 0; i < entries; ++i) palette[i * 4 + 3] = 0;
    return FLT_SUCCESS;
  }
  if (entries == 0) return FLT_SUCCESS;
  BlockGuard block(BMP_ALLOC(entries, 3));
  uint8_t* stored = block.Bytes();
  if (stored == nullptr) return FLT_ERR_NO_MEMORY;
  if (!ReadExactly(stream, stored, entries * 3)) return FLT_ERR_READ;
  for (uint32_t i = 0; i < entries; ++i) {
    palette[i * 4 + 0] = stored[i * 3 + 0];
    palette[i * 4 + 1] = stored[i * 3 + 1];
    palette[i * 4 + 2] = stored[i * 3 + 2];
    palette[i * 4 + 3] = 0;
  }
  return FLT_SUCCESS;
}

// A data offset inside the colour table: either a writer that left the table
// out of the offset, whose rows follow the table whole (they fit in the
// file after it), or a short table that ends where the rows begin (OS/2 1.x
// headers have no colour count at all). Returns the entries to read.
uint32_t SettleOffsetInTable(CoreStream stream, ImageHeader* header, uint64_t headersEnd,
                             uint32_t entries) {
  const InfoHeader& info = header->Info;
  const uint32_t entrySize = ColorEntrySize(info);
  const uint64_t tableEnd = headersEnd + static_cast<uint64_t>(entries) * entrySize;
  if (header->FileDataOffset < headersEnd || header->FileDataOffset >= tableEnd) return entries;
  // Only uncompressed rows have a size to fit.
  const uint64_t height = static_cast<uint64_t>(info.Height < 0 ? -static_cast<int64_t>(info.Height)
                                                                : info.Height);
  const uint64_t pictureBytes =
      info.Compression == BI_RGB ? PictureBytes(info.Width, info.BitsPerPixel, height) : 0;
  const int64_t back = StreamPosition(stream);
  const int64_t length = SeekToEnd(stream);
  const bool restored = back >= 0 && SeekTo(stream, static_cast<uint64_t>(back));
  if (restored && length >= 0 && pictureBytes != 0 &&
      static_cast<uint64_t>(length) >= tableEnd &&
      static_cast<uint64_t>(length) - tableEnd >= pictureBytes) {
    header->FileDataOffset = tableEnd;
    return entries;
  }
  return static_cast<uint32_t>((header->FileDataOffset - headersEnd) / entrySize);
}

// The masks of 16- and 32-bit bitfield pixels, from the header or from the
// 12 (16 for the alpha form) bytes behind it, into header->Info.Masks.
int32_t ReadBitfieldMasks(CoreStream stream, ImageHeader* header, uint64_t* headersEnd) {
  const MaskPlace place = MaskPlaceOf(header->Info);
  if (!place.AfterHeader) return FLT_SUCCESS;
  uint8_t stored[sizeof(BitfieldMasks_Layout) + 4];
  if (!ReadExactly(stream, stored, place.Bytes)) return FLT_ERR_READ;
  TakeMasks(stored, place, &header->Info);
  *headersEnd += place.Bytes;
  return FLT_SUCCESS;
}

// The masks go to the host in the request; without exact pixels only the
// layouts the stored forms take are loaded.
int32_t AcceptBitfieldMasks(LoadRequest* request, ImageHeader* header) {
  const InfoHeader& info = header->Info;
  int32_t result = CheckStoredMasks(info, header->Plan, &header->ConvertTo555);
  if (result != FLT_SUCCESS) return result;
  if (info.Compression != BI_BITFIELDS || info.BitsPerPixel <= 8) return FLT_SUCCESS;
  for (int c = 0; c < 3; ++c) request->BitfieldMasks[c] = info.Masks[c];
  return FLT_SUCCESS;
}

// What follows the info header (masks, colour table), what the load
// delivers of the image, and so where the rows begin: an icon's or a DIB's
// right behind, a bitmap's where its file header says.
int32_t ReadColorsAndMasks(LoadRequest* request, CoreStream stream, uint32_t optionFlags,
                           ImageHeader* header) {
  const int32_t bits = header->Info.BitsPerPixel;
  uint64_t headersEnd = header->HeaderEnd;
  int32_t result = FLT_SUCCESS;
  if (ReadsBitfieldMasks(header->Info, optionFlags)) result = ReadBitfieldMasks(stream, header, &headersEnd);
  if (result == FLT_SUCCESS)
    result = PlanDelivery(header->Info, header->IconImage, optionFlags, &header->Plan);
  // PNG data inside a bitmap goes to the host's PNG decoder from its data offset.
  if (result != FLT_SUCCESS || header->Plan.EmbeddedPng) {
    header->DataOffset = header->FileDataOffset;
    return result;
  }
  result = AcceptBitfieldMasks(request, header);
  if (result != FLT_SUCCESS) return result;
  uint64_t entries = 0;
  if (bits <= 8) {
    // 2-bit images too: 4 entries.
    const uint32_t colorCount = 1u << bits;
    uint32_t stored = StoredEntries(*header, colorCount);
    if (!header->DataAfterHeaders) stored = SettleOffsetInTable(stream, header, headersEnd, stored);
    result = ReadColorTable(stream, *header, stored, header->Palette);
    if (result != FLT_SUCCESS) return result;
    entries = stored;
    // 2-bit rows reach the host as 4-bit rows: the file's colours come first.
    header->ColorCount = header->Plan.WidenTwoBit ? 16 : colorCount;
  }
  if (header->DataAfterHeaders) {
    header->DataOffset = headersEnd + entries * ColorEntrySize(header->Info);
    return FLT_SUCCESS;
  }
  // Pixel data inside the headers: never seek back into them.
  if (header->FileDataOffset < headersEnd) return FLT_ERR_FORMAT;
  header->DataOffset = header->FileDataOffset;
  return FLT_SUCCESS;
}

// The PNG stream of a bitmap with compression 5.
int32_t LoadEmbeddedPng(LoadRequest* request, CoreStream stream, const ImageHeader& header) {
  PngStreamPlace place;
  const int32_t result =
      FindEmbeddedPng(stream, header.Info, header.DataOffset, &place.Offset, &place.Size);
  if (result != FLT_SUCCESS) return result;
  place.BitCount = static_cast<uint32_t>(header.Info.BitsPerPixel);
  place.ColorCount = 0;
  place.FormatAfter = request->FileInfo->Format;
  return LoadPngStream(request, stream, place);
}

// The target descriptor as the headers describe it: colours, resolution,
// row order. orderOnEntry: the host's Order, kept when it asks for one.
void DescribeTarget(ImageDescriptor* image, const ImageHeader& header, int32_t orderOnEntry) {
  const InfoHeader& info = header.Info;
  image->ColorCount = static_cast<int32_t>(header.ColorCount);
  if (header.ColorCount > 0)
    CoreSetPalette(image, header.Palette, static_cast<int32_t>(header.ColorCount));
  TakeResolution(info, &image->XResolution, &image->YResolution);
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
  // The alpha form's rows are bitfield rows like any others.
  if (rows.Compression == BI_ALPHABITFIELDS) rows.Compression = BI_BITFIELDS;
  rows.WidenTwoBit = header.Plan.WidenTwoBit;
  rows.Rle24 = header.Plan.Rle24;
  return rows;
}

// An icon page of a host that asked for more layouts: a mask that ends
// early is opaque where it is missing, and only the page's bytes are mask.
void LimitIconMask(const ImageHeader& header, StoredRows* rows) {
  rows->ShortMaskOpaque = true;
  // A directory whose size does not even cover the colour rows says
  // nothing about where the page ends.
  const uint64_t colourRows =
      RowBytes(header.Info.Width, header.Info.BitsPerPixel) * static_cast<uint64_t>(rows->Height);
  if (header.PageEnd >= header.DataOffset + colourRows) {
    rows->MaskLimited = true;
    rows->MaskLimit = header.PageEnd - header.DataOffset;
  }
}

}  // namespace

// Headers, then the target descriptor, then the rows.
int32_t LoadFromOpenStream(LoadRequest* request, CoreStream stream) {
  ImageDescriptor* image = request->Image;
  const int32_t hostWidth = image->Width;
  const int32_t orderOnEntry = image->Order;
  const uint32_t optionFlags = request->Options != nullptr ? request->Options->Flags : 0;
  const bool moreLayouts = (optionFlags & LOAD_MORE_LAYOUTS) != 0;

  ImageHeader header;
  int32_t result;
  if (moreLayouts && request->FileInfo->Format == FMT_DIB) {
    // A packed DIB has no signature: the query found its header plausible.
    result = ReadDibHeader(stream, &header);
  } else {
    uint8_t sig[2];
    if (!ReadExactly(stream, sig, sizeof(sig))) return FLT_ERR_FORMAT;
    uint16_t signature = GetU16(sig);
    if (signature != SIGNATURE_BM && signature != SIGNATURE_BA && signature != SIGNATURE_ICON_DIR)
      return FLT_ERR_FORMAT;
    // The headers are read from the start again; a stream left elsewhere
    // would take other bytes for them.
    if (!SeekTo(stream, 0)) return FLT_ERR_FORMAT;
    if (signature == SIGNATURE_ICON_DIR) {
      IconPage page;
      result = FindIconPage(request, stream, &page);
      if (result != FLT_SUCCESS) return result;
      // A PNG page is the host's PNG decoder's to load, whole.
      if (page.Png)
        return LoadPngIconImage(request, stream, reinterpret_cast<const uint8_t*>(&page.Entry),
                                page.Type == ICON_TYPE_CURSOR && ReadsPngPageOf(page.Type, optionFlags));
      result = ReadIconImageHeader(stream, page, moreLayouts, &header);
    } else {
      result = ReadBitmapHeader(stream, signature, &header);
    }
  }
  if (result == FLT_SUCCESS) result = CheckGeometry(header.Info);
  if (result == FLT_SUCCESS) result = ReadColorsAndMasks(request, stream, optionFlags, &header);
  if (result != FLT_SUCCESS) return result;
  if (header.Plan.EmbeddedPng) return LoadEmbeddedPng(request, stream, header);
  if (StreamPosition(stream) != static_cast<int64_t>(header.DataOffset) &&
      !SeekTo(stream, header.DataOffset))
    return FLT_ERR_SEEK;

  DescribeTarget(image, header, orderOnEntry);
  StoredRows rows = RowsOf(header, hostWidth);
  ExactLayout exact;
  if (header.Plan.Exact) {
    PrepareExactLayout(header.Plan.Masks, header.Info.BitsPerPixel, &exact);
    rows.Exact = &exact;
  }
  if (header.IconImage && moreLayouts) LimitIconMask(header, &rows);
  return ReadImageRows(request, stream, rows);
}

int32_t LoadImageFile(LoadRequest* request) {
  ImageDescriptor* image = request->Image;
  int32_t format = request->FileInfo->Format;
  if (format >= FMT_RAW && format <= FMT_RAW_BITFIELDS)
    return LoadRawImage(request, image->Width, image->Height, image->BitsPerPixel);

  RefillCallbackTable();
  if (!IsHandledBitCount(image->BitsPerPixel)) return FLT_ERR_BITS_PER_PIXEL;
  CoreStream stream = CoreOpenStream(request->FileHandle, STREAM_READ, 256);
  if (stream == -1) return FLT_ERR_OPEN;
  StreamGuard closer(stream);
  // An animated cursor has a signature of its own, which the query found.
  if (format == FMT_ANI && AsksForAnimatedCursors(request->Options))
    return LoadAniFrame(request, stream);
  return LoadFromOpenStream(request, stream);
}
