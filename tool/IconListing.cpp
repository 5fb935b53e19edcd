/*
 * Reads an icon or cursor file's directory, picks its largest page and rewrites a hotspot in
 * place. ReadIconListing steps through the 16-byte entries behind the 6-byte header and follows
 * each one's offset to the image, whose own header DescribeImage reads. LargestPage prefers those
 * figures to the entry's, which may disagree with them. WriteIconHotspot needs no listing: it
 * works out the entry's position from the page number and writes through stdio.
 */
#include "IconListing.h"

#include <string.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ByteOrder.h"
#include "Causes.h"
#include "Describe.h"
#include "kit/PngChunks.h"
#include "imgcore/imgcore.h"

namespace {

// Compares eight bytes, so the caller must have read at least that many.
bool IsPngSignature(const uint8_t* s) {
  static const uint8_t kPngVariant[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x0D, 0x05};
  return memcmp(s, bmpkit::kPngSignature, 8) == 0 || memcmp(s, kPngVariant, 8) == 0;
}


// Size and depth from the first bytes of the image: a PNG's IHDR or a
// classic image's info header (whose height counts the mask too).
void DescribeImage(const uint8_t* head, uint32_t got, IconListingPage* page) {
  if (page->Png) {
    // The colour type at offset 25 is the last byte needed.
    if (got < 26) return;
    static const int32_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    uint8_t colorType = head[25];
    // Samples a pixel by colour type: type 6 has 4, so 8 bits a sample make 32. An unknown type
    // gives 0 bits.
    int32_t channels = colorType < 7 ? kChannels[colorType] : 0;
    // A larger value would turn negative in the cast; the fields stay 0 instead, and LargestPage
    // falls back on the entry.
    if (U32BigEndian(head + 16) > INT32_MAX || U32BigEndian(head + 20) > INT32_MAX) return;
    page->ImageWidth = static_cast<int32_t>(U32BigEndian(head + 16));
    page->ImageHeight = static_cast<int32_t>(U32BigEndian(head + 20));
    page->ImageBits = head[24] * channels;
    return;
  }
  if (got < 16) return;
  page->ImageWidth = static_cast<int32_t>(U32(head + 4));
  // A 32-pixel-high image stores 64 here.
  page->ImageHeight = static_cast<int32_t>(U32(head + 8)) / 2;
  page->ImageBits = U16(head + 14);
}

}  // namespace

IconListingState ReadIconListing(const std::string& path, IconListing* directory,
                                     std::string* error) {
  *directory = IconListing();
  if (IsFolder(path)) {
    *error = InputProblem(path);
    return ICON_LISTING_OTHER;
  }
  imgcore::File file = imgcore::File::Disk(path);
  CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_READ, 256);
  // An absent or empty file sets no error text; the state alone tells the caller.
  if (stream == -1) return ICON_LISTING_ABSENT;
  uint8_t head[6];
  uint32_t got = CoreRead(stream, head, sizeof head);
  IconListingState state = ICON_LISTING_READ;
  if (got == 0) {
    state = ICON_LISTING_ABSENT;
  } else if (got < sizeof head || U16(head) != 0 || (U16(head + 2) != 1 && U16(head + 2) != 2)) {
    state = ICON_LISTING_OTHER;
    *error = kNotIconFile;
  } else {
    directory->Type = U16(head + 2);
    uint16_t count = U16(head + 4);
    for (uint32_t i = 0; i < count && state == ICON_LISTING_READ; ++i) {
      uint8_t entry[16];
      // Needed for each entry, since reading the previous page's image header moved the stream
      // away.
      CoreSeek(stream, 6 + 16 * static_cast<int64_t>(i), SEEK_FROM_START);
      if (CoreRead(stream, entry, sizeof entry) != sizeof entry) {
        // The pages read before the cut stay in the directory.
        state = ICON_LISTING_BROKEN;
        *error = "the directory entry of page " + std::to_string(i + 1) + " is cut short";
        break;
      }
      IconListingPage page;
      page.Width = entry[0] == 0 ? 256 : entry[0];
      page.Height = entry[1] == 0 ? 256 : entry[1];
      page.HotspotX = U16(entry + 4);
      page.HotspotY = U16(entry + 6);
      page.BytesInResource = U32(entry + 8);
      page.ImageOffset = U32(entry + 12);
      uint8_t imageHead[40];
      // An offset that cannot be reached does not break the listing: the page is kept with its
      // image fields at 0.
      if (CoreSeek(stream, page.ImageOffset, SEEK_FROM_START) == page.ImageOffset) {
        uint32_t headBytes = CoreRead(stream, imageHead, sizeof imageHead);
        page.Png = headBytes >= 8 && IsPngSignature(imageHead);
        DescribeImage(imageHead, headBytes, &page);
      }
      directory->Pages.push_back(page);
    }
  }
  CoreCloseStream(stream);
  return state;
}

int32_t LargestPage(const IconListing& listing) {
  int32_t best = 0;
  uint64_t bestArea = 0;
  int32_t bestBits = -1;
  for (size_t i = 0; i < listing.Pages.size(); ++i) {
    const IconListingPage& page = listing.Pages[i];
    const int32_t w = page.ImageWidth > 0 ? page.ImageWidth : page.Width;
    const int32_t h = page.ImageHeight > 0 ? page.ImageHeight : page.Height;
    const uint64_t area = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    // best == 0 admits the first page whatever its area; on a full tie the earlier page stays.
    if (best == 0 || area > bestArea || (area == bestArea && page.ImageBits > bestBits)) {
      best = static_cast<int32_t>(i) + 1;
      bestArea = area;
      bestBits = page.ImageBits;
    }
  }
  return best;
}

// Opens with "r+b", which changes the file in place and does not create one. Page 2's hotspot lies
// at 6 + 16 + 4 = 26, as two little-endian 16-bit values.
bool WriteIconHotspot(const std::string& path, int32_t page, uint16_t x, uint16_t y, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "r+b");
  const uint8_t bytes[4] = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(y),
                            static_cast<uint8_t>(y >> 8)};
  bool ok = file != nullptr && page >= 1 &&
            fseeko(file, 6 + 16 * static_cast<off_t>(page - 1) + 4, SEEK_SET) == 0 &&
            std::fwrite(bytes, 1, 4, file) == 4;
  // Closing flushes the buffered bytes, so a failed write may show only here.
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  if (!ok) *error = std::string("cannot set the hotspot: ") + std::strerror(errno);
  return ok;
}
