// Exact palettes and libimagequant palettes for the indexed depths.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "KitInternal.h"

#include <libimagequant.h>

#include <algorithm>
#include <unordered_map>

namespace bmpkit {

// Turns RGBA pixels into one palette index per pixel and an RGBA palette of at most maxColors
// entries. The picture's own colours are tried first, and libimagequant is called only when there
// are too many of them and the caller accepts an approximation. Both ways fill the same
// IndexedPicture, which saving uses directly and the exported function copies into a C image. The
// table of library calls is the one thing the calls share, and it is loaded once.
const char* gImagequantLibrary = "libimagequant.so.0";

namespace {

// libimagequant's calls, loaded with the first palette that has to be
// quantized: a program that never quantizes starts without the library and
// the OpenMP runtime it brings.
struct ImagequantCalls {
  decltype(&liq_attr_create) AttrCreate = nullptr;
  decltype(&liq_attr_destroy) AttrDestroy = nullptr;
  decltype(&liq_set_max_colors) SetMaxColors = nullptr;
  decltype(&liq_image_create_rgba) ImageCreateRgba = nullptr;
  decltype(&liq_image_destroy) ImageDestroy = nullptr;
  decltype(&liq_image_quantize) ImageQuantize = nullptr;
  decltype(&liq_set_dithering_level) SetDitheringLevel = nullptr;
  decltype(&liq_write_remapped_image) WriteRemappedImage = nullptr;
  decltype(&liq_get_palette) GetPalette = nullptr;
  decltype(&liq_result_destroy) ResultDestroy = nullptr;
  // The OpenMP runtime's, where the library was built with it (libgomp):
  // the team size of the calling thread's parallel regions.
  void (*SetNumThreads)(int) = nullptr;
  int (*GetMaxThreads)() = nullptr;
};

struct LoadedImagequant {
  ImagequantCalls Calls;
  std::string Failure;  // "" when every call was found
};

// Only the first missing name is recorded, as later misses find failure already filled.
template <typename Fn>
void Find(void* library, const char* name, Fn* call, std::string* failure) {
  *call = reinterpret_cast<Fn>(dlsym(library, name));
  if (*call == nullptr && failure->empty())
    *failure = std::string(gImagequantLibrary) + " has no " + name;
}

// libgomp's idle team threads spin between parallel regions by default,
// and libimagequant runs many short ones: a palette then costs many times
// its CPU time, taken from the other jobs of the machine. The wait policy
// is read from the environment once, when the runtime is loaded, which is
// here unless the process has it already; a policy the user set is kept.
void* OpenWithPassiveWait() {
  void* runtime = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
  const bool setPolicy =
      runtime == nullptr && getenv("OMP_WAIT_POLICY") == nullptr && getenv("GOMP_SPINCOUNT") == nullptr;
  if (runtime != nullptr) dlclose(runtime);
  if (setPolicy) setenv("OMP_WAIT_POLICY", "passive", 0);
  void* library = dlopen(gImagequantLibrary, RTLD_NOW | RTLD_LOCAL);
  // Only for the runtime: the programs this one starts keep the environment it was given.
  if (setPolicy) unsetenv("OMP_WAIT_POLICY");
  return library;
}

LoadedImagequant LoadImagequant() {
  LoadedImagequant loaded;
  // Kept loaded for the life of the process: the calls may run at any time.
  void* library = OpenWithPassiveWait();
  if (library == nullptr) {
    const char* reason = dlerror();
    loaded.Failure = std::string("cannot load ") + gImagequantLibrary +
                     (reason != nullptr ? std::string(": ") + reason : std::string());
    return loaded;
  }
  ImagequantCalls& c = loaded.Calls;
  std::string& f = loaded.Failure;
  Find(library, "liq_attr_create", &c.AttrCreate, &f);
  Find(library, "liq_attr_destroy", &c.AttrDestroy, &f);
  Find(library, "liq_set_max_colors", &c.SetMaxColors, &f);
  Find(library, "liq_image_create_rgba", &c.ImageCreateRgba, &f);
  Find(library, "liq_image_destroy", &c.ImageDestroy, &f);
  Find(library, "liq_image_quantize", &c.ImageQuantize, &f);
  Find(library, "liq_set_dithering_level", &c.SetDitheringLevel, &f);
  Find(library, "liq_write_remapped_image", &c.WriteRemappedImage, &f);
  Find(library, "liq_get_palette", &c.GetPalette, &f);
  Find(library, "liq_result_destroy", &c.ResultDestroy, &f);
  if (!f.empty()) {
    dlclose(library);
    loaded.Calls = ImagequantCalls();
    return loaded;
  }
  // Found through the library's own dependencies; absent without OpenMP.
  c.SetNumThreads = reinterpret_cast<void (*)(int)>(dlsym(library, "omp_set_num_threads"));
  c.GetMaxThreads = reinterpret_cast<int (*)()>(dlsym(library, "omp_get_max_threads"));
  if (c.SetNumThreads == nullptr || c.GetMaxThreads == nullptr) c.SetNumThreads = nullptr;
  return loaded;
}

// The calling thread's OpenMP team held to its share of the cores
// (bmpkit_set_threads) while the library works, and given back after: the
// setting is the thread's own, and the host may run OpenMP code of its own.
class TeamSize {
 public:
  explicit TeamSize(const ImagequantCalls* liq) : liq_(liq) {
    if (liq_->SetNumThreads == nullptr) return;
    before_ = liq_->GetMaxThreads();
    const uint32_t share = bmpkit_threads();
    // A smaller team the user asked for (OMP_NUM_THREADS) still holds.
    changed_ = before_ > 0 && share < static_cast<uint32_t>(before_);
    if (changed_) liq_->SetNumThreads(static_cast<int>(share));
  }
  ~TeamSize() {
    if (changed_) liq_->SetNumThreads(before_);
  }
  TeamSize(const TeamSize&) = delete;
  TeamSize& operator=(const TeamSize&) = delete;

