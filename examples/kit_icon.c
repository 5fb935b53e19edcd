/* kit_icon OUT.ico IMAGE...: an icon (a cursor when OUT ends in .cur) with
 * one page per image (PNG files or anything the module reads), through the
 * kit. Pages wider or higher than 255 pixels are stored as PNG, the others
 * as classic 8-bit pages whose AND mask comes from the alpha.
 *
 *   cc kit_icon.c $(pkg-config --cflags --libs bmpkit) */
#include <stdio.h>

#include <bmpfilter/kit/bmpkit.h>

int main(int argc, char** argv) {
  int i;
  if (argc < 3) {
    fprintf(stderr, "usage: kit_icon OUT.ico IMAGE...\n");
    return 2;
  }
  remove(argv[1]);
  for (i = 2; i < argc; ++i) {
    BmpkitImage image;
    int32_t result;
    int large;
    if (bmpkit_load_file(argv[i], 1, &image) != FLT_SUCCESS) {
      fprintf(stderr, "%s: %s\n", argv[i], bmpkit_last_error());
      return 1;
    }
    large = image.width > 255 || image.height > 255;
    /* -1: after the last page; a file that does not exist yet becomes a new one. */
    result = bmpkit_add_page(argv[1], &image, -1, large, large ? 32 : 8);
    bmpkit_image_free(&image);
    if (result != FLT_SUCCESS) {
      fprintf(stderr, "%s: %s\n", argv[1], bmpkit_last_error());
      return 1;
    }
  }
  return 0;
}
