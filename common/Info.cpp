// The information query: identifies a bitmap, bitmap array, icon or cursor
// file from its headers and describes it in the host's FileInfoRecord.
#include "Info.h"

#include "AniFrame.h"
#include "AniLayout.h"
#include "../core/CoreTags.h"
#include "FormatMath.h"
#include "Guards.h"
#include "InfoHeader.h"
#include "Layouts.h"
#include "Load.h"
#include "StreamIo.h"

namespace {

enum : uint32_t {
  HEADER_BUFFER_SIZE = 64,
  COMPRESSION_UNITS = 20,       // FileInfoRecord.Compression, terminator included
};

// An icon image 256 pixels wide or high is described as FMT_ICO_PNG.
enum : int32_t {
  LARGE_ICON_WIDTH = 256,
  LARGE_ICON_HEIGHT_FIELD = 512,  // the height field counts image and mask
};

const char16_t kRunLength[] = u"Run Length";

// Bytes of uncompressed pixel data: 4-byte-aligned rows times the height.
// False when the size is negative or does not fit the record's 32 bits.
bool ComputeImageSize(int32_t width, int32_t bits, int32_t height, int32_t* size) {
  if (width < 0 || bits < 0 || height < 0) return false;
  const uint64_t rowBytes = RowBytes(width, bits);
  if (rowBytes != 0 && static_cast<uint64_t>(height) > INT32_MAX / rowBytes) return false;
  *size = static_cast<int32_t>(rowBytes * static_cast<uint64_t>(height));
  return true;
}

// A classic page this large is one that a PNG-aware reader is wanted for.
bool IsLargeIconImage(int32_t width, int32_t heightField) {
  return width == LARGE_ICON_WIDTH || heightField == LARGE_ICON_HEIGHT_FIELD;
}

struct IconEntry {
  uint8_t Width;
  uint8_t Height;
  uint16_t BitCount;
  uint32_t BytesInResource;
  uint32_t ImageOffset;
};

IconEntry ParseIconEntry(const uint8_t* bytes) {
  const auto* layout = reinterpret_cast<const IconDirEntry_Layout*>(bytes);
  IconEntry entry;
  entry.Width = layout->Width;
  entry.Height = layout->Height;
  entry.BitCount = GetU16(layout->BitCount);
  entry.BytesInResource = GetU32(layout->BytesInResource);
  entry.ImageOffset = GetU32(layout->ImageOffset);
  return entry;
}

// Describes a PNG stream of the file through the host's PNG decoder: an icon
// page's, or a bitmap's with compression 5. bitCount 0 takes the decoder's.
int32_t DescribePngStream(InfoRequest* request, uint32_t offset, uint32_t size, uint32_t bitCount,
                          int32_t format) {
  FileInfoRecord* info = request->FileInfo;
  CoreStream stream = request->Stream;
  if (request->PngInfoCallback == nullptr) return FLT_ERR_INVALID_PARAMETER;

  // The directory's size is hostile: an empty page is read too.
  BlockGuard png;
  int32_t result = ReadBlockAt(stream, offset, size, &png);
  if (result != FLT_SUCCESS) return result;
  uint8_t* data = png.Bytes();

  FileInfoRecord described;
  CoreMemFill(&described, 0, sizeof(described));
  described.StructSize = FILE_INFO_SIZE;
  described.Flags = 0;
  result = request->PngInfoCallback(data, &described, FILE_INFO_SIZE, size, 0, 0);
  if (result != FLT_SUCCESS) return result;

  info->Format = format;
  info->BitsPerPixel = bitCount != 0 ? static_cast<int32_t>(bitCount) : described.BitsPerPixel;
  info->Width = described.Width;
  info->Height = described.Height;
  uint32_t length = 0;
  while (length < COMPRESSION_UNITS && described.Compression[length] != 0) ++length;
  if (length < COMPRESSION_UNITS) {
    for (uint32_t i = 0; i <= length; ++i) info->Compression[i] = described.Compression[i];
  } else {
    info->Compression[0] = 0;
  }
  info->ViewPerspective = described.ViewPerspective;
  int32_t imageSize = 0;
  if (!ComputeImageSize(info->Width, info->BitsPerPixel, info->Height, &imageSize))
    return FLT_ERR_FORMAT;
  info->ImageSize = imageSize;
  info->Order = described.Order;
  info->XResolution = described.XResolution;
  info->YResolution = described.YResolution;
  return FLT_SUCCESS;
}

// Describes a PNG-compressed icon image through the host's PNG decoder; a
// cursor's (for a host that asked) stays FMT_CUR, and its entry's bit count
// is the hotspot's row, so the decoder gives the depth.
int32_t DescribePngPage(InfoRequest* request, uint16_t type, const IconEntry& entry,
                        uint32_t optionFlags) {
  if (!ReadsPngPageOf(type, optionFlags)) return FLT_ERR_FORMAT;
  if (type == ICON_TYPE_CURSOR)
    return DescribePngStream(request, entry.ImageOffset, entry.BytesInResource, 0, FMT_CUR);
  return DescribePngStream(request, entry.ImageOffset, entry.BytesInResource, entry.BitCount,
                           FMT_ICO_PNG);
}

// Icons only: a file any of whose pages is PNG-compressed or 256 pixels wide
// or high is described as FMT_ICO_PNG.
int32_t SurveyIconPages(InfoRequest* request, uint8_t* buffer, uint32_t count) {
  CoreStream stream = request->Stream;
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t position = IconEntryPosition(static_cast<int64_t>(i) + 1);
    if (ReadPartAt(stream, position, buffer, ICON_ENTRY_SIZE) < 1) return FLT_ERR_READ;
    IconEntry entry = ParseIconEntry(buffer);
    if (ReadAt(stream, entry.ImageOffset, buffer, PNG_SIGNATURE_SIZE) != FLT_SUCCESS)
      return FLT_ERR_READ;
    if (IsPngSignature(buffer)) {
      request->FileInfo->Format = FMT_ICO_PNG;
      return FLT_SUCCESS;
    }
    if (entry.Width == 0 || entry.Height == 0) {
      if (ReadAt(stream, entry.ImageOffset, buffer, INFO_HEADER_SIZE) != FLT_SUCCESS)
        return FLT_ERR_READ;
      // Whatever its size field says: only the dimensions are looked at.
      const auto* layout = reinterpret_cast<const InfoHeader_Layout*>(buffer);
      if (IsLargeIconImage(GetI32(layout->Width), GetI32(layout->Height))) {
        request->FileInfo->Format = FMT_ICO_PNG;
        return FLT_SUCCESS;
      }
    }
  }
  return FLT_SUCCESS;
}