 private:
  const ImagequantCalls* liq_;
  int before_ = 0;
  bool changed_ = false;
};

// The calls, loaded once for every thread; nullptr with the reason in *why.
const ImagequantCalls* Imagequant(std::string* why) {
  // The static is initialised by one thread while others wait. A failed load is remembered too:
  // later calls report the same reason without trying again, and changing gImagequantLibrary by
  // then has no effect.
  static const LoadedImagequant loaded = LoadImagequant();
  if (!loaded.Failure.empty()) {
    *why = loaded.Failure;
    return nullptr;
  }
  return &loaded.Calls;
}

// Red lands in the highest byte, so sorting packed values sorts by red, green, blue, then alpha.
// The bytes 255, 128, 0, 64 give 0xFF800040 with keepAlpha and 0xFF8000FF without it, so pixels
// that differ only in alpha then count as one colour.
uint32_t PackColor(const uint8_t* p, bool keepAlpha) {
  uint32_t alpha = keepAlpha ? p[3] : 255u;
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | alpha;
}

// The picture's own colours, in ascending order so the file is the same on
// every run; false when there are more than maxColors.
bool MakeExactPalette(const uint8_t* rgba, size_t pixels, int32_t maxColors, bool keepAlpha,
                      IndexedPicture* out) {
  std::vector<uint32_t> colors;
  std::unordered_map<uint32_t, uint8_t> seen;
  // Neighbours mostly share a colour: skip the map lookup for repeats.
  bool havePrevious = false;
  uint32_t previous = 0;
  for (size_t i = 0; i < pixels; ++i) {
    uint32_t c = PackColor(rgba + 4 * i, keepAlpha);
    if (havePrevious && c == previous) continue;
    havePrevious = true;
    previous = c;
    if (seen.count(c) != 0) continue;
    // Tested before adding: with maxColors 2 the third distinct colour ends the scan. Nothing has
    // been written to out yet, so the caller can go on to quantize into it.
    if (static_cast<int32_t>(colors.size()) >= maxColors) return false;
    seen.emplace(c, 0);
    colors.push_back(c);
  }
  std::sort(colors.begin(), colors.end());
  // The zeros stored in the first pass give way to sorted positions, turning the set into a
  // colour-to-index map. At most 256 colours get here, so a position fits a byte.
  for (size_t i = 0; i < colors.size(); ++i) seen[colors[i]] = static_cast<uint8_t>(i);
  out->ColorCount = static_cast<int32_t>(colors.size());
  out->Palette.resize(4 * colors.size());
  for (size_t i = 0; i < colors.size(); ++i) {
    // Undoes PackColor: shifts of 24, 16, 8 and 0 bring back red, green, blue and alpha.
    for (int k = 0; k < 4; ++k) out->Palette[4 * i + k] = static_cast<uint8_t>(colors[i] >> (24 - 8 * k));
  }
  out->Indices.resize(pixels);
  uint8_t previousIndex = 0;
  // previous still holds the last colour of the first pass, which has no matching previousIndex,
  // so the first pixel must go through the map.
  havePrevious = false;
  for (size_t i = 0; i < pixels; ++i) {
    uint32_t c = PackColor(rgba + 4 * i, keepAlpha);
    if (!havePrevious || c != previous) {
      previousIndex = seen[c];
      previous = c;
      havePrevious = true;
    }
    out->Indices[i] = previousIndex;
  }
  return true;
}

// Black and white by each pixel's luma, its rounding error spread to the
// pixels not yet taken (Floyd-Steinberg) unless the choice says not to.
void MakeBlackAndWhite(const uint8_t* rgba, int32_t width, int32_t height, bool dither,
                       IndexedPicture* out) {
  const size_t w = static_cast<size_t>(width);
  const size_t pixels = w * static_cast<size_t>(height);
  out->ColorCount = 2;
  out->Palette = {0, 0, 0, 255, 255, 255, 255, 255};
  out->Indices.resize(pixels);
  // Errors of this row and the next, one slot of margin each side.
  std::vector<float> here(w + 2, 0.0f), next(w + 2, 0.0f);
  for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
    for (size_t x = 0; x < w; ++x) {
      const uint8_t* p = rgba + 4 * (y * w + x);
      const float luma = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2] + (dither ? here[x + 1] : 0.0f);
      const bool white = luma >= 127.5f;
      out->Indices[y * w + x] = white ? 1 : 0;
      if (!dither) continue;
      const float error = luma - (white ? 255.0f : 0.0f);
      here[x + 2] += error * 7.0f / 16;
      next[x] += error * 3.0f / 16;
      next[x + 1] += error * 5.0f / 16;
      next[x + 2] += error * 1.0f / 16;
    }
    here.swap(next);
    std::fill(next.begin(), next.end(), 0.0f);
  }
}

