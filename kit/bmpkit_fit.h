/* A picture fitted on a page: the size it is scaled to, where it lies, and
 * where a point of it (a cursor's hotspot) lands. One rule for every page a
 * host makes of a picture, so a hotspot follows its picture at every size. */
#ifndef BMPKIT_FIT_H
#define BMPKIT_FIT_H

#include "bmpkit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A picture's place on its page: its scaled size and its top-left corner. */
typedef struct BmpkitPlacement {
  int32_t width;
  int32_t height;
  int32_t left;
  int32_t top;
} BmpkitPlacement;

/* A width x height picture scaled so that its longer side is side (the
 * other side to the nearest pixel, at least 1), centred on a side x side
 * page (left and top rounded down). FLT_SUCCESS; FLT_ERR_INVALID_PARAMETER
 * for a size below 1 or a null placed. */
BMPKIT_API int32_t bmpkit_fit_square(int32_t width, int32_t height, int32_t side, BmpkitPlacement* placed);

/* Point x,y of a width x height picture on the page where its scaled copy
 * lies as placed says: left + x * placed->width / width and
 * top + y * placed->height / height, each rounded down (the same rounding
 * at every size). FLT_SUCCESS; FLT_ERR_INVALID_PARAMETER for a point off
 * the picture, a size below 1 or a null pointer. */
BMPKIT_API int32_t bmpkit_place_point(int32_t x, int32_t y, int32_t width, int32_t height,
                                      const BmpkitPlacement* placed, int32_t* page_x, int32_t* page_y);

#ifdef __cplusplus
}
#endif

#endif
