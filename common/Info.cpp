// The information query: identifies a bitmap, bitmap array, icon or cursor
// file from its headers and describes it in the host's FileInfoRecord.
#include "Info.h"

#include "../core/CoreTags.h"
#include "FormatMath.h"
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

void StoreResolution(const InfoHeader& header, FileInfoRecord* info) {
  if (!header.HasResolution) return;
  if (!header.ResolutionWhenNonZero || header.XPelsPerMeter != 0)
    info->XResolution = DpiFromPixelsPerMetre(header.XPelsPerMeter);
  if (!header.ResolutionWhenNonZero || header.YPelsPerMeter != 0)
    info->YResolution = DpiFromPixelsPerMetre(header.YPelsPerMeter);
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

// Frees the PNG block on every way out.
struct BlockGuard {
  void* Block = nullptr;
  ~BlockGuard() {
    if (Block != nullptr) BMP_FREE(Block);
  }
};

// Describes a PNG-compressed icon image through the host's PNG decoder.
int32_t DescribePngPage(InfoRequest* request, uint16_t type, const IconEntry& entry) {
  FileInfoRecord* info = request->FileInfo;
  CoreStream stream = request->Stream;
  if (!DirectoryTypeHoldsPng(type)) return FLT_ERR_FORMAT;
  if (request->PngInfoCallback == nullptr) return FLT_ERR_INVALID_PARAMETER;

  // The directory's size is hostile: never allocate more than the file holds.
  int64_t fileLength = SeekToEnd(stream);
  if (fileLength < 0) return FLT_ERR_READ;
  if (static_cast<int64_t>(entry.ImageOffset) + entry.BytesInResource > fileLength)
    return FLT_ERR_READ;

  BlockGuard png;
  // One byte at least, so that an empty page is not taken for a lack of memory.
  png.Block = BMP_ALLOC(entry.BytesInResource != 0 ? entry.BytesInResource : 1, 1);
  if (png.Block == nullptr) return FLT_ERR_NO_MEMORY;
  uint8_t* data = static_cast<uint8_t*>(png.Block);
  if (ReadAt(stream, entry.ImageOffset, data, entry.BytesInResource) != FLT_SUCCESS)
    return FLT_ERR_READ;

  FileInfoRecord described;
  CoreMemFill(&described, 0, sizeof(described));
  described.StructSize = FILE_INFO_SIZE;
  described.Flags = 0;
  int32_t result =
      request->PngInfoCallback(data, &described, FILE_INFO_SIZE, entry.BytesInResource, 0, 0);
  if (result != FLT_SUCCESS) return result;

  info->Format = FMT_ICO_PNG;
  info->BitsPerPixel = entry.BitCount != 0 ? entry.BitCount : described.BitsPerPixel;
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
  int32_t page = options->PageNumber;
  if (page > static_cast<int32_t>(count)) {
    page = static_cast<int32_t>(count);
    options->PageNumber = page;
  } else if (page < 1) {
    page = 1;
    options->PageNumber = page;
  }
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

// A classic icon or cursor image, from its info header; sets *compression
// for the description of its rows.
int32_t DescribeClassicPage(InfoRequest* request, uint8_t* buffer, uint16_t type, uint32_t count,
                            const IconEntry& entry, uint32_t* compression) {
  FileInfoRecord* info = request->FileInfo;
  if (ReadAt(request->Stream, entry.ImageOffset, buffer, INFO_HEADER_SIZE) != FLT_SUCCESS)
    return FLT_ERR_READ;
  InfoHeader header;
  if (ParseIconImageHeader(buffer, INFO_HEADER_SIZE, &header) != InfoHeaderParse::Parsed)
    return FLT_FAILURE;
  info->Width = header.Width;
  info->Height = header.Height;
  info->BitsPerPixel = header.BitsPerPixel;
  *compression = header.Compression;
  if (type == ICON_TYPE_CURSOR) {
    info->Format = FMT_CUR;
  } else if (IsLargeIconImage(header.Width, header.HeightField)) {
    info->Format = FMT_ICO_PNG;
  } else {
    info->Format = FMT_ICO;
  }
  StoreResolution(header, info);

  if (type == ICON_TYPE_ICON) return SurveyIconPages(request, buffer, count);
  return FLT_SUCCESS;
}

int32_t FormatOfLayout(InfoHeaderLayout layout, uint32_t compression) {
  switch (layout) {
    case InfoHeaderLayout::Core: return FMT_OS2;
    case InfoHeaderLayout::Windows:
      return (compression == BI_RGB || compression == BI_BITFIELDS) ? FMT_BMP : FMT_BMP_RLE;
    default: return FMT_OS2_2;
  }
}

// Bitmaps and bitmap arrays, from the header buffer of the first read; sets
// *compression for the description of the rows.
int32_t DescribeBitmapFile(FileInfoRecord* info, const uint8_t* buffer, uint32_t* compression) {
  // A bitmap array's first bitmap follows its own 14-byte header.
  uint32_t at = 0;
  if (GetU16(reinterpret_cast<const BitmapArrayHeader_Layout*>(buffer)->Type) == SIGNATURE_BA)
    at = sizeof(BitmapArrayHeader_Layout);
  const auto* file = reinterpret_cast<const BitmapFileHeader_Layout*>(buffer + at);
  if (GetU16(file->Type) != SIGNATURE_BM) return FLT_ERR_FORMAT;
  at += sizeof(BitmapFileHeader_Layout);
  // Every field the query describes lies within the 64-byte buffer: the
  // farthest, the vertical resolution of an array's header, ends at 28 + 32.
  InfoHeader header;
  InfoHeaderParse parsed = ParseInfoHeader(buffer + at, HEADER_BUFFER_SIZE - at, &header);
  if (parsed == InfoHeaderParse::TooSmall) return FLT_ERR_FORMAT;
  info->Format = FormatOfLayout(header.Layout, header.Compression);
  info->Width = header.Width;
  info->Height = header.Height;
  if (parsed == InfoHeaderParse::NoBitCount) return FLT_FAILURE;
  info->BitsPerPixel = header.BitsPerPixel;
  *compression = header.Compression;
  StoreResolution(header, info);
  return FLT_SUCCESS;
}

// What bitmaps and classic icon pages alike say of their rows: the
// depths, compressions and heights no load reads are refused here as the
// load refuses them, not described.
int32_t DescribeStoredRows(FileInfoRecord* info, uint32_t compression) {
  int32_t bits = info->BitsPerPixel;
  if (!IsHandledBitCount(bits)) return FLT_ERR_FORMAT;
  // JPEG, PNG and other compressions that no load can decode are not
  // described as run-length data.
  if (!IsDecodableCompression(compression, bits)) return FLT_ERR_FORMAT;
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
  if (compression != BI_RGB && compression != BI_BITFIELDS) {
    for (uint32_t i = 0; i < sizeof(kRunLength) / sizeof(kRunLength[0]); ++i)
      info->Compression[i] = kRunLength[i];
  }
  return FLT_SUCCESS;
}

}  // namespace

int32_t InfoQuery(InfoRequest* request) {
  CoreStream stream = request->Stream;
  uint8_t buffer[HEADER_BUFFER_SIZE];
  uint32_t compression = BI_RGB;

  // A file shorter than the buffer is read as far as it goes, the rest 0.
  if (ReadPartAt(stream, 0, buffer, HEADER_BUFFER_SIZE) < 1) return FLT_ERR_READ;

  const auto* dir = reinterpret_cast<const IconDir_Layout*>(buffer);
  uint16_t type = GetU16(dir->Type);
  uint16_t count = GetU16(dir->Count);
  int32_t result;
  if (GetU16(dir->Reserved) == SIGNATURE_ICON_DIR &&
      (type == ICON_TYPE_ICON || type == ICON_TYPE_CURSOR) && count != 0) {
    SelectedPage page;
    result = SelectIconPage(request, buffer, count, &page);
    if (result != FLT_SUCCESS) return result;
    // The host's PNG decoder describes a PNG page whole.
    if (page.Png) return DescribePngPage(request, type, page.Entry);
    result = DescribeClassicPage(request, buffer, type, count, page.Entry, &compression);
  } else {
    result = DescribeBitmapFile(request->FileInfo, buffer, &compression);
  }
  if (result != FLT_SUCCESS) return result;
  return DescribeStoredRows(request->FileInfo, compression);
}
