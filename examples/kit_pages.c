/* kit_pages FILE delete N | replace N IMAGE | add IMAGE: edits the pages of
 * an icon or cursor file in place, through the kit.
 *
 *   cc kit_pages.c $(pkg-config --cflags --libs bmpkit) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <bmpfilter/kit/bmpkit.h>

static int usage(void) {
  fprintf(stderr, "usage: kit_pages FILE delete N | replace N IMAGE | add IMAGE\n");
  return 2;
}

int main(int argc, char** argv) {
  BmpkitImage image;
  int32_t result;
  const char* picture;
  if (argc == 4 && strcmp(argv[2], "delete") == 0) {
    result = bmpkit_delete_page(argv[1], atoi(argv[3]));
  } else if ((argc == 5 && strcmp(argv[2], "replace") == 0) ||
             (argc == 4 && strcmp(argv[2], "add") == 0)) {
    picture = argv[argc - 1];
    if (bmpkit_load_file(picture, 1, &image) != FLT_SUCCESS) {
      fprintf(stderr, "%s: %s\n", picture, bmpkit_last_error());
      return 1;
    }
    /* Depth 0: the picture's own where the file holds it, else 24. */
    result = argc == 5 ? bmpkit_replace_page(argv[1], atoi(argv[3]), &image, 0, 0)
                       : bmpkit_add_page(argv[1], &image, -1, 0, 0);
    bmpkit_image_free(&image);
  } else {
    return usage();
  }
  if (result != FLT_SUCCESS) {
    fprintf(stderr, "%s: %s (%s, code %d)\n", argv[1], bmpkit_last_error(),
            bmpkit_result_text(result), (int)result);
    return 1;
  }
  return 0;
}
