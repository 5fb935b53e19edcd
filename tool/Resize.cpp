/*
 * Scales RGBA pixels through a function looked up at run time, so the program needs no link to the
 * library. The first resize loads it and keeps the outcome, a function pointer or a failure text,
 * in a static that later calls share. A failed load is therefore reported again by later calls,
 * not retried.
 */
#include "Resize.h"

#include <dlfcn.h>

#include <stb_image_resize.h>

const char* gResizeLibrary = "libstb.so.0";

namespace {

using ResizeFn = decltype(&stbir_resize_uint8_srgb);

struct LoadedResize {
  ResizeFn Resize = nullptr;
  std::string Failure;
};

LoadedResize LoadResize() {
  LoadedResize loaded;
  // Kept loaded for the life of the process.
  void* library = dlopen(gResizeLibrary, RTLD_NOW | RTLD_LOCAL);
  // Read at once, because a later dl call can replace or clear the message.
  const char* reason = library == nullptr ? dlerror() : nullptr;
  if (library != nullptr) loaded.Resize = reinterpret_cast<ResizeFn>(dlsym(library, "stbir_resize_uint8_srgb"));
  if (loaded.Resize == nullptr) {
    loaded.Failure = library == nullptr ? std::string("cannot load ") + gResizeLibrary +
                                              (reason != nullptr ? std::string(": ") + reason : std::string())
                                        : std::string(gResizeLibrary) + " has no stbir_resize_uint8_srgb";
    if (library != nullptr) dlclose(library);
  }
  return loaded;
}

}  // namespace

bool ResizeRgba(const uint8_t* rgba, int32_t width, int32_t height, uint8_t* out, int32_t outWidth,
                int32_t outHeight, std::string* why, int32_t outStride) {
  // gResizeLibrary is read during this one initialisation, so another name has to be set before
  // the first resize.
  static const LoadedResize loaded = LoadResize();
  if (loaded.Resize == nullptr) {
    *why = loaded.Failure;
    return false;
  }
  // Channel 3 is alpha.
  if (!loaded.Resize(rgba, width, height, 0, out, outWidth, outHeight, outStride, 4, 3, 0)) {
    *why = "the resize failed";
    return false;
  }
  return true;
}
