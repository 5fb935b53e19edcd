// libFuzzer target for fltSave. The input chooses a picture (format, depth,
// size, view, palette, pixels) and what the save does with it: a new file,
// or a page inserted, appended or replaced in an icon that the target saved
// first. Every save ends in success or a code with nothing alive; a file the
// save says it wrote must be one the module reads back: every page described,
// and a classic picture loaded to the same palette and pixels.
//
// Input: format, depth, width, height, flags, page number, then the palette
// (4 bytes an entry) and the pixel rows, repeated when they run short.
//   flags: bit 0 bottom-left view, bits 1-2 page operation (none, insert,
//   replace, neither page flag), bit 3 SAVE_INSERT, bit 4 no MakeMask
//   callback, bit 5 a cursor for the icon changed, bit 6 two more columns
//   (icon size limits), bit 7 a depth the core has no bitmap for
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "FuzzChecks.h"
#include "common/FormatMath.h"
#include "filter/bmpfilter.h"
#include "imgcore/imgcore_testing.h"

namespace {

constexpr size_t kControlBytes = 6;
constexpr int32_t kFormats[] = {FMT_BMP, FMT_BMP_RLE, FMT_OS2, FMT_OS2_2,
                                FMT_ICO, FMT_CUR,     FMT_ICO_PNG};
constexpr int32_t kDepths[] = {1, 4, 8, 16, 24, 32};
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

void Fail(const char* what) {
  fprintf(stderr, "save_fuzz: %s\n", what);
  abort();
}

void CheckNothingAlive() {
  if (!NothingAlive()) Fail("something left alive");
}

// --- the host's side of a save: the source bitmap handed on unconverted ---

struct Picture {
  int32_t Width = 0, Height = 0, Depth = 0, View = VIEW_TOP_LEFT;
  std::vector<uint8_t> Palette;  // 4-byte entries, 2^depth of them up to 8 bits
  std::vector<std::vector<uint8_t>> Storage;  // rows in the bitmap's own order
};

struct SaveHost {
  ImageDescriptor Source{};
  ImageDescriptor Converted{};
  std::vector<uint8_t> Row;
  std::vector<uint8_t> PaletteBlock;
  uint32_t PngSize = 0;
  uint8_t PngSeed = 0;
};
SaveHost* gHost = nullptr;

int32_t FLT_CALL Convert(ImageDescriptor* source, ImageDescriptor** converted, int32_t,
                         uint32_t*, uint8_t** rowBuffer, int32_t, FltHostValue, FltHostValue,
                         uint8_t** paletteBlock) {
  SaveHost& h = *gHost;
  h.Converted = *source;
  // Exactly one row, so ASan sees a read or write past it.
  h.Row.assign(source->BytesPerLine > 0 ? static_cast<size_t>(source->BytesPerLine) : 1, 0xCD);
  h.PaletteBlock.assign(PALETTE_BLOCK_HEAD + 1024, 0xEE);
  if (source->Palette != nullptr && source->ColorCount > 0)
    memcpy(h.PaletteBlock.data() + PALETTE_BLOCK_HEAD, source->Palette,
           4 * static_cast<size_t>(source->ColorCount > 256 ? 256 : source->ColorCount));
  *converted = &h.Converted;
  *rowBuffer = h.Row.data();
  *paletteBlock = h.PaletteBlock.data();
  return 1;
}

int32_t FLT_CALL GetRows(ImageDescriptor* source, ImageDescriptor* converted, uint8_t* rowBuffer,
                         int32_t row, int32_t, uint32_t, FltHostValue, FltHostValue, uint8_t*) {
  // A picture the core could not make (no columns) is described only.
  const uint8_t* pixels = ImgBitmapRow(source, row);
  if (pixels != nullptr)
    memcpy(rowBuffer, pixels, static_cast<size_t>(converted->BytesPerLine));
  else
    memset(rowBuffer, row & 0xFF, static_cast<size_t>(converted->BytesPerLine));
  return 1;
}

int32_t FLT_CALL Release(ImageDescriptor*, ImageDescriptor**, uint32_t*, uint8_t**, uint8_t**) {
  return 1;
}

std::vector<uint8_t> PngStream(uint32_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + 7 * i);
  if (size >= sizeof(kPngSignature)) memcpy(bytes.data(), kPngSignature, sizeof(kPngSignature));
  return bytes;
}