// The page of an icon or cursor file that the query describes.
struct SelectedPage {
  IconEntry Entry;
  bool Png;  // its image is a PNG stream
};

// Clamps the host's page number to the file's pages, as the load does, and
// reads that page's entry and the first bytes of its image.
int32_t SelectIconPage(InfoRequest* request, uint8_t* buffer, uint32_t count,
                       SelectedPage* selected) {
  FileInfoRecord* info = request->FileInfo;
  LoadOptions* options = request->Options;
  info->TotalPages = static_cast<int32_t>(count);
  const int32_t page = IconPageToRead(options->PageNumber, count);
  // The host learns the page it gets.
  if (page != options->PageNumber) options->PageNumber = page;
  info->PageNumber = page;

  // A partial entry is used with zeros in its missing bytes.
  CoreStream stream = request->Stream;
  if (ReadPartAt(stream, IconEntryPosition(page), buffer, ICON_ENTRY_SIZE) < 1) return FLT_ERR_READ;
  selected->Entry = ParseIconEntry(buffer);
  if (ReadAt(stream, selected->Entry.ImageOffset, buffer, PNG_SIGNATURE_SIZE) != FLT_SUCCESS)
    return FLT_ERR_READ;
  selected->Png = IsPngSignature(buffer);
  return FLT_SUCCESS;
}

// The buffer holds as much of an icon image's header as the parser takes.
static_assert(static_cast<uint32_t>(HEADER_BUFFER_SIZE) >=
                  static_cast<uint32_t>(INFO_HEADER2_SIZE),
              "icon image header buffer");

// A classic icon or cursor image, from its info header (the longer Windows
// headers too, for a host that asked for more layouts).
int32_t DescribeClassicPage(InfoRequest* request, uint8_t* buffer, uint16_t type, uint32_t count,
                            const IconEntry& entry, bool longHeaders, InfoHeader* header) {
  FileInfoRecord* info = request->FileInfo;
  CoreStream stream = request->Stream;
  if (ReadAt(stream, entry.ImageOffset, buffer, INFO_HEADER_SIZE) != FLT_SUCCESS)
    return FLT_ERR_READ;
  const uint32_t held = IconImageHeaderHeld(GetU32(buffer), longHeaders);
  if (held > INFO_HEADER_SIZE && ReadAt(stream, entry.ImageOffset, buffer, held) != FLT_SUCCESS)
    return FLT_ERR_READ;
  if (ParseIconImageHeader(buffer, held, header, longHeaders) != InfoHeaderParse::Parsed)
    return FLT_FAILURE;
  info->Width = header->Width;
  info->Height = header->Height;
  info->BitsPerPixel = header->BitsPerPixel;
  if (type == ICON_TYPE_CURSOR) {
    info->Format = FMT_CUR;
  } else if (IsLargeIconImage(header->Width, header->HeightField)) {
    info->Format = FMT_ICO_PNG;
  } else {
    info->Format = FMT_ICO;
  }
  TakeResolution(*header, &info->XResolution, &info->YResolution);

  if (type == ICON_TYPE_ICON) return SurveyIconPages(request, buffer, count);
  return FLT_SUCCESS;
}

