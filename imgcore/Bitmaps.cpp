// Bitmap storage behind ImageDescriptor.HostStorage: pixels, the palette
// block and the transparency plane, with the palettes the core hands out.
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>
#include <unordered_set>

#include "Internal.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#endif


namespace {

// What one descriptor owns outside itself. EnsureStorage makes the record and FreeBitmap releases
// it, while pixels, palette and plane are filled in independently: a record made for a palette or
// a plane has null Pixels until AllocBitmap runs, so users test for null first. Row bounds come
// from the sizes kept here, because the host can change the descriptor's fields after the
// allocation. The record is made with calloc and released with free, so its members must need no
// constructor or destructor.
struct BitmapStorage {
  uint8_t* Pixels;
  // Length of the block as it was allocated. FreePixels hands it to munmap and FillIndexed fills
  // that many bytes, so it has to change together with Pixels.
  uint64_t PixelBytes;
  bool PixelsMapped;  // pages of their own (large bitmaps), else calloc
  int32_t Rows;
  int32_t RowBytes;
  // Entries are blue, green, red and a fourth byte. The descriptor's Palette points straight into
  // this array, so that pointer ends with the record.
  uint8_t PaletteEntries[256 * 4];
  uint8_t* Plane;  // transparency, one byte per pixel
  int32_t PlaneWidth;
  int32_t PlaneHeight;
  // Changed under the registry lock; CoreReleaseBitmap refuses to take it below zero.
  int64_t Accesses;
};

// Every storage record the core made. A descriptor's HostStorage counts only
// when it is one of these, so a descriptor the host never set up (or one
// already freed) is never taken for storage.
struct StorageRegistry {
  // Guards Records and the Accesses counts. It does not cover pixels, palettes or planes, so
  // threads sharing one descriptor have to order their own calls.
  std::mutex Lock;
  std::unordered_set<BitmapStorage*> Records;
};

// A function-local static is built on first use, under the language's own locking, so callers
// don't depend on the order in which globals are initialised.
StorageRegistry& Registry() {
  static StorageRegistry registry;
  return registry;
}

// The pointer is looked up as a bare address and not dereferenced, so a HostStorage value that is
// not registered gives null instead of a read through it.
BitmapStorage* FindStorage(const ImageDescriptor* image) {
  if (image == nullptr || image->HostStorage == nullptr) return nullptr;
  BitmapStorage* record = static_cast<BitmapStorage*>(image->HostStorage);
  StorageRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  return registry.Records.count(record) != 0 ? record : nullptr;
}

BitmapStorage* EnsureStorage(ImageDescriptor* image) {
  BitmapStorage* record = FindStorage(image);
  if (record != nullptr) return record;
  // Zeroed memory is a valid empty record: no pixels, no plane, no accesses. FreeBitmap can
  // therefore release it at whatever stage it has reached.
  record = static_cast<BitmapStorage*>(calloc(1, sizeof(BitmapStorage)));
  if (record == nullptr) return nullptr;
  // The insert may throw when memory runs out. It is caught here because callers report failure by
  // return value, some of them through extern "C" functions; the descriptor is left untouched.
  try {
    StorageRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    registry.Records.insert(record);
  } catch (...) {
    free(record);
    return nullptr;
  }
  // Counted only once the record is registered, to match FreeBitmap, which counts down only after
  // a successful erase.
  imgcore::CountLive(IMG_LIVE_BITMAPS, 1);
  image->HostStorage = record;
  return record;
}

// The fill code leans on this list: depths up to 8 divide a byte evenly, and the deeper ones are
// whole bytes per pixel.
bool ValidDepth(int32_t bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: case 48: case 64:
      return true;
    default:
      return false;
  }
}

