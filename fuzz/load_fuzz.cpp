// libFuzzer target for fltLoad. The first bytes choose the request (format
// code, option flags, target depth and size, read-buffer size, row window,
// flags); the rest is the file. Every delivered row is touched at both
// ends, and a load that leaves anything alive aborts.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "FuzzChecks.h"
#include "common/Load.h"
#include "filter/bmpfilter.h"
#include "imgcore/imgcore_testing.h"

namespace {

constexpr size_t kControlBytes = 9;
constexpr int32_t kFormats[] = {FMT_BMP, FMT_OS2,     FMT_OS2_2,    FMT_BMP_RLE,  FMT_ICO,
                                FMT_CUR, FMT_RAW,     FMT_RAW_RLE4, FMT_RAW_RLE8, FMT_RAW_BITFIELDS,
                                FMT_DIB};
// The high bits of the format byte: the option flags of a host that asks
// for more, and a PNG decoder that succeeds.
constexpr uint8_t kAskExact = 0x10;
constexpr uint8_t kAskMore = 0x20;
constexpr uint8_t kDecodePng = 0x40;
constexpr int32_t kDepths[] = {1, 2, 4, 8, 16, 24, 32, 3};

struct Touch {
  uint32_t RowBytes;
  uint32_t ReadBufferBytes;
  uint64_t Rows;
  uint64_t Work;  // bytes the filter holds besides its read buffer, summed over the rows delivered
  volatile uint8_t Sink;
};

// A host may stop a picture it has seen enough of. A file row can be far
// wider than the host's, so the budget counts what the filter holds for each
// row, not only the rows: its row buffer, 4 bytes per pixel of the stored
// row. The read buffer is left out, as it is filled once per its own size,
// not once per row. Bitfield rows are converted pixel by pixel, and under the
// fuzzer's comparison tracing a pixel costs a few hundred ns, so the budget is
// some 64 Ki pixels: with 32 MiB a 64-byte file that ends early, its short
// rows tolerated, spent seconds on the blank rows of its claimed size.
constexpr uint64_t kMaxRows = 20000;
constexpr uint64_t kMaxWork = 256ull << 10;

// The rows of a decoded PNG stream are the decoder's: 3 pixels of 4 bytes.
constexpr uint32_t kPngRowBytes = 12;

int32_t FLT_CALL TouchRow(FileInfoRecord* fileInfo, ImageDescriptor*, uint8_t* row, uint32_t,
                          int32_t, int32_t, FltHostValue data) {
  Touch* touch = reinterpret_cast<Touch*>(data);
  const uint32_t rowBytes =
      (fileInfo->Flags & FILE_INFO_PNG_LOAD_FLAGS) != 0 ? kPngRowBytes : touch->RowBytes;
  if (rowBytes > 0) touch->Sink = static_cast<uint8_t>(row[0] + row[rowBytes - 1]);
  const uint64_t live = ImgGetAllocationBytes().Live;
  touch->Work += live > touch->ReadBufferBytes ? live - touch->ReadBufferBytes : 0;
  return ++touch->Rows < kMaxRows && touch->Work < kMaxWork ? FLT_SUCCESS : 0;
}

int32_t FLT_CALL RefusePng(const uint8_t*, ImageDescriptor*, int32_t, uint32_t, int32_t, uint32_t,
                           int32_t, FileInfoRecord*) {
  return FLT_ERR_FORMAT;
}

// Touches both ends of what it is handed, then decodes any bytes to 3 x 2.
int32_t FLT_CALL DecodeAnyPng(const uint8_t* png, ImageDescriptor* image, int32_t, uint32_t,
                              int32_t, uint32_t size, int32_t, FileInfoRecord*) {
  if (size > 0) {
    volatile uint8_t ends = static_cast<uint8_t>(png[0] + png[size - 1]);
    (void)ends;
  }
  return CoreCreateBitmap(image, IMAGE_DESCRIPTOR_SIZE, 1, 3, 2, 32, 0, nullptr, VIEW_TOP_LEFT, 0,
                          0) == 1
             ? FLT_SUCCESS
             : FLT_ERR_NO_MEMORY;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The host's largest block. The budget above can only stop a load after a
  // row, so this bounds the first row: a stored row of at most 256 Ki pixels.
  ImgSetAllocationLimit(1u << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kControlBytes) return 0;
  imgcore::File file = imgcore::File::Memory(std::vector<uint8_t>(data + kControlBytes, data + size));

  ImageDescriptor image;
  memset(&image, 0, sizeof(image));
  FileInfoRecord info;
  memset(&info, 0, sizeof(info));
  LoadOptions options;
  memset(&options, 0, sizeof(options));
  static LoadRequest request;
  memset(&request, 0, sizeof(request));

  uint8_t flags = data[1];
  info.Format = kFormats[(data[0] & 0x0F) % (sizeof(kFormats) / sizeof(kFormats[0]))];
  image.BitsPerPixel = kDepths[flags & 7];
  image.Width = data[6] == 255 ? -1 : data[6];
  image.Height = data[7] == 255 ? -1 : data[7];
  image.ColorCount = data[8];
  image.ViewPerspective = (flags & 0x80) != 0 ? VIEW_TOP_LEFT : VIEW_BOTTOM_LEFT;
  image.Order = data[8] & 3;
  options.Flags = ((flags & 0x08) != 0 ? LOAD_TOLERATE_SHORT_READ : 0) |
                  ((data[0] & kAskExact) != 0 ? LOAD_EXACT_PIXELS : 0) |
                  ((data[0] & kAskMore) != 0 ? LOAD_MORE_LAYOUTS : 0);
  options.PageNumber = (data[8] >> 4) - 2;

  Touch touch{0, 0, 0, 0, 0};
  uint64_t rowBytes = image.Width > 0 && HasRowLayout(image.BitsPerPixel)
                          ? RowBytes(image.Width, image.BitsPerPixel)
                          : 0;
  touch.RowBytes = static_cast<uint32_t>(rowBytes);

  request.FileHandle = ImgHandle(&file);
  request.Image = &image;
  request.LineCallback = TouchRow;
  request.LineCallbackData = reinterpret_cast<FltHostValue>(&touch);
  request.ReadBufferSize = static_cast<int32_t>(data[2] | (data[3] << 8)) + 1;
  touch.ReadBufferBytes = static_cast<uint32_t>(request.ReadBufferSize);
  request.UseRowWindow = (flags & 0x10) != 0;
  request.RowWindowStart = data[4];
  request.RowWindowTop = data[4];
  request.RowWindowCount = data[5];
  request.FileInfo = &info;
  request.UseRawOffset = data[4] & 1;
  request.RawOffset = data[5];
  request.RawFlags = ((flags & 0x20) != 0 ? RAW_PALETTE_GIVEN : 0) | ((flags & 0x40) != 0 ? RAW_MASKS_GIVEN : 0);
  for (size_t i = 0; i < sizeof(request.RawPalette); ++i)
    request.RawPalette[i] = static_cast<uint8_t>(i * 31);
  request.BitfieldMasks[0] = 0xF800u >> (data[4] & 7);
  request.BitfieldMasks[1] = 0x7E0u << (data[5] & 7);
  request.BitfieldMasks[2] = data[5];
  request.Options = &options;
  request.PngLoadCallback = (data[0] & kDecodePng) != 0 ? DecodeAnyPng : RefusePng;

  fltLoad(&request);
  CoreFreeBitmap(&image);

  if (!NothingAlive()) abort();
  return 0;
}
