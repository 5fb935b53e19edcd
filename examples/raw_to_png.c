/* raw_to_png FILE PAGE OUT.png: one page as a PNG file through the raw entry
 * points, the way a host without the kit does it:
 *   1. fltInfo describes the page (size, depth, row order);
 *   2. the host creates the target bitmap itself (imgcore's CoreCreateBitmap)
 *      at that size and depth: fltLoad fills it, it does not make it;
 *   3. fltLoad hands every row to the LineCallback, in the file's own order
 *      (ViewPerspective says which way up); a PNG page arrives as 32-bit
 *      blue, green, red, alpha rows once FileInfoRecord.Flags holds
 *      FILE_INFO_PNG_LOAD_FLAGS, so the host remakes its target then;
 *   4. the host turns its bitmap into RGBA (palette, 16-bit 5-5-5, the AND
 *      mask of icon pages through ImgTransparencyRow).
 *
 *   cc raw_to_png.c $(pkg-config --cflags --libs bmpkit spng) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <bmpfilter/filter/bmpfilter.h>
#include <bmpfilter/imgcore/imgcore.h>
#include <bmpfilter/kit/bmpkit_png.h>

#include "write_png.h"

typedef struct Target {
  ImageDescriptor Image;
  int Png; /* the rows are a PNG page's 32-bit rows */
} Target;

static int32_t FLT_CALL keep_row(FileInfoRecord* info, ImageDescriptor* image, uint8_t* row,
                                 uint32_t flags, int32_t index, int32_t count, FltHostValue data) {
  Target* target = (Target*)data;
  uint8_t* into;
  (void)flags;
  (void)count;
  if (!target->Png && (info->Flags & FILE_INFO_PNG_LOAD_FLAGS) != 0) {
    /* The module wrote the view, order and resolution into the descriptor: keep them. */
    ImageDescriptor kept = *image;
    CoreFreeBitmap(image);
    if (CoreCreateBitmap(image, IMAGE_DESCRIPTOR_SIZE, 1, kept.Width, kept.Height, 32, 0, NULL,
                         kept.ViewPerspective, 0, 0) != 1)
      return FLT_ERR_NO_MEMORY;
    image->ViewPerspective = kept.ViewPerspective;
    target->Png = 1;
  }
  if (index < 0 || index >= image->Height) return FLT_SUCCESS;
  into = ImgBitmapRow(image, index);
  if (into == NULL) return FLT_ERR_INVALID_PARAMETER;
  memcpy(into, row, (size_t)image->BytesPerLine);
  return FLT_SUCCESS;
}

static void to_rgba(ImageDescriptor* image, int icon, int png, uint8_t* out) {
  int32_t x, y, bits = image->BitsPerPixel;
  for (y = 0; y < image->Height; ++y) {
    int32_t stored = image->ViewPerspective == VIEW_BOTTOM_LEFT ? image->Height - 1 - y : y;
    const uint8_t* row = ImgBitmapRow(image, stored);
    const uint8_t* hidden = icon && !png ? ImgTransparencyRow(image, stored) : NULL;
    for (x = 0; x < image->Width; ++x) {
      uint8_t* p = out + ((size_t)y * (size_t)image->Width + (size_t)x) * 4;
      p[3] = 255;
      if (bits <= 8) {
        uint32_t bit = (uint32_t)x * (uint32_t)bits;
        uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        const uint8_t* entry = image->Palette + 4 * index;
        int inside = image->Palette != NULL && (int32_t)index < image->ColorCount;
        p[0] = inside ? entry[2] : 0;
        p[1] = inside ? entry[1] : 0;
        p[2] = inside ? entry[0] : 0;
      } else if (bits == 16) {
        uint32_t v = (uint32_t)row[2 * x] | (uint32_t)row[2 * x + 1] << 8;
        p[0] = (uint8_t)(((v >> 10) & 31) * 255 / 31);
        p[1] = (uint8_t)(((v >> 5) & 31) * 255 / 31);
        p[2] = (uint8_t)((v & 31) * 255 / 31);
      } else {
        const uint8_t* q = row + (size_t)x * (size_t)(bits / 8);
        p[0] = q[2];
        p[1] = q[1];
        p[2] = q[0];
        if (png) p[3] = q[3];
      }
      if (hidden != NULL && hidden[x]) p[3] = 0;
    }
  }
}

int main(int argc, char** argv) {
  ImgFile* file;
  FileInfoRecord info;
  LoadOptions options;
  InfoRequest describe;
  LoadRequest load;
  Target target;
  CoreStream stream;
  int32_t result;
  uint8_t* rgba;
  int status = 1, icon;
  if (argc != 4) {
    fprintf(stderr, "usage: raw_to_png FILE PAGE OUT.png\n");
    return 2;
  }
  file = ImgFileOnDisk(argv[1]);
  if (file == NULL) return 1;
  memset(&info, 0, sizeof info);
  memset(&options, 0, sizeof options);
  memset(&describe, 0, sizeof describe);
  info.StructSize = FILE_INFO_SIZE;
  options.HostFieldSize = (int32_t)sizeof options;
  options.PageNumber = atoi(argv[2]);
  stream = CoreOpenStream(ImgHandle(file), STREAM_READ, 256);
  if (stream == -1) {
    fprintf(stderr, "%s: cannot open the file\n", argv[1]);
    ImgFileRelease(file);
    return 1;
  }
  describe.Stream = stream;
  describe.FileInfo = &info;
  describe.Options = &options;
  describe.PngInfoCallback = bmpkit_png_info_callback;
  result = fltInfo(&describe);
  CoreCloseStream(stream);
  if (result == FLT_SUCCESS && (info.Width <= 0 || info.Height <= 0 || info.Width > 16384 ||
                                info.Height > 16384))
    result = FLT_ERR_FORMAT; /* a size this host will not hold */

  memset(&target, 0, sizeof target);
  if (result == FLT_SUCCESS &&
      CoreCreateBitmap(&target.Image, IMAGE_DESCRIPTOR_SIZE, 1, info.Width, info.Height,
                       info.BitsPerPixel, 0, NULL, info.ViewPerspective, 0, 0) != 1)
    result = FLT_ERR_NO_MEMORY;
  if (result == FLT_SUCCESS) {
    memset(&load, 0, sizeof load);
    load.FileHandle = ImgHandle(file);
    load.Image = &target.Image;
    load.LineCallback = keep_row;
    load.LineCallbackData = (FltHostValue)&target;
    load.ReadBufferSize = 64 * 1024;
    load.FileInfo = &info;
    load.Options = &options;
    load.PngLoadCallback = bmpkit_png_load_callback;
    info.Flags = 0;
    result = fltLoad(&load);
  }
  if (result == FLT_SUCCESS) {
    icon = info.Format == FMT_ICO || info.Format == FMT_CUR || info.Format == FMT_ICO_PNG;
    rgba = (uint8_t*)malloc((size_t)info.Width * (size_t)info.Height * 4);
    if (rgba != NULL) {
      to_rgba(&target.Image, icon, target.Png, rgba);
      status = write_png(argv[3], rgba, info.Width, info.Height);
      free(rgba);
    }
  } else {
    fprintf(stderr, "%s: %s (code %d)\n", argv[1], bmpkit_result_text(result), (int)result);
  }
  if (target.Image.Flags & IMAGE_ALLOCATED) CoreFreeBitmap(&target.Image);
  ImgFileRelease(file);
  return status;
}