int32_t FormatOfLayout(InfoHeaderLayout layout, uint32_t compression, bool asked) {
  switch (layout) {
    case InfoHeaderLayout::Core: return FMT_OS2;
    case InfoHeaderLayout::Windows:
      if (compression == BI_RGB || compression == BI_BITFIELDS) return FMT_BMP;
      // JPEG, PNG and alpha bitfields are no run-length data.
      if (asked && compression >= BI_JPEG && compression <= BI_ALPHABITFIELDS) return FMT_BMP;
      return FMT_BMP_RLE;
    default: return FMT_OS2_2;
  }
}

// Bitmaps, bitmap arrays and, for a host that asked for more layouts,
// packed DIBs, from the header buffer of the first read. FLT_SUCCESS means
// "go on to the common end".
int32_t DescribeBitmapFile(FileInfoRecord* info, const uint8_t* buffer, uint32_t optionFlags,
                           InfoHeader* header, int64_t* infoStart, uint64_t* dataOffset) {
  const bool asked = (optionFlags & (LOAD_EXACT_PIXELS | LOAD_MORE_LAYOUTS)) != 0;
  // A bitmap array's first bitmap follows its own 14-byte header.
  uint32_t at = 0;
  if (GetU16(reinterpret_cast<const BitmapArrayHeader_Layout*>(buffer)->Type) == SIGNATURE_BA)
    at = sizeof(BitmapArrayHeader_Layout);
  const auto* file = reinterpret_cast<const BitmapFileHeader_Layout*>(buffer + at);
  bool dib = false;
  if (GetU16(file->Type) == SIGNATURE_BM) {
    *dataOffset = GetU32(file->DataOffset);
    at += sizeof(BitmapFileHeader_Layout);
  } else {
    // A packed DIB starts with its info header.
    if (at != 0 || (optionFlags & LOAD_MORE_LAYOUTS) == 0) return FLT_ERR_FORMAT;
    if (ParseInfoHeader(buffer, HEADER_BUFFER_SIZE, header) != InfoHeaderParse::Parsed ||
        !IsPlausibleDibHeader(*header))
      return FLT_ERR_FORMAT;
    dib = true;
  }
  *infoStart = at;
  // Every field the query describes lies within the 64-byte buffer: the
  // farthest, the vertical resolution of an array's header, ends at 28 + 32.
  InfoHeaderParse parsed = ParseInfoHeader(buffer + at, HEADER_BUFFER_SIZE - at, header);
  if (parsed == InfoHeaderParse::TooSmall) return FLT_ERR_FORMAT;
  info->Format = dib ? FMT_DIB : FormatOfLayout(header->Layout, header->Compression, asked);
  info->Width = header->Width;
  info->Height = header->Height;
  if (parsed == InfoHeaderParse::NoBitCount) return FLT_FAILURE;
  info->BitsPerPixel = header->BitsPerPixel;
  TakeResolution(*header, &info->XResolution, &info->YResolution);
  return FLT_SUCCESS;
}

// The masks of a bitfields image, for a host that asked for exact pixels:
// the 64-byte buffer of the first read does not reach the alpha mask.
int32_t ReadMasks(CoreStream stream, int64_t infoStart, InfoHeader* header) {
  const MaskPlace place = MaskPlaceOf(*header);
  uint8_t stored[HEADER_BUFFER_SIZE];
  if (ReadAt(stream, static_cast<uint64_t>(infoStart) + place.Offset, stored, place.Bytes) !=
      FLT_SUCCESS)
    return FLT_ERR_READ;
  TakeMasks(stored, place, header);
  return FLT_SUCCESS;
}

// The PNG stream of a bitmap with compression 5.
int32_t DescribeEmbeddedPng(InfoRequest* request, const InfoHeader& header, uint64_t dataOffset) {
  uint32_t offset = 0;
  uint32_t size = 0;
  const int32_t result = FindEmbeddedPng(request->Stream, header, dataOffset, &offset, &size);
  if (result != FLT_SUCCESS) return result;
  return DescribePngStream(request, offset, size, static_cast<uint32_t>(header.BitsPerPixel),
                           request->FileInfo->Format);
}

