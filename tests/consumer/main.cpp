// Describes a tiny bitmap through the installed headers and libraries.
#include <bmpfilter/filter/bmpfilter.h>
#include <bmpfilter/imgcore/imgcore.h>

#include <cstdio>

// The exit code is the verdict: 0 needs the null request to be refused and the bitmap to be
// recognised with width 1. The array lists 30 of its 58 bytes; the rest are zero, which gives no
// compression and one black pixel with its padding.
int main() {
  if (fltInfo(nullptr) != FLT_ERR_INVALID_PARAMETER) return 1;
  // A 1 x 1 24-bit bitmap.
  const uint8_t bmp[58] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0,
                           1, 0, 0, 0, 1, 0, 24, 0};
  imgcore::File file = imgcore::File::Memory(std::vector<uint8_t>(bmp, bmp + sizeof bmp));
  CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_READ, 256);
  FileInfoRecord info{};
  LoadOptions options{};
  InfoRequest request{};
  request.Stream = stream;
  request.FileInfo = &info;
  request.Options = &options;
  int32_t result = fltInfo(&request);
  // The stream is closed before the file it reads from goes out of scope.
  CoreCloseStream(stream);
  std::printf("result %d format %d %dx%d %d bits\n", result, info.Format, info.Width, info.Height,
              info.BitsPerPixel);
  return result == FLT_SUCCESS && info.Format == FMT_BMP && info.Width == 1 ? 0 : 1;
}
