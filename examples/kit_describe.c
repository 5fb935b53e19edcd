/* kit_describe FILE: every page of a bitmap, icon or cursor file, through the kit.
 *
 *   cc kit_describe.c $(pkg-config --cflags --libs bmpkit) */
#include <stdio.h>

#include <bmpfilter/kit/bmpkit.h>

int main(int argc, char** argv) {
  BmpkitInfo info;
  int32_t page, pages = 1;
  if (argc != 2) {
    fprintf(stderr, "usage: kit_describe FILE\n");
    return 2;
  }
  for (page = 1; page <= pages; ++page) {
    if (bmpkit_info_file(argv[1], page, &info) != FLT_SUCCESS) {
      fprintf(stderr, "%s: %s\n", argv[1], bmpkit_last_error());
      return 1;
    }
    pages = info.pages;
    printf("page %d/%d: %s %d x %d, %d bits%s%s, %s", (int)info.page, (int)info.pages,
           bmpkit_format_name(info.format), (int)info.width, (int)info.height,
           (int)info.bits_per_pixel, info.compression[0] ? ", " : "", info.compression,
           info.top_down ? "top-down" : "bottom-up");
    if (info.hotspot_x >= 0) printf(", hotspot %d,%d", (int)info.hotspot_x, (int)info.hotspot_y);
    printf("\n");
  }
  return 0;
}