int32_t FLT_CALL EncodePng(FltGlobalHandle* block, ImageDescriptor*, int32_t, int32_t, int32_t,
                           uint32_t* size, int32_t) {
  const std::vector<uint8_t> bytes = PngStream(gHost->PngSize, gHost->PngSeed);
  FltGlobalHandle handle = CoreGlobalAlloc(CORE_GMEM_MOVEABLE, bytes.size());
  if (handle == nullptr) return -1000;
  memcpy(CoreGlobalLock(handle), bytes.data(), bytes.size());
  CoreGlobalUnlock(handle);
  *block = handle;
  *size = static_cast<uint32_t>(bytes.size());
  return 1;
}

struct SaveAsked {
  int32_t Format, Depth;
  uint32_t RequestFlags = 0, OptionFlags = 0;
  int32_t Page = 1;
};

int32_t Save(imgcore::File* file, const Picture& picture, const SaveAsked& asked, uint8_t pngSeed) {
  SaveHost host;
  // A picture the core has no bitmap for (a depth it does not know, no
  // columns) is described only.
  const bool made =
      CoreCreateBitmap(&host.Source, IMAGE_DESCRIPTOR_SIZE, 1, picture.Width, picture.Height,
                       picture.Depth, 0, picture.Palette.empty() ? nullptr : picture.Palette.data(),
                       picture.View, 0, 0) == 1;
  if (made) {
    for (size_t r = 0; r < picture.Storage.size(); ++r)
      CorePutRow(&host.Source, picture.Storage[r].data(), static_cast<int32_t>(r),
                 static_cast<uint32_t>(picture.Storage[r].size()));
  } else {
    host.Source = ImageDescriptor{};
    host.Source.Width = picture.Width;
    host.Source.Height = picture.Height;
    host.Source.BitsPerPixel = picture.Depth;
    host.Source.ViewPerspective = picture.View;
  }
  host.PngSize = 8 + picture.Width + picture.Height;
  host.PngSeed = pngSeed;
  gHost = &host;
  SaveOptions options{};
  options.Flags = asked.OptionFlags;
  options.PageNumber = asked.Page;
  SaveRequest request{};
  request.FileHandle = ImgHandle(file);
  request.Image = &host.Source;
  request.BitsPerPixel = asked.Depth;
  request.Format = asked.Format;
  request.Flags = asked.RequestFlags;
  request.Options = &options;
  request.ConvertCallback = Convert;
  request.GetRowsCallback = GetRows;
  request.ReleaseCallback = Release;
  request.PngSaveCallback = EncodePng;
  const int32_t result = fltSave(&request);
  gHost = nullptr;
  if (made) CoreFreeBitmap(&host.Source);
  return result;
}

// --- reading back what was written ----------------------------------------

struct Loaded {
  FileInfoRecord Info{};
  std::vector<uint8_t> Palette;
  std::vector<std::vector<uint8_t>> Rows;  // in the order delivered: the file's
  uint32_t RowBytes = 0;
};

int32_t FLT_CALL CollectRow(FileInfoRecord*, ImageDescriptor*, uint8_t* row, uint32_t, int32_t,
                            int32_t, FltHostValue data) {
  Loaded* loaded = reinterpret_cast<Loaded*>(data);
  loaded->Rows.emplace_back(row, row + loaded->RowBytes);
  return FLT_SUCCESS;
}

int32_t FLT_CALL DescribePng(const uint8_t* png, FileInfoRecord* info, int32_t, uint32_t size,
                             int32_t, int32_t) {
  if (size < 8 || memcmp(png, kPngSignature, 8) != 0) Fail("a PNG page without its stream");
  info->Width = 1;
  info->Height = 1;
  info->BitsPerPixel = 32;
  return FLT_SUCCESS;
}

int32_t Describe(imgcore::File* file, int32_t page, FileInfoRecord* info) {
  LoadOptions options{};
  options.PageNumber = page;
  const CoreStream stream = CoreOpenStream(ImgHandle(file), STREAM_READ, 256);
  if (stream == -1) Fail("a saved file does not open");
  InfoRequest request{stream, info, &options, DescribePng};
  const int32_t result = fltInfo(&request);
  CoreCloseStream(stream);
  return result;
}

