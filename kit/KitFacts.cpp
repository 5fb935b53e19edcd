// The facts of files and pages that hosts would otherwise read from the
// bytes themselves: header versions, alpha, directory entries, listings.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "KitHeaders.h"
#include "KitInternal.h"
#include "bmpkit_png.h"
#include "common/StreamIo.h"

using namespace bmpkit;

namespace {

// The bytes the listing reads of each page's image: a PNG's signature and
// IHDR, or a classic image's info header as the load parses it.
enum : uint32_t { kImageHead = 64, kIhdrEnd = 33 };

// A PNG's colour type: its channels (0 for an unknown type).
int32_t PngChannels(uint8_t colorType) {
  // Indexed by PNG colour type: grey, unused, RGB, palette, grey with alpha, unused, RGBA. A
  // palette pixel is one index, hence 1.
  static const int32_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  return colorType < 7 ? kChannels[colorType] : 0;
}

// The size and depth a PNG page's IHDR gives.
void TakeIhdr(const uint8_t* head, int64_t got, BmpkitPage* page) {
  // 33 bytes are the 8-byte signature and the whole IHDR chunk. With fewer, the page keeps zero
  // for size and depth.
  if (got < kIhdrEnd) return;
  const uint32_t width = GetU32BigEndian(head + 16), height = GetU32BigEndian(head + 20);
  if (width > INT32_MAX || height > INT32_MAX) return;
  page->width = static_cast<int32_t>(width);
  page->height = static_cast<int32_t>(height);
  // Bits per channel times channels: depth 8 with colour type 6 gives 32, and an unknown colour
  // type gives 0.
  page->bits_per_pixel = head[24] * PngChannels(head[25]);
}

// One page from its directory entry and the first bytes of its image.
BmpkitPage ListedPage(CoreStream stream, const uint8_t* directory, uint16_t type, int32_t number,
                      uint32_t flags, uint64_t fileLength) {
  const IconDirEntry_Layout* entry = IconEntryAt(directory, number);
  BmpkitPage page{};
  page.page = number;
  page.offset = GetU32(entry->ImageOffset);
  page.bytes = GetU32(entry->BytesInResource);
  // One byte cannot hold 256, so the directory writes it as 0.
  page.entry_width = entry->Width == 0 ? 256 : entry->Width;
  page.entry_height = entry->Height == 0 ? 256 : entry->Height;
  page.entry_colors = entry->ColorCount;
  const bool cursor = type == ICON_TYPE_CURSOR;
  // A cursor's entry keeps its hotspot in the two fields where an icon has planes and bit count. A
  // cursor therefore reports no entry depth, and an icon reports -1 for the hotspot.
  page.entry_bits = cursor ? 0 : GetU16(entry->BitCount);
  page.hotspot_x = cursor ? GetU16(entry->Planes) : -1;
  page.hotspot_y = cursor ? GetU16(entry->BitCount) : -1;
  page.kind = BMPKIT_PAGE_CLASSIC;
  // With the alpha flag set, a page that returns early below because its image cannot be read
  // counts as having none.
  page.has_alpha = (flags & BMPKIT_LIST_ALPHA) != 0 ? BMPKIT_ALPHA_NONE : BMPKIT_ALPHA_UNKNOWN;
  uint8_t head[kImageHead] = {};
  const int64_t got = ReadPartAt(stream, page.offset, head, kImageHead);
  // How many bytes of the head really lie in the file: in one of 1000 bytes, offset 970 gives 30.
  // The comparison keeps an offset past the end from wrapping round to a huge number.
  const uint64_t held = page.offset < fileLength ? std::min<uint64_t>(fileLength - page.offset, kImageHead) : 0;
  // Under 4 bytes there is not even a header size to read, so the page is listed with its
  // directory facts alone.
  if (got < 0 || held < 4) return page;
  // Tested before the classic header, which would take the signature's first bytes for a header
  // size.
  if (held >= PNG_SIGNATURE_SIZE && IsPngSignature(head)) {
    page.kind = BMPKIT_PAGE_PNG;
    TakeIhdr(head, static_cast<int64_t>(held), &page);
    if ((flags & BMPKIT_LIST_ALPHA) != 0) page.has_alpha = PngPageAlpha(stream, page.offset, page.bytes, fileLength);
    return page;
  }
  PageHeaders headers;
  headers.FileLength = fileLength;
  headers.Icon = true;
  headers.Type = type;
  headers.InfoStart = page.offset;
  headers.HeaderRead = true;
  headers.Held = static_cast<uint32_t>(held);
  memcpy(headers.Bytes, head, sizeof head);
  // The smaller count keeps the parse within the bytes held, whatever size the header claims for
  // itself.
  headers.Parse = ParseIconImageHeader(head, std::min<uint32_t>(headers.Held, IconImageHeaderHeld(GetU32(head), true)),
                                       &headers.Header, true);
  // Set after the parse, so this is the size field as the file has it, whatever the parse left
  // there.
  headers.Header.Size = GetU32(head);
  page.header = HeaderVersionOf(headers);
  page.header_size = page.header != BMPKIT_HEADER_NONE ? headers.Header.Size : 0;
  // After any other outcome the width, height and depth stay 0.
  if (headers.Parse == InfoHeaderParse::Parsed || headers.Parse == InfoHeaderParse::NotIconHeader) {
    page.width = headers.Header.Width;
    // The height field of an icon image covers the picture and its mask, so a field of 64 means 32
    // rows. Only the second outcome needs halving here.
    page.height = headers.Parse == InfoHeaderParse::Parsed ? headers.Header.Height : headers.Header.HeightField / 2;
    page.bits_per_pixel = headers.Header.BitsPerPixel;
  }
  if ((flags & BMPKIT_LIST_ALPHA) != 0) page.has_alpha = ClassicIconAlpha(stream, headers);
  return page;
}

// The module's own description of a listed page.
void DescribeListed(KitFile* file, BmpkitPage* page) {
  FileInfoRecord record;
  page->result = DescribePageOf(file, page->page, &record);
  // A page that cannot be described does not end the listing: its code and text go into its own
  // record.
  if (page->result == FLT_SUCCESS) {
    page->described_width = record.Width;
    page->described_height = record.Height;
    page->described_bits = record.BitsPerPixel;
  } else {
    // Copied at once, because the next page may replace the thread's error text. A longer text is
    // cut to fit and still ends in a zero byte.
    snprintf(page->error, sizeof page->error, "%s", bmpkit_last_error());
  }
}

// Every page of the file, from one read of its directory.
int32_t ListPages(KitFile* file, uint32_t flags, int32_t* format, std::vector<BmpkitPage>* pages) {
  CoreStream stream = CoreOpenStream(file->Handle(), STREAM_READ, 64 * 1024);
  if (stream == -1) return FailNoting(FLT_ERR_OPEN, "cannot open the file", BMPKIT_KIND_IO, "");
  // Closes the stream on every way out, including the early returns and a failed allocation.
  struct Closer {
    CoreStream Stream;
    ~Closer() { CoreCloseStream(Stream); }
  } closer{stream};
  const int64_t length = SeekToEnd(stream);
  if (length < 0) return FailNoting(FLT_ERR_SEEK, CodeLine(FLT_ERR_SEEK), BMPKIT_KIND_IO, "");
  const uint64_t fileLength = static_cast<uint64_t>(length);
  uint8_t header[ICON_DIR_SIZE] = {};
  if (fileLength == 0)
    return FailNoting(BMPKIT_ERR_NOT_ICON, "not an icon or cursor file: the file is empty", BMPKIT_KIND_UNRECOGNISED, "");
  if (ReadPartAt(stream, 0, header, ICON_DIR_SIZE) < 0)
    return FailNoting(FLT_ERR_READ, CodeLine(FLT_ERR_READ), BMPKIT_KIND_IO, "");
  const uint16_t dirType = IconDirType(header);
  if (fileLength < ICON_DIR_SIZE || !IsIconDirectoryHeader(header))
    return FailNoting(BMPKIT_ERR_NOT_ICON, "not an icon or cursor file", BMPKIT_KIND_UNRECOGNISED, "");
  const uint32_t count = IconDirCount(header);
  // The position after the last entry: 3 pages end at 6 + 3 x 16 = 54. The count is a 16-bit
  // field, so the directory stays near 1 MiB at most.
  const uint64_t directoryEnd = static_cast<uint64_t>(IconEntryPosition(static_cast<int64_t>(count) + 1));
  std::vector<uint8_t> directory(static_cast<size_t>(directoryEnd));
  const int64_t got = ReadPartAt(stream, 0, directory.data(), static_cast<uint32_t>(directoryEnd));
  if (got < 0) return FailNoting(FLT_ERR_READ, CodeLine(FLT_ERR_READ), BMPKIT_KIND_IO, "");
  if (fileLength < directoryEnd) {
    // Counts the entries that are complete, to name the first that is not: a 40-byte file holds
    // (40 - 6) / 16 = 2, so page 3 is cut short.
    const uint64_t whole = fileLength < ICON_DIR_SIZE ? 0 : (fileLength - ICON_DIR_SIZE) / ICON_ENTRY_SIZE;
    return FailNoting(FLT_ERR_READ, "the directory entry of page " + std::to_string(whole + 1) + " is cut short",
                      BMPKIT_KIND_DAMAGED, "");
  }
  *format = dirType == ICON_TYPE_CURSOR ? FMT_CUR : FMT_ICO;
  pages->reserve(count);
  for (uint32_t i = 1; i <= count; ++i)
    pages->push_back(ListedPage(stream, directory.data(), dirType, static_cast<int32_t>(i), flags, fileLength));
  // A second pass over finished records, so it adds to them without changing what was read from
  // the bytes.
  if ((flags & BMPKIT_LIST_DESCRIBE) != 0)
    for (BmpkitPage& page : *pages) DescribeListed(file, &page);
  // Success is not recorded here; bmpkit_list_pages does that at its end, which also clears any
  // error text left by describing single pages.
  return FLT_SUCCESS;
}

}  // namespace