// Bytes per storage row, or -1 for a size the core refuses.
int64_t RowBytesFor(int32_t width, int32_t height, int32_t bitsPerPixel) {
  if (width <= 0 || height <= 0 || !ValidDepth(bitsPerPixel)) return -1;
  // Rows are padded to 4 bytes. Width 3 at 24 bits is 72 bits: (72 + 31) / 32 = 3 words, so 12
  // bytes, 9 of them pixels. The 64-bit product keeps a large width from overflowing.
  int64_t rowBytes = ((static_cast<int64_t>(width) * bitsPerPixel + 31) / 32) * 4;
  // BytesPerLine and the record's RowBytes are 32-bit and could not hold a longer row.
  if (rowBytes > INT32_MAX) return -1;
  // rowBytes < 2^31 and height < 2^31: the product fits in 64 bits.
  if (static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(height) > imgcore::AllocationLimit())
    return -1;
  return rowBytes;
}

// A null list or a negative count gives an empty palette: Palette points at the record, ColorCount
// is 0. The record is made if needed, even for a descriptor without pixels, which then has to go
// through FreeBitmap too. If that allocation fails, the descriptor stays as it was.
void SetPaletteEntries(ImageDescriptor* image, const uint8_t* entries, int32_t count) {
  if (image == nullptr) return;
  if (count < 0 || entries == nullptr) count = 0;
  if (count > 256) count = 256;
  BitmapStorage* record = EnsureStorage(image);
  if (record == nullptr) return;
  // The source may lie inside this same block, for example the descriptor's own Palette moved on
  // by an entry, so the copy must allow overlap.
  if (count > 0 && entries != record->PaletteEntries)
    memmove(record->PaletteEntries, entries, static_cast<size_t>(count) * 4);
  image->Palette = record->PaletteEntries;
  image->ColorCount = count;
}

// The palette index a colour value names, or -1 for a plain colour.
int32_t PaletteIndexOf(uint32_t color) {
  // A top byte of 1 marks an index held in the low 16 bits: 0x01000005 names entry 5, while
  // 0x00000005 is a very dark red and gives -1.
  return (color & 0xFF000000u) == 0x01000000u ? static_cast<int32_t>(color & 0xFFFF) : -1;
}

void FillIndexed(BitmapStorage& record, int32_t bitsPerPixel, uint32_t index) {
  // Drops bits the depth cannot hold, which would spill into neighbouring pixels: at 4 bits, index
  // 0x1A becomes 0xA and the pattern byte 0xAA.
  index &= (1u << bitsPerPixel) - 1;
  uint8_t pattern = 0;
  for (int32_t shift = 0; shift < 8; shift += bitsPerPixel)
    pattern = static_cast<uint8_t>(pattern | (index << shift));
  // Covers the whole block, row padding included, so neither width nor row count matters here.
  memset(record.Pixels, pattern, static_cast<size_t>(record.PixelBytes));
}

// Nearest palette entry to a colour reference (0x00BBGGRR).
uint32_t NearestEntry(const ImageDescriptor* image, uint32_t color) {
  // Without a palette there is nothing to compare, and index 0 is used.
  if (image->Palette == nullptr || image->ColorCount <= 0) return 0;
  int32_t red = color & 0xFF, green = (color >> 8) & 0xFF, blue = (color >> 16) & 0xFF;
  int32_t count = image->ColorCount > 256 ? 256 : image->ColorCount;
  uint32_t best = 0;
  int64_t bestDistance = INT64_MAX;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* entry = image->Palette + 4 * i;
    // Squared distance over the three channels, entries being stored blue first. Against black and
    // white, pure red is 65025 from black and 130050 from white, so black wins.
    int64_t db = entry[0] - blue, dg = entry[1] - green, dr = entry[2] - red;
    int64_t distance = db * db + dg * dg + dr * dr;
    // Strictly less, so the lowest index wins among equally near or duplicate entries.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<uint32_t>(i);
    }
  }
  return best;
}