int32_t LoadBack(imgcore::File* file, int32_t page, Loaded* loaded) {
  int32_t result = Describe(file, page, &loaded->Info);
  if (result != FLT_SUCCESS) return result;
  ImageDescriptor image{};
  image.Width = loaded->Info.Width;
  image.Height = loaded->Info.Height;
  image.BitsPerPixel = loaded->Info.BitsPerPixel;
  image.Order = loaded->Info.Order;
  loaded->RowBytes = static_cast<uint32_t>(RowBytes(image.Width, image.BitsPerPixel));
  LoadOptions options{};
  options.PageNumber = page;
  LoadRequest request{};
  request.FileHandle = ImgHandle(file);
  request.Image = &image;
  request.LineCallback = CollectRow;
  request.LineCallbackData = reinterpret_cast<FltHostValue>(loaded);
  request.ReadBufferSize = 4096;
  request.FileInfo = &loaded->Info;
  request.Options = &options;
  result = fltLoad(&request);
  if (image.Palette != nullptr && image.ColorCount > 0)
    loaded->Palette.assign(image.Palette, image.Palette + 4 * image.ColorCount);
  CoreFreeBitmap(&image);
  return result;
}

// The bits of a row that are pixels: not the padding, and of 32-bit pixels
// not the fourth byte, whose meaning the save and the load may choose.
bool SamePixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t width,
                int32_t depth) {
  const uint64_t bits = static_cast<uint64_t>(width) * depth;
  if (a.size() < (bits + 7) / 8 || b.size() < (bits + 7) / 8) return false;
  for (uint64_t i = 0; i < bits / 8; ++i) {
    if (depth == 32 && i % 4 == 3) continue;
    uint8_t x = a[i], y = b[i];
    if (depth == 16 && i % 2 == 1) x &= 0x7F, y &= 0x7F;  // 5-5-5: bit 15 unused
    if (x != y) return false;
  }
  if (bits % 8 != 0) {
    const uint8_t used = static_cast<uint8_t>(0xFF00u >> (bits % 8));
    if ((a[bits / 8] & used) != (b[bits / 8] & used)) return false;
  }
  return true;
}

void CheckLoadsBack(imgcore::File* file, int32_t page, const Picture& picture) {
  Loaded loaded;
  if (LoadBack(file, page, &loaded) != FLT_SUCCESS) Fail("a saved picture does not load");
  if (loaded.Info.Width != picture.Width || loaded.Info.Height != picture.Height ||
      loaded.Info.BitsPerPixel != picture.Depth)
    Fail("a saved picture loads with other sizes");
  if (loaded.Rows.size() != static_cast<size_t>(picture.Height)) Fail("rows went missing");
  // The file holds the bottom row of the picture first.
  for (int32_t k = 0; k < picture.Height; ++k) {
    const int32_t storage = picture.View == VIEW_BOTTOM_LEFT ? k : picture.Height - 1 - k;
    if (!SamePixels(loaded.Rows[k], picture.Storage[storage], picture.Width, picture.Depth))
      Fail("a saved picture loads with other pixels");
  }
  if (picture.Depth <= 8) {
    if (loaded.Palette.size() != picture.Palette.size()) Fail("the palette lost entries");
    for (size_t i = 0; i < picture.Palette.size(); ++i)
      if (i % 4 != 3 && loaded.Palette[i] != picture.Palette[i]) Fail("the palette changed");
  }
}

// Every page of an icon file the save wrote is one the query describes.
void CheckEveryPageDescribed(imgcore::File* file, uint32_t count) {
  for (uint32_t page = 1; page <= count; ++page) {
    FileInfoRecord info{};
    if (Describe(file, static_cast<int32_t>(page), &info) != FLT_SUCCESS)
      Fail("the query refuses a page the save wrote");
  }
}