extern "C" {

BMPKIT_API const char* bmpkit_kind_name(int32_t format, int32_t header) {
  switch (format) {
    case FMT_ICO:
    case FMT_ICO_PNG: return "ICO";
    case FMT_CUR: return "CUR";
    case FMT_DIB: return "DIB";
    case FMT_PNG: return "PNG";
    case FMT_OS2: return "OS/2 1.x";
    case FMT_BMP:
    case FMT_BMP_RLE:
    case FMT_OS2_2:
      // These formats share a family of info headers, so the header version picks the name. An
      // unlisted version falls back to the format's general name.
      switch (header) {
        case BMPKIT_HEADER_CORE: return "OS/2 1.x";
        case BMPKIT_HEADER_V2: return "BMP v2";
        case BMPKIT_HEADER_V3: return "BMP v3";
        case BMPKIT_HEADER_V4: return "BMP v4";
        case BMPKIT_HEADER_V5: return "BMP v5";
        case BMPKIT_HEADER_OS2V2: return "OS/2 2.x";
        default: return format == FMT_OS2_2 ? "OS/2 2.x" : "BMP";
      }
    default: return bmpkit_format_name(format);
  }
}

BMPKIT_API int32_t bmpkit_list_pages(const BmpkitSource* source, uint32_t flags,
                                     BmpkitListing* listing) {
  if (listing == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "no record for the listing");
  // Zeroed before anything can fail, so bmpkit_listing_free may be called after a failure too.
  memset(listing, 0, sizeof *listing);
  try {
    CallSource call;
    const int32_t opened = call.Open(source);
    if (opened != FLT_SUCCESS) return opened;
    source = call.Get();
    KitFile file;
    std::string reason;
    if (!PrepareFile(source, &file, &reason)) return SourceFailure(source, reason);
    std::vector<BmpkitPage> pages;
    int32_t format = 0;
    const int32_t rc = ListPages(&file, flags, &format, &pages);
    if (rc != FLT_SUCCESS) return rc;
    // Pages whose alpha only a load tells: the load's own rule decides.
    for (BmpkitPage& page : pages) {
      // A load decodes the whole page, so it is kept for pages that the bytes read so far could
      // not settle.
      if ((flags & BMPKIT_LIST_ALPHA) == 0 || page.has_alpha != BMPKIT_ALPHA_UNKNOWN) continue;
      BmpkitImage image{};
      LoadFacts facts;
      const int32_t loaded = LoadPage(source, page.page, 0, nullptr, &image, &facts);
      // Only the facts are wanted; the pixels go at once, so no more than one page's picture is
      // held at a time.
      bmpkit_image_free(&image);
      // A page that does not load is reported as having no alpha, and the listing goes on.
      page.has_alpha = loaded == FLT_SUCCESS && facts.AlphaFromPixels ? BMPKIT_ALPHA_REAL : BMPKIT_ALPHA_NONE;
    }
    // From malloc, to match the free in bmpkit_listing_free. The extra byte keeps a listing of 0
    // pages from looking like a failed allocation.
    BmpkitPage* records = static_cast<BmpkitPage*>(malloc(sizeof(BmpkitPage) * pages.size() + 1));
    if (records == nullptr) return Fail(FLT_ERR_NO_MEMORY, "out of memory");
    if (!pages.empty()) memcpy(records, pages.data(), sizeof(BmpkitPage) * pages.size());
    // The listing is filled in only after the last step that can fail, so a caller never sees a
    // half-filled one.
    listing->format = format;
    listing->count = static_cast<int32_t>(pages.size());
    listing->pages = records;
    return Succeed();
  } catch (const std::bad_alloc&) {
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
}

BMPKIT_API void bmpkit_listing_free(BmpkitListing* listing) {
  if (listing == nullptr) return;
  free(listing->pages);
  // Clears the freed pointer, which makes a second call harmless. The listing record itself stays
  // the caller's.
  memset(listing, 0, sizeof *listing);
}

}  // extern "C"
