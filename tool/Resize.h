// Resizing RGBA pictures with stb_image_resize (Debian's libstb), loaded on
// the first resize: the commands that never resize start without it.
#pragma once

#include <stdint.h>

#include <string>

// The library the resize is loaded from (libstb.so.0); tests name another.
extern const char* gResizeLibrary;

// Scales width x height RGBA pixels to outWidth x outHeight with stb's
// default filters, in linear light and weighted by alpha; out's rows lie
// outStride bytes apart (0: outWidth * 4), and only their pixels are
// written. False with the reason (the library cannot be loaded, or the
// resize failed).
bool ResizeRgba(const uint8_t* rgba, int32_t width, int32_t height, uint8_t* out, int32_t outWidth,
                int32_t outHeight, std::string* why, int32_t outStride = 0);
