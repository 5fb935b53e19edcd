/* Resizing RGBA pictures through the kit: a separable Catmull-Rom cubic
 * (widened by the reduction when shrinking, so every source pixel counts),
 * on alpha-premultiplied values, so a transparent pixel's colour never
 * bleeds into its neighbours. */
#ifndef BMPKIT_RESIZE_H
#define BMPKIT_RESIZE_H

#include "bmpkit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Scales width x height RGBA pixels (rows packed, top row first) to
 * out_width x out_height into out, whose rows lie out_stride bytes apart
 * (0: out_width * 4); only their pixels are written. The same size copies
 * the pixels. FLT_SUCCESS; FLT_ERR_INVALID_PARAMETER for a null picture,
 * sizes below 1 or a stride too short; FLT_ERR_NO_MEMORY. */
BMPKIT_API int32_t bmpkit_resize_rgba(const uint8_t* rgba, int32_t width, int32_t height, uint8_t* out,
                                      int32_t out_width, int32_t out_height, int32_t out_stride);

#ifdef __cplusplus
}
#endif

#endif
