/* raw_icon OUT.ico PNG...: an icon with one page per PNG file through the
 * raw entry point fltSave, the way a host without the kit does it:
 *   1. the host decodes each PNG itself (libspng here) and holds it as an
 *      imgcore bitmap of 32-bit blue, green, red, alpha rows, top row first;
 *   2. the first image makes a new one-page file (SaveOptions.PageNumber 1,
 *      no page flag), every later one is inserted after the last page
 *      (SAVE_INSERT_PAGE, PageNumber -1) into the file as it stands;
 *   3. pages wider or higher than 255 pixels are stored as PNG
 *      (FMT_ICO_PNG): the kit's ready bmpkit_png_save_callback encodes them;
 *   4. the others are classic 32-bit pages (FMT_ICO with SAVE_KEEP_ALPHA,
 *      the AND mask made from the alpha): the module asks for their rows,
 *      bottom row first, through the three conversion callbacks.
 *
 *   cc raw_icon.c $(pkg-config --cflags --libs bmpkit spng) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <spng.h>

#include <bmpfilter/filter/bmpfilter.h>
#include <bmpfilter/imgcore/imgcore.h>
#include <bmpfilter/kit/bmpkit_png.h>

/* The picture this host hands out for a classic page: already in file form
 * (32 bits), so the converted descriptor is the source itself. */
typedef struct Rows {
  uint8_t* Buffer;
} Rows;

static int32_t FLT_CALL convert(ImageDescriptor* source, ImageDescriptor** converted, int32_t bits,
                                uint32_t* flags, uint8_t** rowBuffer, int32_t one,
                                FltHostValue param1, FltHostValue param2, uint8_t** palette) {
  Rows* rows = (Rows*)param2;
  (void)flags;
  (void)one;
  (void)param1;
  if (bits != 32) return FLT_ERR_BITS_PER_PIXEL;
  rows->Buffer = (uint8_t*)malloc((size_t)source->BytesPerLine);
  if (rows->Buffer == NULL) return FLT_ERR_NO_MEMORY;
  *converted = source;
  *rowBuffer = rows->Buffer;
  *palette = NULL; /* no palette above 8 bits */
  return FLT_SUCCESS;
}

static int32_t FLT_CALL get_row(ImageDescriptor* source, ImageDescriptor* converted,
                                uint8_t* rowBuffer, int32_t row, int32_t count, uint32_t flags,
                                FltHostValue param1, FltHostValue param2, uint8_t* palette) {
  const uint8_t* from = ImgBitmapRow(source, row);
  (void)converted;
  (void)count;
  (void)flags;
  (void)param1;
  (void)param2;
  (void)palette;
  if (from == NULL) return FLT_ERR_INVALID_PARAMETER;
  memcpy(rowBuffer, from, (size_t)source->BytesPerLine);
  return 1;
}

static int32_t FLT_CALL release(ImageDescriptor* source, ImageDescriptor** converted,
                                uint32_t* flags, uint8_t** rowBuffer, uint8_t** palette) {
  (void)source;
  (void)converted;
  (void)flags;
  (void)palette;
  free(*rowBuffer); /* called also when convert failed: rowBuffer is then null */
  *rowBuffer = NULL;
  return FLT_SUCCESS;
}

/* The PNG file as a 32-bit imgcore bitmap, top row first; 0 on failure. */
static int read_png(const char* path, ImageDescriptor* image) {
  FILE* in = fopen(path, "rb");
  spng_ctx* ctx = spng_ctx_new(0);
  struct spng_ihdr ihdr;
  uint8_t* rgba = NULL;
  size_t bytes = 0;
  int ok = 0;
  int32_t x, y;
  if (in != NULL && ctx != NULL) {
    spng_set_png_file(ctx, in);
    /* A hostile PNG must not make this host hold more than it will show. */
    spng_set_image_limits(ctx, 16384, 16384);
    spng_set_chunk_limits(ctx, 64u << 20, 64u << 20);
    ok = spng_get_ihdr(ctx, &ihdr) == 0 &&
         spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &bytes) == 0 &&
         (rgba = (uint8_t*)malloc(bytes)) != NULL &&
         spng_decode_image(ctx, rgba, bytes, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0 &&
         CoreCreateBitmap(image, IMAGE_DESCRIPTOR_SIZE, 1, (int32_t)ihdr.width,
                          (int32_t)ihdr.height, 32, 0, NULL, VIEW_TOP_LEFT, 0, 0) == 1;
  }
  for (y = 0; ok && y < image->Height; ++y) {
    uint8_t* row = ImgBitmapRow(image, y);
    const uint8_t* p = rgba + (size_t)y * ihdr.width * 4;
    for (x = 0; x < image->Width; ++x, p += 4) {
      row[4 * x + 0] = p[2];
      row[4 * x + 1] = p[1];
      row[4 * x + 2] = p[0];
      row[4 * x + 3] = p[3];
    }
  }
  free(rgba);
  if (ctx != NULL) spng_ctx_free(ctx);
  if (in != NULL) fclose(in);
  return ok;
}

int main(int argc, char** argv) {
  int i;
  if (argc < 3) {
    fprintf(stderr, "usage: raw_icon OUT.ico PNG...\n");
    return 2;
  }
  for (i = 2; i < argc; ++i) {
    ImageDescriptor image;
    SaveOptions options;
    SaveRequest request;
    Rows rows = {NULL};
    ImgFile* file;
    int32_t result;
    int large;
    memset(&image, 0, sizeof image);
    if (!read_png(argv[i], &image)) {
      fprintf(stderr, "%s: not a PNG file this host reads\n", argv[i]);
      if (image.Flags & IMAGE_ALLOCATED) CoreFreeBitmap(&image);
      return 1;
    }
    large = image.Width > 255 || image.Height > 255;
    memset(&options, 0, sizeof options);
    options.HostFieldSize = (int32_t)sizeof options;
    options.Flags = SAVE_KEEP_ALPHA | (i > 2 ? SAVE_INSERT_PAGE : 0);
    options.PageNumber = i > 2 ? -1 : 1;
    memset(&request, 0, sizeof request);
    request.Image = &image;
    request.BitsPerPixel = 32;
    request.Format = large ? FMT_ICO_PNG : FMT_ICO;
    request.HostParam2 = (FltHostValue)&rows;
    request.Options = &options;
    request.ConvertCallback = convert;
    request.GetRowsCallback = get_row;
    request.ReleaseCallback = release;
    request.PngSaveCallback = bmpkit_png_save_callback;
    file = ImgFileOnDisk(argv[1]);
    if (file == NULL) {
      CoreFreeBitmap(&image);
      return 1;
    }
    request.FileHandle = ImgHandle(file);
    result = fltSave(&request);
    ImgFileRelease(file);
    CoreFreeBitmap(&image);
    if (result != FLT_SUCCESS) {
      fprintf(stderr, "%s: cannot save %s (code %d)\n", argv[1], argv[i], (int)result);
      return 1;
    }
  }
  return 0;
}
