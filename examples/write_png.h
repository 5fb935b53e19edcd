/* Writes RGBA pixels (top row first) to a PNG file with libspng: what the
 * examples that convert pages to PNG share. */
#ifndef EXAMPLES_WRITE_PNG_H
#define EXAMPLES_WRITE_PNG_H

#include <spng.h>
#include <stdio.h>

static int write_png(const char* path, const unsigned char* rgba, int width, int height) {
  FILE* out = fopen(path, "wb");
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  struct spng_ihdr ihdr = {0};
  int rc = -1;
  if (out != NULL && ctx != NULL) {
    ihdr.width = (uint32_t)width;
    ihdr.height = (uint32_t)height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_png_file(ctx, out);
    spng_set_ihdr(ctx, &ihdr);
    rc = spng_encode_image(ctx, rgba, (size_t)width * (size_t)height * 4, SPNG_FMT_PNG,
                           SPNG_ENCODE_FINALIZE);
  }
  if (ctx != NULL) spng_ctx_free(ctx);
  if (out != NULL && fclose(out) != 0) rc = -1;
  if (rc != 0) fprintf(stderr, "%s: cannot write the PNG file\n", path);
  return rc == 0 ? 0 : 1;
}

#endif
