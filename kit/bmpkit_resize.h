/* Resizing RGBA pictures through the kit: stb_image_resize's default
 * filters (Debian's libstb, loaded on the first resize, so a host that never
 * resizes starts without it), in linear light and weighted by alpha. */
#ifndef BMPKIT_RESIZE_H
#define BMPKIT_RESIZE_H

#include "bmpkit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Scales width x height RGBA pixels (rows packed, top row first) to
 * out_width x out_height into out, whose rows lie out_stride bytes apart
 * (0: out_width * 4); only their pixels are written. FLT_SUCCESS;
 * FLT_ERR_INVALID_PARAMETER for sizes below 1 or a stride too short;
 * BMPKIT_ERR_FAILURE when the library cannot be loaded or the resize fails
 * (bmpkit_last_error() names the library). */
BMPKIT_API int32_t bmpkit_resize_rgba(const uint8_t* rgba, int32_t width, int32_t height, uint8_t* out,
                                      int32_t out_width, int32_t out_height, int32_t out_stride);

#ifdef __cplusplus
}
#endif

#endif