bool MakeQuantizedPalette(const uint8_t* rgba, int32_t width, int32_t height, int32_t maxColors,
                          bool keepAlpha, bool dither, IndexedPicture* out, std::string* why) {
  const ImagequantCalls* liq = Imagequant(why);
  if (liq == nullptr) return false;
  size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint8_t> opaque;
  const uint8_t* input = rgba;
  if (!keepAlpha) {
    opaque.assign(rgba, rgba + 4 * pixels);
    for (size_t i = 0; i < pixels; ++i) opaque[4 * i + 3] = 255;
    input = opaque.data();
  }
  const TeamSize team(liq);
  liq_attr* attr = liq->AttrCreate();
  if (attr == nullptr) return false;
  bool ok = false;
  liq_image* image = nullptr;
  liq_result* result = nullptr;
  if (liq->SetMaxColors(attr, maxColors) == LIQ_OK) {
    image = liq->ImageCreateRgba(attr, input, width, height, 0);
  }
  if (image != nullptr && liq->ImageQuantize(image, attr, &result) == LIQ_OK) {
    liq->SetDitheringLevel(result, dither ? 1.0f : 0.0f);
    out->Indices.resize(pixels);
    if (liq->WriteRemappedImage(result, image, out->Indices.data(), pixels) == LIQ_OK) {
      const liq_palette* palette = liq->GetPalette(result);
      out->ColorCount = static_cast<int32_t>(palette->count);
      out->Palette.resize(4 * palette->count);
      for (unsigned i = 0; i < palette->count; ++i) {
        out->Palette[4 * i + 0] = palette->entries[i].r;
        out->Palette[4 * i + 1] = palette->entries[i].g;
        out->Palette[4 * i + 2] = palette->entries[i].b;
        out->Palette[4 * i + 3] = keepAlpha ? palette->entries[i].a : 255;
      }
      ok = true;
    }
  }
  if (result != nullptr) liq->ResultDestroy(result);
  if (image != nullptr) liq->ImageDestroy(image);
  liq->AttrDestroy(attr);
  return ok;
}

}  // namespace