// Where the info header of what the query describes lies, and what it says.
struct DescribedImage {
  InfoHeader Header;
  bool IconPage = false;
  uint64_t InfoStart = 0;
  uint64_t DataOffset = 0;  // a bitmap's, from its file header
};

// What bitmaps and classic icon pages alike say of their rows: the
// depths, compressions, masks and heights no load reads are refused here as
// the load refuses them, not described. For a host that asked, the record's
// flags say what the load delivers.
int32_t DescribeStoredRows(InfoRequest* request, DescribedImage* image, uint32_t optionFlags) {
  FileInfoRecord* info = request->FileInfo;
  InfoHeader& header = image->Header;
  const bool asked = (optionFlags & (LOAD_EXACT_PIXELS | LOAD_MORE_LAYOUTS)) != 0;
  const uint32_t compression = header.Compression;
  int32_t bits = info->BitsPerPixel;
  if (ReadsBitfieldMasks(header, optionFlags)) {
    int32_t result = ReadMasks(request->Stream, static_cast<int64_t>(image->InfoStart), &header);
    if (result != FLT_SUCCESS) return result;
  }
  Delivery plan;
  int32_t result = PlanDelivery(header, image->IconPage, optionFlags, &plan);
  if (result != FLT_SUCCESS) return result;
  if (asked) {
    info->Flags = (info->Flags & ~(FILE_INFO_ROWS_BGRA | FILE_INFO_ROWS_4BIT | FILE_INFO_ALPHA)) |
                  plan.InfoFlags;
  }
  // The host's PNG decoder describes PNG data inside a bitmap whole.
  if (plan.EmbeddedPng) return DescribeEmbeddedPng(request, header, image->DataOffset);
  // We can't negate INT32_MIN.
  if (info->Height == INT32_MIN) return FLT_ERR_FORMAT;
  if (info->Height < 0) {
    info->Height = -info->Height;
    info->ViewPerspective = VIEW_TOP_LEFT;
  } else {
    info->ViewPerspective = VIEW_BOTTOM_LEFT;
  }
  info->Order = bits > 8 ? 1 : 0;
  int32_t imageSize = 0;
  if (!ComputeImageSize(info->Width, bits, info->Height, &imageSize)) return FLT_ERR_FORMAT;
  info->ImageSize = imageSize;
  // JPEG, PNG and other compressions that no load can decode are not
  // described as run-length data, nor, for a host that asked, alpha bitfields.
  const bool runLength = compression != BI_RGB && compression != BI_BITFIELDS &&
                         !(asked && compression == BI_ALPHABITFIELDS);
  if (runLength) {
    for (uint32_t i = 0; i < sizeof(kRunLength) / sizeof(kRunLength[0]); ++i)
      info->Compression[i] = kRunLength[i];
  }
  return FLT_SUCCESS;
}

}  // namespace

int32_t InfoQuery(InfoRequest* request) {
  CoreStream stream = request->Stream;
  uint8_t buffer[HEADER_BUFFER_SIZE];
  const uint32_t optionFlags = request->Options != nullptr ? request->Options->Flags : 0;

  // A file shorter than the buffer is read as far as it goes, the rest 0.
  if (ReadPartAt(stream, 0, buffer, HEADER_BUFFER_SIZE) < 1) return FLT_ERR_READ;
  if (AsksForAnimatedCursors(request->Options) && IsAniSignature(buffer))
    return DescribeAniFrame(request);

  const auto* dir = reinterpret_cast<const IconDir_Layout*>(buffer);
  uint16_t type = GetU16(dir->Type);
  uint16_t count = GetU16(dir->Count);
  int32_t result;
  DescribedImage image;
  if (GetU16(dir->Reserved) == SIGNATURE_ICON_DIR &&
      (type == ICON_TYPE_ICON || type == ICON_TYPE_CURSOR) && count != 0) {
    SelectedPage page;
    result = SelectIconPage(request, buffer, count, &page);
    if (result != FLT_SUCCESS) return result;
    // The host's PNG decoder describes a PNG page whole.
    if (page.Png) return DescribePngPage(request, type, page.Entry, optionFlags);
    image.IconPage = true;
    image.InfoStart = page.Entry.ImageOffset;
    result = DescribeClassicPage(request, buffer, type, count, page.Entry,
                                 (optionFlags & LOAD_MORE_LAYOUTS) != 0, &image.Header);
  } else {
    int64_t infoStart = 0;
    result = DescribeBitmapFile(request->FileInfo, buffer, optionFlags, &image.Header, &infoStart,
                                &image.DataOffset);
    image.InfoStart = static_cast<uint64_t>(infoStart);
  }
  if (result != FLT_SUCCESS) return result;
  return DescribeStoredRows(request, &image, optionFlags);
}