// Builds one pixel and repeats it across each row. Unlike FillIndexed it leaves the padding at the
// end of a row alone.
void FillDeep(BitmapStorage& record, int32_t width, int32_t bitsPerPixel, uint32_t color) {
  uint8_t red = color & 0xFF, green = (color >> 8) & 0xFF, blue = (color >> 16) & 0xFF;
  uint8_t pixel[8] = {};
  uint32_t pixelBytes = static_cast<uint32_t>(bitsPerPixel / 8);
  switch (bitsPerPixel) {
    case 16: {
      // Five bits a channel with red on top and bit 15 clear: pure red is 31 << 10 = 0x7C00,
      // stored low byte first as 00 7C.
      uint32_t packed = ((red >> 3u) << 10) | ((green >> 3u) << 5) | (blue >> 3u);
      pixel[0] = static_cast<uint8_t>(packed);
      pixel[1] = static_cast<uint8_t>(packed >> 8);
      break;
    }
    case 24: case 32:
      pixel[0] = blue; pixel[1] = green; pixel[2] = red;
      if (bitsPerPixel == 32) pixel[3] = 0xFF;  // opaque
      break;
    default:  // 48 and 64 bits: 16-bit channels
      // Repeating the byte scales 8 bits to 16 exactly: 0x80 becomes 0x8080 and 0xFF becomes
      // 0xFFFF.
      pixel[0] = pixel[1] = blue; pixel[2] = pixel[3] = green; pixel[4] = pixel[5] = red;
      if (bitsPerPixel == 64) pixel[6] = pixel[7] = 0xFF;
      break;
  }
  // The descriptor may have changed since the storage was made: stay inside it.
  if (width < 0) width = 0;
  // With 12-byte rows, a descriptor now claiming width 10 at 24 bits would write 30 bytes a row;
  // the width is cut to 12 / 3 = 4.
  if (static_cast<uint64_t>(width) * pixelBytes > static_cast<uint64_t>(record.RowBytes))
    width = static_cast<int32_t>(record.RowBytes / pixelBytes);
  for (int32_t row = 0; row < record.Rows; ++row) {
    uint8_t* out = record.Pixels + static_cast<uint64_t>(row) * record.RowBytes;
    for (int32_t x = 0; x < width; ++x) memcpy(out + static_cast<uint64_t>(x) * pixelBytes, pixel, pixelBytes);
  }
}

// Accepts a null record, so callers can pass FindStorage's result straight in. The pointer
// returned holds until the pixels are replaced by AllocBitmap or released by FreeBitmap.
uint8_t* StorageRow(BitmapStorage* record, int32_t row) {
  if (record == nullptr || record->Pixels == nullptr || row < 0 || row >= record->Rows)
    return nullptr;
  return record->Pixels + static_cast<uint64_t>(row) * record->RowBytes;
}

}  // namespace

