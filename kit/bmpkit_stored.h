/* bmpkit: fields of a bitmap's info header as it stores them, for hosts that
 * show them as stored (the Python package's Pillow plugin gives Pillow's
 * info["compression"] and its float info["dpi"] from them). Included by
 * bmpkit.h. */
#ifndef BMPKIT_STORED_H
#define BMPKIT_STORED_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BmpkitStoredHeader {
  uint32_t header_size;        /* the info header's size field */
  uint32_t compression;        /* as stored: 0 none, 1 RLE8, 2 RLE4, 3 bitfields, 4 JPEG or
                                  (OS/2 2.x) RLE24, 5 PNG, 6 alpha bitfields; 0 in a 12-byte
                                  header, which holds none */
  int32_t has_resolution;      /* 1: the header holds the two fields below (not 12 bytes) */
  int32_t x_pixels_per_metre;  /* as stored, 0 where the header holds none */
  int32_t y_pixels_per_metre;
  uint32_t colors_used;        /* as stored: 0 when not given */
} BmpkitStoredHeader;

/* The first bitmap's info header of a bitmap file ("BM"), a bitmap array
 * ("BA": its first bitmap) or a packed DIB (the header at the start).
 * FLT_ERR_FORMAT for other files (icons, cursors, PNG) and headers the
 * module does not parse, FLT_ERR_READ when the file ends inside the header. */
BMPKIT_API int32_t bmpkit_stored_header(const BmpkitSource* source, BmpkitStoredHeader* header);

#ifdef __cplusplus
}
#endif

#endif
