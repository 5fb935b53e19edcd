// libFuzzer target for fltInfo: the input is the file. Each input is
// described three times (first page, last page, and first page for a host
// that asks for exact pixels and more layouts) with a PNG decoder stub that
// touches both ends of the data it is handed, so ASan sees a length that lies.
#include <stddef.h>
#include <stdint.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filter/bmpfilter.h"
#include "imgcore/imgcore_testing.h"

namespace {

volatile uint8_t gSink;

int32_t FLT_CALL StubPngInfo(const uint8_t* png, FileInfoRecord* info, int32_t infoSize,
                             uint32_t pngSize, int32_t, int32_t) {
  if (infoSize != FILE_INFO_SIZE) std::abort();
  if (pngSize == 0) return FLT_ERR_FORMAT;
  gSink = png[0];
  gSink = png[pngSize - 1];
  if (pngSize < 24) return FLT_ERR_FORMAT;
  // Width and height from the IHDR, as a decoder would report them.
  auto big32 = [&](uint32_t at) {
    return static_cast<int32_t>((static_cast<uint32_t>(png[at]) << 24) |
                                (static_cast<uint32_t>(png[at + 1]) << 16) |
                                (static_cast<uint32_t>(png[at + 2]) << 8) | png[at + 3]);
  };
  info->Width = big32(16);
  info->Height = big32(20);
  info->BitsPerPixel = png[24 % pngSize];
  info->ViewPerspective = VIEW_TOP_LEFT;
  info->Order = 1;
  info->Compression[0] = u'P';
  info->Compression[1] = 0;
  return png[pngSize - 1] == 0xEE ? -4242 : FLT_SUCCESS;
}

void Fail(const char* what, int32_t value) {
  std::fprintf(stderr, "info_fuzz: %s (%d)\n", what, value);
  std::abort();
}

void DescribeOnce(imgcore::File* file, int32_t page, uint32_t optionFlags = 0) {
  CoreStream stream = CoreOpenStream(ImgHandle(file), STREAM_READ, 256);
  if (stream == -1) Fail("cannot open the in-memory file", 0);
  FileInfoRecord info;
  std::memset(&info, 0, sizeof(info));
  LoadOptions options;
  std::memset(&options, 0, sizeof(options));
  options.PageNumber = page;
  options.Flags = optionFlags;
  InfoRequest request;
  std::memset(&request, 0, sizeof(request));
  request.Stream = stream;
  request.FileInfo = &info;
  request.Options = &options;
  request.PngInfoCallback = StubPngInfo;
  int32_t result = fltInfo(&request);
  CoreCloseStream(stream);

  switch (result) {
    case FLT_SUCCESS:
      if (info.Height < 0) Fail("negative height described", info.Height);
      if (info.ImageSize < 0) Fail("negative image size described", info.ImageSize);
      if ((info.Flags & FILE_INFO_ROWS_BGRA) != 0 && (info.Flags & FILE_INFO_ROWS_4BIT) != 0)
        Fail("rows described in two depths", static_cast<int32_t>(info.Flags));
      break;
    case FLT_FAILURE:
    case FLT_ERR_NO_MEMORY:
    case FLT_ERR_READ:
    case FLT_ERR_FORMAT:
    case -4242:
      break;
    default:
      Fail("undocumented result", result);
  }
  if (info.TotalPages != 0 && (options.PageNumber < 1 || options.PageNumber > info.TotalPages))
    Fail("page left out of range", options.PageNumber);

  ImgLiveCounts live = ImgGetLiveCounts();
  if (live.Allocations != 0 || live.Streams != 0 || live.Bitmaps != 0 ||
      live.GlobalBlocks != 0 || live.GlobalLocks != 0 || live.Accesses != 0)
    Fail("something left alive", static_cast<int32_t>(live.Allocations));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  imgcore::File file = imgcore::File::Memory(std::vector<uint8_t>(data, data + size));
  DescribeOnce(&file, 1);
  DescribeOnce(&file, INT32_MAX);
  DescribeOnce(&file, 1, LOAD_EXACT_PIXELS | LOAD_MORE_LAYOUTS);
  return 0;
}