namespace imgcore {

int32_t InitBitmap(ImageDescriptor* image, int32_t descriptorSize, int32_t width, int32_t height,
                   int32_t bitsPerPixel) {
  if (image == nullptr || descriptorSize != IMAGE_DESCRIPTOR_SIZE) return 0;
  // Sizes are checked before the first write, so a refused call leaves the descriptor unchanged.
  int64_t rowBytes = RowBytesFor(width, height, bitsPerPixel);
  if (rowBytes < 0) return 0;
  image->Width = width;
  image->Height = height;
  image->BitsPerPixel = bitsPerPixel;
  image->BytesPerLine = static_cast<int32_t>(rowBytes);
  image->Flags = 0;
  image->ColorCount = 0;
  image->Palette = nullptr;
  image->ViewPerspective = VIEW_TOP_LEFT;
  image->Order = bitsPerPixel <= 8 ? 0 : 1;
  image->XResolution = 0;
  image->YResolution = 0;
  // This forgets storage without releasing it; a descriptor that still owns some must go through
  // FreeBitmap first.
  image->HostStorage = nullptr;
  return 1;
}

// Large pixel stores get pages of their own, with huge pages where the
// system has them: a new photo-sized bitmap otherwise spends more time in
// page faults than a load spends filling it.
constexpr uint64_t kMappedPixelBytes = 4u << 20;

// Under AddressSanitizer every bitmap stays on the heap, where overruns of
// its storage are caught.
#if defined(__SANITIZE_ADDRESS__)
#define IMGCORE_MAP_LARGE_BITMAPS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IMGCORE_MAP_LARGE_BITMAPS 0
#endif
#endif
#if !defined(IMGCORE_MAP_LARGE_BITMAPS)
#if defined(_WIN32)
#define IMGCORE_MAP_LARGE_BITMAPS 0
#else
#define IMGCORE_MAP_LARGE_BITMAPS 1
#endif
#endif

// Returns zeroed memory either way and reports through mapped which release it needs. When the
// system refuses a mapping, the heap is tried instead.
uint8_t* AllocatePixels(uint64_t bytes, bool* mapped) {
  *mapped = false;
#if IMGCORE_MAP_LARGE_BITMAPS
  if (bytes >= kMappedPixelBytes) {
    void* block = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block != MAP_FAILED) {
#if defined(MADV_HUGEPAGE)
      // Only advice to the kernel: the block works the same if it is declined, so the result is
      // not checked.
      madvise(block, static_cast<size_t>(bytes), MADV_HUGEPAGE);
#endif
      *mapped = true;
      return static_cast<uint8_t*>(block);  // anonymous pages read as zero
    }
  }
#endif
  return static_cast<uint8_t*>(calloc(static_cast<size_t>(bytes), 1));
}

// Mapped pages must go back through munmap with their full length, heap blocks through free.
// Clearing the pointer makes a second call do nothing.
void FreePixels(BitmapStorage* record) {
  if (record->Pixels == nullptr) return;
#if !defined(_WIN32)
  if (record->PixelsMapped) {
    munmap(record->Pixels, static_cast<size_t>(record->PixelBytes));
    record->Pixels = nullptr;
    return;
  }
#endif
  free(record->Pixels);
  record->Pixels = nullptr;
}

// Takes the size from the descriptor's current fields. New pixels are obtained before the old ones
// go, so a failure leaves an earlier bitmap intact.
int32_t AllocBitmap(ImageDescriptor* image) {
  if (image == nullptr) return 0;
  int64_t rowBytes = RowBytesFor(image->Width, image->Height, image->BitsPerPixel);
  if (rowBytes < 0) return 0;
  uint64_t bytes = static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(image->Height);
  // Matters where size_t is 32 bits: the cast for the allocation would otherwise cut the size
  // short.
  if (bytes > SIZE_MAX) return 0;
  bool mapped = false;
  uint8_t* pixels = AllocatePixels(bytes, &mapped);
  if (pixels == nullptr) return 0;
  BitmapStorage* record = EnsureStorage(image);
  if (record == nullptr) {
    // No record exists to hold the pixels, so a temporary one carries the pointer, length and kind
    // to FreePixels.
    BitmapStorage scratch{};
    scratch.Pixels = pixels;
    scratch.PixelBytes = bytes;
    scratch.PixelsMapped = mapped;
    FreePixels(&scratch);
    return 0;
  }
  // Row pointers handed out for the earlier pixels end here. Palette and plane stay in the record.
  FreePixels(record);
  record->Pixels = pixels;
  record->PixelBytes = bytes;
  record->PixelsMapped = mapped;
  record->Rows = image->Height;
  record->RowBytes = static_cast<int32_t>(rowBytes);
  image->BytesPerLine = static_cast<int32_t>(rowBytes);
  image->Flags |= IMAGE_ALLOCATED;
  return 1;
}

