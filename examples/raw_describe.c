/* raw_describe FILE: every page of a file through the raw entry point
 * fltInfo: the host opens an imgcore stream on its file, fills an
 * InfoRequest and reads the FileInfoRecord back. PNG pages of icons are
 * described by the kit's ready PNG callback.
 *
 *   cc raw_describe.c $(pkg-config --cflags --libs bmpkit) */
#include <stdio.h>
#include <string.h>

#include <bmpfilter/filter/bmpfilter.h>
#include <bmpfilter/imgcore/imgcore.h>
#include <bmpfilter/kit/bmpkit_png.h>

/* The record's compression name, UTF-16, narrowed for printing. */
static void narrow(const FltChar16* wide, char* out, size_t size) {
  size_t i;
  for (i = 0; i + 1 < size && i < 20 && wide[i] != 0; ++i)
    out[i] = wide[i] < 0x80 ? (char)wide[i] : '?';
  out[i] = '\0';
}

int main(int argc, char** argv) {
  ImgFile* file;
  int32_t page, pages = 1, result = FLT_SUCCESS;
  if (argc != 2) {
    fprintf(stderr, "usage: raw_describe FILE\n");
    return 2;
  }
  file = ImgFileOnDisk(argv[1]);
  if (file == NULL) return 1;
  for (page = 1; page <= pages && result == FLT_SUCCESS; ++page) {
    FileInfoRecord info;
    LoadOptions options;
    InfoRequest request;
    char compression[21];
    /* The query reads headers only: a small stream buffer will do. */
    CoreStream stream = CoreOpenStream(ImgHandle(file), STREAM_READ, 256);
    if (stream == -1) {
      fprintf(stderr, "%s: cannot open the file\n", argv[1]);
      ImgFileRelease(file);
      return 1;
    }
    memset(&info, 0, sizeof info);
    memset(&options, 0, sizeof options);
    memset(&request, 0, sizeof request);
    info.StructSize = FILE_INFO_SIZE;
    options.HostFieldSize = (int32_t)sizeof options;
    options.PageNumber = page;
    request.Stream = stream;
    request.FileInfo = &info;
    request.Options = &options;
    request.PngInfoCallback = bmpkit_png_info_callback;
    result = fltInfo(&request);
    CoreCloseStream(stream);
    if (result != FLT_SUCCESS) {
      fprintf(stderr, "%s: %s (code %d)\n", argv[1], bmpkit_result_text(result), (int)result);
      break;
    }
    /* TotalPages is 0 for files that are not icons or cursors. */
    pages = info.TotalPages > 0 ? info.TotalPages : 1;
    narrow(info.Compression, compression, sizeof compression);
    printf("page %d/%d: format %d, %d x %d, %d bits, compression \"%s\", %d x %d dpi\n",
           (int)page, (int)pages, (int)info.Format, (int)info.Width, (int)info.Height,
           (int)info.BitsPerPixel, compression, (int)info.XResolution, (int)info.YResolution);
  }
  ImgFileRelease(file);
  return result == FLT_SUCCESS ? 0 : 1;
}
