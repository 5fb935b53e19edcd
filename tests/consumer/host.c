/* A C host built with pkg-config against an installed tree: describes the
 * file named on its command line and prints what fltInfo says. */
#include <stdio.h>
#include <string.h>

#include <bmpfilter/filter/bmpfilter.h>
#include <bmpfilter/imgcore/imgcore.h>

int main(int argc, char** argv) {
  ImgFile* file;
  CoreStream stream;
  FileInfoRecord info;
  LoadOptions options;
  InfoRequest request;
  int32_t result;

  if (argc != 2) return 2;
  file = ImgFileOnDisk(argv[1]);
  if (file == NULL) return 1;
  stream = CoreOpenStream(ImgHandle(file), STREAM_READ, 256);
  if (stream == -1) {
    ImgFileRelease(file);
    return 1;
  }
  memset(&info, 0, sizeof info);
  memset(&options, 0, sizeof options);
  memset(&request, 0, sizeof request);
  info.StructSize = FILE_INFO_SIZE;
  options.HostFieldSize = (int32_t)sizeof options;
  options.PageNumber = 1;
  request.Stream = stream;
  request.FileInfo = &info;
  request.Options = &options;
  result = fltInfo(&request);
  CoreCloseStream(stream);
  ImgFileRelease(file);
  printf("result %d format %d %dx%d %d bits\n", (int)result, (int)info.Format, (int)info.Width,
         (int)info.Height, (int)info.BitsPerPixel);
  return result == FLT_SUCCESS && info.Width > 0 ? 0 : 1;
}