int32_t CreateBitmap(ImageDescriptor* image, int32_t descriptorSize, int32_t width,
                     int32_t height, int32_t bitsPerPixel, const uint8_t* palette,
                     int32_t viewPerspective) {
  // InitBitmap resets the palette and the view, so both have to be set after it.
  if (InitBitmap(image, descriptorSize, width, height, bitsPerPixel) != 1) return 0;
  if (AllocBitmap(image) != 1) return 0;
  // Reads 4 bytes for each possible index, so a 4-bit bitmap needs a palette of 64 bytes. Deeper
  // bitmaps ignore the argument.
  if (palette != nullptr && bitsPerPixel <= 8) SetPaletteEntries(image, palette, 1 << bitsPerPixel);
  image->ViewPerspective = viewPerspective;
  return 1;
}

void FreeBitmap(ImageDescriptor* image) {
  if (image == nullptr) return;
  BitmapStorage* record = FindStorage(image);
  if (record != nullptr) {
    bool owned;
    {
      StorageRegistry& registry = Registry();
      std::lock_guard<std::mutex> guard(registry.Lock);
      // The erase decides who releases the record: of two calls that both found it, only one gets
      // a nonzero count.
      owned = registry.Records.erase(record) != 0;
    }
    if (owned) {
      // A palette the host pointed at its own memory is left in place.
      if (image->Palette == record->PaletteEntries) {
        image->Palette = nullptr;
        image->ColorCount = 0;
      }
      FreePixels(record);
      free(record->Plane);
      free(record);
      imgcore::CountLive(IMG_LIVE_BITMAPS, -1);
    }
  }
  image->Flags &= ~IMAGE_ALLOCATED;
  image->HostStorage = nullptr;
}

// rowBytes is written only when the row exists.
uint8_t* PixelRow(const ImageDescriptor* image, int32_t row, int32_t* rowBytes) {
  BitmapStorage* record = FindStorage(image);
  uint8_t* pixels = StorageRow(record, row);
  if (pixels != nullptr && rowBytes != nullptr) *rowBytes = record->RowBytes;
  return pixels;
}

const uint8_t* PlaneRow(const ImageDescriptor* image, int32_t row, int32_t* width) {
  BitmapStorage* record = FindStorage(image);
  if (record == nullptr || record->Plane == nullptr || row < 0 || row >= record->PlaneHeight)
    return nullptr;
  if (width != nullptr) *width = record->PlaneWidth;
  // Plane rows have no padding: the stride is the width in pixels, one byte each.
  return record->Plane + static_cast<uint64_t>(row) * record->PlaneWidth;
}

uint8_t* TransparencyPlane(ImageDescriptor* image) {
  if (image == nullptr || image->Width <= 0 || image->Height <= 0) return nullptr;
  uint64_t bytes = static_cast<uint64_t>(image->Width) * static_cast<uint64_t>(image->Height);
  if (bytes > AllocationLimit() || bytes > SIZE_MAX) return nullptr;
  BitmapStorage* record = EnsureStorage(image);
  if (record == nullptr) return nullptr;
  // A plane of the right size is returned with its contents kept. After a size change the caller
  // gets a new zeroed one, and the old contents are dropped.
  if (record->Plane != nullptr && record->PlaneWidth == image->Width &&
      record->PlaneHeight == image->Height)
    return record->Plane;
  uint8_t* plane = static_cast<uint8_t*>(calloc(static_cast<size_t>(bytes), 1));
  if (plane == nullptr) return nullptr;
  // The old plane goes only once the new one is in hand, so a failed allocation keeps it.
  free(record->Plane);
  record->Plane = plane;
  record->PlaneWidth = image->Width;
  record->PlaneHeight = image->Height;
  return plane;
}

}  // namespace imgcore

