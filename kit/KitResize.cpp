// Resizing RGBA pictures with stb_image_resize, loaded on the first resize.
#include "KitResize.h"

#include <dlfcn.h>

#include <stb_image_resize.h>

#include <string>

#include "KitInternal.h"
#include "bmpkit_resize.h"

namespace bmpkit {

const char* gResizeLibrary = "libstb.so.0";

}  // namespace bmpkit

using namespace bmpkit;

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

extern "C" {

BMPKIT_API int32_t bmpkit_resize_rgba(const uint8_t* rgba, int32_t width, int32_t height, uint8_t* out,
                                      int32_t out_width, int32_t out_height, int32_t out_stride) {
  if (rgba == nullptr || out == nullptr || width < 1 || height < 1 || out_width < 1 || out_height < 1 ||
      (out_stride != 0 && static_cast<int64_t>(out_stride) < static_cast<int64_t>(out_width) * 4))
    return Fail(FLT_ERR_INVALID_PARAMETER, "no picture to resize, or a size or stride that cannot hold one");
  try {
    static const LoadedResize loaded = LoadResize();
    if (loaded.Resize == nullptr) return Fail(BMPKIT_ERR_FAILURE, loaded.Failure);
    // Channel 3 is alpha.
    if (!loaded.Resize(rgba, width, height, 0, out, out_width, out_height, out_stride, 4, 3, 0))
      return Fail(BMPKIT_ERR_FAILURE, "the resize failed");
    return Succeed();
  } catch (const std::bad_alloc&) {
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
}

}  // extern "C"