Picture MakePicture(int32_t width, int32_t height, int32_t depth, int32_t view,
                    const uint8_t* bytes, size_t size) {
  Picture p;
  p.Width = width;
  p.Height = height;
  p.Depth = depth;
  p.View = view;
  size_t next = 0;
  auto take = [&]() -> uint8_t {
    if (size == 0) return 0x5A;
    const uint8_t b = bytes[next % size];
    ++next;
    return b;
  };
  if (depth <= 8) {
    p.Palette.resize(4u << depth);
    for (uint8_t& b : p.Palette) b = take();
  }
  const uint32_t rowBytes = static_cast<uint32_t>(RowBytes(width, depth));
  p.Storage.assign(static_cast<size_t>(height), std::vector<uint8_t>(rowBytes));
  for (auto& row : p.Storage)
    for (uint8_t& b : row) b = take();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ImgSetAllocationLimit(16u << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kControlBytes) return 0;
  const uint8_t flags = data[4];
  SaveAsked asked;
  asked.Format = kFormats[data[0] % (sizeof(kFormats) / sizeof(kFormats[0]))];
  asked.Depth = (flags & 0x80) != 0 ? data[1] % 40 : kDepths[data[1] % 6];
  const int32_t width = (data[2] & 0x7F) + ((flags & 0x40) != 0 ? 255 - 127 : 0);
  const int32_t height = data[3] % 48;
  const int32_t view = (flags & 1) != 0 ? VIEW_BOTTOM_LEFT : VIEW_TOP_LEFT;
  const Picture picture = MakePicture(width, height, asked.Depth, view, data + kControlBytes,
                                      size - kControlBytes);
  if ((flags & 0x10) != 0) ImgSetMakeMaskCallback(nullptr);

  const int32_t operation = (flags >> 1) & 3;
  const bool icon = asked.Format == FMT_ICO || asked.Format == FMT_CUR || asked.Format == FMT_ICO_PNG;
  imgcore::File file = imgcore::File::Absent();
  std::vector<uint8_t> before;
  if (icon && operation != 0) {
    // A two-page icon or cursor to change, saved by the module itself.
    const int32_t baseFormat = (flags & 0x20) != 0 ? FMT_CUR : FMT_ICO;
    const Picture small = MakePicture(3, 2, 4, VIEW_TOP_LEFT, data, kControlBytes);
    SaveAsked first{baseFormat, 4};
    SaveAsked second{baseFormat, 4, 0, SAVE_INSERT_PAGE, -1};
    if (Save(&file, small, first, 0x10) != FLT_SUCCESS || Save(&file, small, second, 0x20) != FLT_SUCCESS)
      Fail("the base icon cannot be saved");
    before = file.Bytes();
    static const uint32_t kOptionFlags[4] = {0, SAVE_INSERT_PAGE, SAVE_REPLACE_PAGE, 0};
    asked.OptionFlags = kOptionFlags[operation];
    asked.Page = static_cast<int8_t>(data[5]) % 5;
    if (operation == 3 && asked.Page < 2) asked.Page = 2 + data[5] % 3;
    asked.RequestFlags = (flags & 0x08) != 0 ? SAVE_INSERT : 0;
  }

  const int32_t result = Save(&file, picture, asked, data[5]);
  const std::vector<uint8_t> after = file.Bytes();
  if (result != FLT_SUCCESS) {
    if (result > 0) Fail("a failure with a positive code");
    if (!before.empty() && after != before) Fail("a failed page operation changed the file");
  } else if (!icon || before.empty()) {
    if (icon) CheckEveryPageDescribed(&file, 1);
    if (asked.Format != FMT_ICO_PNG && width > 0 && height > 0) CheckLoadsBack(&file, 1, picture);
  } else {
    // New data always goes to the end, so the page written is the one whose
    // data starts where the old file (and, for an insert, its new entry) ended.
    if (after.size() < 6) Fail("a page operation left no directory");
    const uint32_t count = U16(after, 4);
    if (count != U16(before, 4) && count != U16(before, 4) + 1u) Fail("a page operation lost pages");
    const uint64_t start = before.size() + (count > U16(before, 4) ? 16 : 0);
    int32_t written = 0;
    for (uint32_t i = 0; i < count && 6 + 16 * (i + 1) <= after.size(); ++i)
      if (U32(after, 6 + 16 * i + 12) == start) written = static_cast<int32_t>(i + 1);
    if (written == 0) Fail("no entry holds the page written");
    CheckEveryPageDescribed(&file, count);
    if (asked.Format == FMT_ICO_PNG) {
      const uint32_t entry = 6 + 16 * static_cast<uint32_t>(written - 1);
      const std::vector<uint8_t> png = PngStream(8 + width + height, data[5]);
      if (U32(after, entry + 8) != png.size() || after.size() < start + png.size() ||
          memcmp(after.data() + start, png.data(), png.size()) != 0)
        Fail("the PNG page holds other bytes than the encoder gave");
    } else if (width > 0 && height > 0) {
      CheckLoadsBack(&file, written, picture);
    }
  }
  ImgRestoreDefaultCallbacks();
  CheckNothingAlive();
  return 0;
}
