/* A host written in C against the public headers alone: describes and loads
 * a small bitmap held in memory through the four entry points, and checks
 * that the filter left nothing alive. Built as C99, as C11 and as C++, each
 * with every warning an error, so the headers stay usable from all three. */
#include <stdio.h>
#include <string.h>

#include "filter/bmpfilter.h"
#include "imgcore/imgcore.h"
#include "imgcore/imgcore_testing.h"

/* A 2 x 2 24-bit bitmap, rows stored bottom-up: blue, green / red, white. */
static const uint8_t kBitmap[] = {
    'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                 /* file header */
    40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,   /* info header */
    16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    255, 0, 0, 0, 255, 0, 0, 0,                                       /* bottom row */
    0, 0, 255, 255, 255, 255, 0, 0,                                   /* top row */
};

typedef struct Rows {
  int32_t Count;
  uint8_t Bytes[2][8];
} Rows;

static int32_t FLT_CALL KeepRow(FileInfoRecord* fileInfo, ImageDescriptor* image, uint8_t* row,
                                uint32_t flags, int32_t rowIndex, int32_t rowCount,
                                FltHostValue data) {
  Rows* rows = (Rows*)data;
  (void)fileInfo;
  (void)image;
  (void)flags;
  if (rowCount != 1 || rowIndex < 0 || rowIndex > 1) return FLT_FAILURE;
  memcpy(rows->Bytes[rowIndex], row, 8);
  ++rows->Count;
  return FLT_SUCCESS;
}

static int Fail(const char* what) {
  fprintf(stderr, "c_host: %s\n", what);
  return 1;
}

int main(void) {
  ImgFile* file = ImgFileInMemory(kBitmap, sizeof kBitmap);
  FileInfoRecord info;
  LoadOptions options;
  InfoRequest describe;
  ImageDescriptor image;
  LoadRequest load;
  Rows rows;
  CoreStream stream;
  int32_t result;
  ImgLiveCounts live;

  if (file == NULL) return Fail("no memory for the file");
  memset(&info, 0, sizeof info);
  memset(&options, 0, sizeof options);
  memset(&describe, 0, sizeof describe);
  info.StructSize = FILE_INFO_SIZE;
  options.HostFieldSize = (int32_t)sizeof options;
  options.PageNumber = 1;

  stream = CoreOpenStream(ImgHandle(file), STREAM_READ, 256);
  if (stream == -1) return Fail("the stream does not open");
  describe.Stream = stream;
  describe.FileInfo = &info;
  describe.Options = &options;
  result = fltInfo(&describe);
  CoreCloseStream(stream);
  if (result != FLT_SUCCESS) return Fail("fltInfo fails");
  if (info.Format != FMT_BMP || info.Width != 2 || info.Height != 2 || info.BitsPerPixel != 24)
    return Fail("fltInfo describes the bitmap wrongly");

  memset(&image, 0, sizeof image);
  memset(&load, 0, sizeof load);
  memset(&rows, 0, sizeof rows);
  image.Width = info.Width;
  image.Height = info.Height;
  image.BitsPerPixel = info.BitsPerPixel;
  load.FileHandle = ImgHandle(file);
  load.Image = &image;
  load.LineCallback = KeepRow;
  load.LineCallbackData = (FltHostValue)&rows;
  load.ReadBufferSize = 4096;
  load.FileInfo = &info;
  load.Options = &options;
  result = fltLoad(&load);
  if (result != FLT_SUCCESS) return Fail("fltLoad fails");
  if (rows.Count != 2) return Fail("fltLoad delivers the wrong number of rows");
  {
    /* Whatever order the rows come in, each keeps its pixels. */
    static const uint8_t bottom[6] = {255, 0, 0, 0, 255, 0};
    static const uint8_t top[6] = {0, 0, 255, 255, 255, 255};
    int bottomFirst = info.ViewPerspective == VIEW_BOTTOM_LEFT;
    if (memcmp(rows.Bytes[bottomFirst ? 0 : 1], bottom, 6) != 0 ||
        memcmp(rows.Bytes[bottomFirst ? 1 : 0], top, 6) != 0)
      return Fail("fltLoad delivers wrong pixels");
  }

  ImgFileRelease(file);
  live = ImgGetLiveCounts();
  if (live.Allocations != 0 || live.Streams != 0 || live.Bitmaps != 0) return Fail("left alive");
  printf("c_host: described and loaded a %dx%d %d-bit bitmap\n", (int)info.Width,
         (int)info.Height, (int)info.BitsPerPixel);
  return 0;
}