extern "C" {

CORE_API void CoreSetPalette(ImageDescriptor* image, const uint8_t* entries, int32_t count) {
  SetPaletteEntries(image, entries, count);
}

// The caller's block must hold 8, 64 or 1024 bytes for 1, 4 or 8 bits. Other depths, 2 bits
// included, write nothing.
CORE_API void CoreDefaultPalette(uint8_t* entries, int32_t bitsPerPixel) {
  if (entries == nullptr) return;
  auto put = [entries](int32_t index, uint8_t red, uint8_t green, uint8_t blue) {
    entries[4 * index] = blue;
    entries[4 * index + 1] = green;
    entries[4 * index + 2] = red;
    entries[4 * index + 3] = 0;
  };
  switch (bitsPerPixel) {
    case 1:
      put(0, 0, 0, 0);
      put(1, 255, 255, 255);
      break;
    case 4: {
      static const uint8_t kVga[16][3] = {
          {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
          {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
          {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
          {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};
      for (int32_t i = 0; i < 16; ++i) put(i, kVga[i][0], kVga[i][1], kVga[i][2]);
      break;
    }
    case 8: {
      // The 6x6x6 colour cube, then 40 greys strictly between black and white.
      int32_t index = 0;
      // Blue runs fastest, so a colour sits at 36r + 6g + b: pure red (r = 5) is entry 180. The
      // cube fills entries 0 to 215.
      for (int32_t r = 0; r < 6; ++r)
        for (int32_t g = 0; g < 6; ++g)
          for (int32_t b = 0; b < 6; ++b)
            put(index++, static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51),
                static_cast<uint8_t>(b * 51));
      for (int32_t i = 1; i <= 40; ++i) {
        // Runs from 255 / 41 = 6 to 10200 / 41 = 248, filling entries 216 to 255 without repeating
        // black or white.
        uint8_t grey = static_cast<uint8_t>(i * 255 / 41);
        put(index++, grey, grey, grey);
      }
      break;
    }
    default:
      break;
  }
}

CORE_API int32_t CoreInitBitmap(ImageDescriptor* image, int32_t descriptorSize, int32_t width,
                                int32_t height, int32_t bitsPerPixel) {
  // A nonzero answer from CountCall makes the operation fail before the descriptor is touched.
  if (imgcore::CountCall(IMG_OP_BITMAP)) return 0;
  return imgcore::InitBitmap(image, descriptorSize, width, height, bitsPerPixel);
}

CORE_API int32_t CoreAllocBitmap(ImageDescriptor* image, int32_t storageType) {
  (void)storageType;  // one kind of storage: plain memory
  if (imgcore::CountCall(IMG_OP_BITMAP)) return 0;
  return imgcore::AllocBitmap(image);
}

CORE_API int32_t CoreCreateBitmap(ImageDescriptor* image, int32_t descriptorSize,
                                  int32_t storageType, int32_t width, int32_t height,
                                  int32_t bitsPerPixel, int32_t reserved7, const uint8_t* palette,
                                  int32_t viewPerspective, int32_t reserved10, int32_t reserved11) {
  (void)storageType;
  (void)reserved7;
  (void)reserved10;
  (void)reserved11;
  if (imgcore::CountCall(IMG_OP_BITMAP)) return 0;
  return imgcore::CreateBitmap(image, descriptorSize, width, height, bitsPerPixel, palette,
                               viewPerspective);
}

CORE_API int32_t CoreFillBitmap(ImageDescriptor* image, uint32_t color) {
  if (imgcore::CountCall(IMG_OP_BITMAP)) return 0;
  BitmapStorage* record = FindStorage(image);
  if (record == nullptr || record->Pixels == nullptr) return 0;
  int32_t bits = image->BitsPerPixel;
  // The depth comes from the descriptor, which may have changed since allocation. A depth of 0
  // would keep the loop in FillIndexed from ever advancing.
  if (!ValidDepth(bits)) return 0;
  int32_t index = PaletteIndexOf(color);
  if (bits <= 8) {
    FillIndexed(*record, bits, index >= 0 ? static_cast<uint32_t>(index) : NearestEntry(image, color));
  } else {
    if (index >= 0) {
      // A palette index on a deep bitmap stands for that entry's colour.
      const uint8_t* entry = (image->Palette != nullptr && index < image->ColorCount)
                                 ? image->Palette + 4 * index
                                 : nullptr;
      // Turns a blue-first entry into the 0x00BBGGRR form FillDeep takes: bytes 10 20 30 (hex)
      // become 0x102030. An index beyond the palette gives black.
      color = entry == nullptr ? 0 : (uint32_t{entry[0]} << 16) | (uint32_t{entry[1]} << 8) | entry[2];
    }
    FillDeep(*record, image->Width, bits, color);
  }
  return 1;
}

// Needs pixels, not just a record. Each success is to be matched by one CoreReleaseBitmap.
CORE_API int32_t CoreAccessBitmap(ImageDescriptor* image) {
  if (imgcore::CountCall(IMG_OP_BITMAP)) return 0;
  BitmapStorage* record = FindStorage(image);
  if (record == nullptr || record->Pixels == nullptr) return 0;
  {
    StorageRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    ++record->Accesses;
  }
  imgcore::CountLive(IMG_LIVE_ACCESSES, 1);
  return 1;
}

CORE_API int32_t CoreReleaseBitmap(ImageDescriptor* image) {
  BitmapStorage* record = FindStorage(image);
  if (record == nullptr) return 0;
  {
    StorageRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    // Test and decrement share one lock, so two threads cannot both take the last access.
    if (record->Accesses == 0) return 0;
    --record->Accesses;
  }
  imgcore::CountLive(IMG_LIVE_ACCESSES, -1);
  return 1;
}

CORE_API int32_t CoreGetRow(ImageDescriptor* image, uint8_t* buffer, int32_t row, uint32_t count) {
  if (imgcore::CountCall(IMG_OP_BITMAP)) return 0;
  BitmapStorage* record = FindStorage(image);
  uint8_t* source = StorageRow(record, row);
  if (source == nullptr || (buffer == nullptr && count != 0)) return 0;
  // A longer request is cut to the row without being reported: asking for 20 bytes of a 12-byte
  // row copies 12, returns 1 and leaves the rest of the buffer as it was.
  uint32_t take = count < static_cast<uint32_t>(record->RowBytes) ? count : static_cast<uint32_t>(record->RowBytes);
  if (take != 0) memcpy(buffer, source, take);
  return 1;
}

CORE_API int32_t CorePutRow(ImageDescriptor* image, const uint8_t* buffer, int32_t row,
                            uint32_t count) {
  if (imgcore::CountCall(IMG_OP_BITMAP)) return 0;
  BitmapStorage* record = FindStorage(image);
  uint8_t* target = StorageRow(record, row);
  // A null buffer is accepted with a count of 0, which then only tests that the row exists.
  if (target == nullptr || (buffer == nullptr && count != 0)) return 0;
  uint32_t take = count < static_cast<uint32_t>(record->RowBytes) ? count : static_cast<uint32_t>(record->RowBytes);
  // A count shorter than the row leaves its remaining bytes unchanged.
  if (take != 0) memcpy(target, buffer, take);
  return 1;
}

// Returns 1 even for null or a descriptor without storage, so repeating the call does no harm.
CORE_API int32_t CoreFreeBitmap(ImageDescriptor* image) {
  imgcore::FreeBitmap(image);
  return 1;
}

}  // extern "C"

// Gives direct access to the stored row, without the copy or the CountCall step of CoreGetRow;
// null when there are no pixels or the row is out of range.
CORE_API uint8_t* ImgBitmapRow(ImageDescriptor* image, int32_t row) {
  return StorageRow(FindStorage(image), row);
}

CORE_API const uint8_t* ImgTransparencyRow(const ImageDescriptor* image, int32_t row) {
  return imgcore::PlaneRow(image, row, nullptr);
}