bool MakeIndexedPicture(const uint8_t* rgba, int32_t width, int32_t height, int32_t maxColors,
                        bool keepAlpha, const PaletteChoice& choice, IndexedPicture* out,
                        std::string* why) {
  if (width < 0 || height < 0 || maxColors < 2 || maxColors > 256) return false;
  *out = IndexedPicture();
  size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (MakeExactPalette(rgba, pixels, maxColors, keepAlpha, out)) return true;
  *out = IndexedPicture();
  // Two entries hold black and white, or a picture's transparency.
  if (choice.BlackAndWhite && maxColors == 2 && (!keepAlpha || AllOpaque(rgba, pixels))) {
    MakeBlackAndWhite(rgba, width, height, !choice.NoDither, out);
    return true;
  }
  return MakeQuantizedPalette(rgba, width, height, maxColors, keepAlpha, !choice.NoDither, out, why);
}

bool MakeIndexedPicture(const uint8_t* rgba, int32_t width, int32_t height, int32_t maxColors,
                        bool keepAlpha, IndexedPicture* out, std::string* why) {
  return MakeIndexedPicture(rgba, width, height, maxColors, keepAlpha, PaletteChoice(), out, why);
}

// Never loads libimagequant. When there are too many colours, *out is left as an empty picture.
bool MakeExactIndexedPicture(const uint8_t* rgba, int32_t width, int32_t height, int32_t maxColors,
                           bool keepAlpha, IndexedPicture* out) {
  if (width < 0 || height < 0 || maxColors < 2 || maxColors > 256) return false;
  *out = IndexedPicture();
  size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  return MakeExactPalette(rgba, pixels, maxColors, keepAlpha, out);
}

}  // namespace bmpkit

extern "C" BMPKIT_API int32_t bmpkit_quantize(const BmpkitImage* rgba, int32_t max_colors,
                                              uint32_t flags, BmpkitImage* indexed) {
  using namespace bmpkit;
  if (indexed == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "no image to fill");
  memset(indexed, 0, sizeof *indexed);
  if (rgba == nullptr || rgba->indexed || rgba->pixels == nullptr || rgba->width <= 0 ||
      rgba->height <= 0 || max_colors < 2 || max_colors > 256)
    return Fail(FLT_ERR_INVALID_PARAMETER, "an RGBA picture and 2 to 256 colours are needed");
  const bool keepAlpha = (flags & BMPKIT_QUANTIZE_KEEP_ALPHA) != 0;
  PaletteChoice choice;
  choice.NoDither = (flags & BMPKIT_QUANTIZE_NO_DITHER) != 0;
  IndexedPicture picture;
  try {
    std::string why;
    bool made = (flags & BMPKIT_QUANTIZE_EXACT_ONLY) != 0
                    ? MakeExactIndexedPicture(rgba->pixels, rgba->width, rgba->height, max_colors,
                                              keepAlpha, &picture)
                    : MakeIndexedPicture(rgba->pixels, rgba->width, rgba->height, max_colors,
                                         keepAlpha, choice, &picture, &why);
    if (!made)
      return (flags & BMPKIT_QUANTIZE_EXACT_ONLY) != 0
                 ? Fail(BMPKIT_ERR_INDEXED, "the picture has more than " +
                                                std::to_string(max_colors) + " colours")
                 : Fail(why.empty() ? int32_t{FLT_ERR_NO_MEMORY} : int32_t{BMPKIT_ERR_FAILURE},
                        "the palette cannot be made" + (why.empty() ? std::string() : ": " + why));
  } catch (const std::bad_alloc&) {
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
  indexed->pixels = static_cast<uint8_t*>(malloc(picture.Indices.size() + 1));
  if (indexed->pixels == nullptr) return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  memcpy(indexed->pixels, picture.Indices.data(), picture.Indices.size());
  indexed->width = rgba->width;
  indexed->height = rgba->height;
  indexed->indexed = 1;
  indexed->palette_count = picture.ColorCount;
  memcpy(indexed->palette, picture.Palette.data(), picture.Palette.size());
  indexed->bits_per_pixel = 8;
  indexed->x_resolution = rgba->x_resolution;
  indexed->y_resolution = rgba->y_resolution;
  indexed->x_pixels_per_metre = rgba->x_pixels_per_metre;
  indexed->y_pixels_per_metre = rgba->y_pixels_per_metre;
  return Succeed();
}
