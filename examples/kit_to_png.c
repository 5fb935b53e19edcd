/* kit_to_png FILE PAGE OUT.png: one page as a PNG file, through the kit.
 *
 *   cc kit_to_png.c $(pkg-config --cflags --libs bmpkit spng) */
#include <stdio.h>
#include <stdlib.h>

#include <bmpfilter/kit/bmpkit.h>

#include "write_png.h"

int main(int argc, char** argv) {
  BmpkitImage image;
  int status;
  if (argc != 4) {
    fprintf(stderr, "usage: kit_to_png FILE PAGE OUT.png\n");
    return 2;
  }
  /* One call: the page as RGBA, top row first, whatever the file holds. */
  if (bmpkit_load_file(argv[1], atoi(argv[2]), &image) != FLT_SUCCESS) {
    fprintf(stderr, "%s: %s\n", argv[1], bmpkit_last_error());
    return 1;
  }
  status = write_png(argv[3], image.pixels, image.width, image.height);
  bmpkit_image_free(&image);
  return status;
}
