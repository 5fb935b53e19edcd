// What every kit call shares: the module in use, the failure reason, the
// files handed to imgcore, a look at icon directories, and plain words for
// result and format codes.
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "KitInternal.h"

namespace bmpkit {
namespace {

std::mutex gModuleLock;
BmpkitModule gModule = {fltInfo, fltLoad, fltSave, fltDeletePage};

thread_local std::string tLastError;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

BmpkitModule CurrentModule() {
  std::lock_guard<std::mutex> hold(gModuleLock);
  return gModule;
}

int32_t Fail(int32_t code, const std::string& reason) {
  tLastError = reason;
  return code;
}

int32_t Succeed() {
  tLastError.clear();
  return FLT_SUCCESS;
}

std::string CodeLine(int32_t code) {
  return std::string(bmpkit_result_text(code)) + " (code " + std::to_string(code) + ")";
}

int32_t KitCode(int32_t code) { return code == FLT_FAILURE ? BMPKIT_ERR_FAILURE : code; }

int32_t FailWithCode(int32_t code) { return Fail(KitCode(code), CodeLine(code)); }

bool IsFolder(const char* path) {
  struct stat status;
  return path != nullptr && stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

bool PrepareFile(const BmpkitSource* source, KitFile* file, std::string* error) {
  if (source == nullptr || (source->path == nullptr && source->data == nullptr && source->size > 0)) {
    *error = "no file given";
    return false;
  }
  if (source->path != nullptr) {
    // On Linux imgcore opens a folder and then fails to read it, which would
    // read as a damaged file.
    if (IsFolder(source->path)) {
      *error = "a folder, not a file";
      return false;
    }
    try {
      file->OpenDisk(source->path);
    } catch (const std::bad_alloc&) {
      *error = "out of memory";
      return false;
    }
    return true;
  }
  try {
    file->OpenMemory(source->data, source->size);
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return false;
  }
  return true;
}

bool ReadSourceBytes(const BmpkitSource* source, size_t limit, std::vector<uint8_t>* bytes,
                     std::string* error) {
  bytes->clear();
  if (source->path == nullptr) {
    const uint8_t* data = static_cast<const uint8_t*>(source->data);
    bytes->assign(data, data + std::min(limit, source->size));
    return true;
  }
  FILE* file = std::fopen(source->path, "rb");
  if (!file) {
    *error = std::string("cannot open the file: ") + std::strerror(errno);
    return false;
  }
  uint8_t chunk[65536];
  bool ok = true;
  while (bytes->size() < limit) {
    size_t want = std::min(sizeof chunk, limit - bytes->size());
    size_t got = std::fread(chunk, 1, want, file);
    bytes->insert(bytes->end(), chunk, chunk + got);
    if (got < want) {
      if (std::ferror(file)) {
        *error = std::string("cannot read the file: ") + std::strerror(errno);
        ok = false;
      }
      break;
    }
  }
  std::fclose(file);
  return ok;
}

uint8_t* AllocatePixelBlock(size_t bytes) {
  constexpr size_t kHugePage = size_t(2) << 20;
  if (bytes < 2 * kHugePage) return static_cast<uint8_t*>(malloc(bytes + 1));
  const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* block = nullptr;
  if (posix_memalign(&block, kHugePage, rounded) != 0) return nullptr;
  madvise(block, rounded, MADV_HUGEPAGE);
  return static_cast<uint8_t*>(block);
}

bool IsIconFormat(int32_t format) {
  return format == FMT_ICO || format == FMT_CUR || format == FMT_ICO_PNG;
}

void BgrRowToRgba(const uint8_t* row, size_t width, size_t step, uint8_t* out) {
  for (size_t x = 0; x < width; ++x) {
    const uint8_t* p = row + x * step;
    out[4 * x + 0] = p[2];
    out[4 * x + 1] = p[1];
    out[4 * x + 2] = p[0];
    out[4 * x + 3] = step == 4 ? p[3] : 255;
  }
}

bool BitmapToRgba(ImageDescriptor* image, bool topFirst, std::vector<uint8_t>* rgba) {
  if (image == nullptr || image->Width < 0 || image->Height < 0) return false;
  if (image->BitsPerPixel != 32 && image->BitsPerPixel != 24) return false;
  const size_t width = static_cast<size_t>(image->Width);
  const size_t step = static_cast<size_t>(image->BitsPerPixel / 8);
  rgba->assign(width * static_cast<size_t>(image->Height) * 4, 0);
  const bool flip = topFirst && image->ViewPerspective == VIEW_BOTTOM_LEFT;
  for (int32_t y = 0; y < image->Height; ++y) {
    const uint8_t* row = ImgBitmapRow(image, flip ? image->Height - 1 - y : y);
    if (row == nullptr) return false;
    BgrRowToRgba(row, width, step, rgba->data() + static_cast<size_t>(y) * width * 4);
  }
  return true;
}

#if defined(__x86_64__) || defined(__i386__)
bool HasSsse3() {
  static const bool kHasSsse3 = __builtin_cpu_supports("ssse3");
  return kHasSsse3;
}

namespace {
// Five pixels a step; each 16-byte load and store stays inside the row's
// 3 x width bytes (a store past it would clobber the next row of a
// picture). The sixteenth byte stored is the next step's to overwrite, and
// the last pixels are left to the plain loop: how many pixels it swapped.
__attribute__((target("ssse3"))) size_t SwapRedBlue24Ssse3(const uint8_t* row, size_t width,
                                                          uint8_t* out) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  size_t x = 0;
  for (; 3 * x + 16 <= 3 * width; x += 5) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(in, order));
  }
  return x;
}
}  // namespace
#endif

void SwapRedBlue24(const uint8_t* row, size_t width, uint8_t* out) {
  size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (HasSsse3()) x = SwapRedBlue24Ssse3(row, width, out);
#endif
  for (; x < width; ++x) {
    out[3 * x] = row[3 * x + 2];
    out[3 * x + 1] = row[3 * x + 1];
    out[3 * x + 2] = row[3 * x];
  }
}

void PackIndices(const uint8_t* indices, int32_t width, int32_t bits, uint8_t* out) {
  if (bits == 8) {
    memcpy(out, indices, static_cast<size_t>(width));
    return;
  }
  const int32_t perByte = 8 / bits;
  for (int32_t x = 0; x < width; ++x) {
    const int32_t shift = 8 - bits * (x % perByte + 1);
    out[x / perByte] = static_cast<uint8_t>(out[x / perByte] | (indices[x] << shift));
  }
}

bool StartsWithPngSignature(const uint8_t* bytes, size_t size) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return size >= sizeof kPng && memcmp(bytes, kPng, sizeof kPng) == 0;
}

IconHeader ReadIconHeader(KitFile* file) {
  IconHeader header;
  CoreStream stream = CoreOpenStream(file->Handle(), STREAM_READ, 256);
  if (stream == -1) {
    header.Empty = true;
    return header;
  }
  uint8_t head[6];
  uint32_t got = CoreRead(stream, head, sizeof head);
  CoreCloseStream(stream);
  if (got == 0) {
    header.Empty = true;
  } else if (got == sizeof head && U16(head) == 0 && (U16(head + 2) == 1 || U16(head + 2) == 2)) {
    header.Read = true;
    header.Type = U16(head + 2);
    header.Count = U16(head + 4);
  }
  return header;
}

bool ReadCursorHotspot(KitFile* file, int32_t page, int32_t* x, int32_t* y) {
  if (page < 1) return false;
  CoreStream stream = CoreOpenStream(file->Handle(), STREAM_READ, 256);
  if (stream == -1) return false;
  uint8_t entry[16];
  const int64_t at = 6 + 16 * static_cast<int64_t>(page - 1);
  bool ok = CoreSeek(stream, at, SEEK_FROM_START) == at &&
            CoreRead(stream, entry, sizeof entry) == sizeof entry;
  CoreCloseStream(stream);
  if (!ok) return false;
  *x = U16(entry + 4);
  *y = U16(entry + 6);
  return true;
}

namespace {
std::atomic<uint64_t> gMaxPixels{BMPKIT_DEFAULT_MAX_PIXELS};
}  // namespace

std::string PictureLimitRefusal(uint64_t width, uint64_t height) {
  // Both sides come from 32-bit fields: the product fits 64 bits.
  const uint64_t pixels = width * height;
  const uint64_t limit = gMaxPixels.load();
  if (pixels <= limit) return "";
  return "the picture is too large: " + std::to_string(width) + " x " + std::to_string(height) +
         " = " + std::to_string(pixels) + " pixels, more than the limit of " + std::to_string(limit);
}

}  // namespace bmpkit

using namespace bmpkit;

extern "C" {

BMPKIT_API void bmpkit_use_module(const BmpkitModule* module) {
  std::lock_guard<std::mutex> hold(gModuleLock);
  if (module != nullptr && module->info && module->load && module->save && module->delete_page)
    gModule = *module;
  else
    gModule = BmpkitModule{fltInfo, fltLoad, fltSave, fltDeletePage};
}

BMPKIT_API const char* bmpkit_last_error(void) { return tLastError.c_str(); }

BMPKIT_API void bmpkit_set_max_pixels(uint64_t pixels) {
  gMaxPixels.store(pixels);
}

BMPKIT_API uint64_t bmpkit_max_pixels(void) { return gMaxPixels.load(); }

BMPKIT_API void bmpkit_free(void* data) { free(data); }

BMPKIT_API const char* bmpkit_result_text(int32_t code) {
  switch (code) {
    case BMPKIT_ERR_TOO_LARGE: return "image too large to hold";
    case BMPKIT_ERR_NO_SIZE: return "no usable image size";
    case BMPKIT_ERR_PNG: return "PNG data that does not decode or encode";
    case BMPKIT_ERR_NOT_ICON: return "not an icon or cursor file";
    case BMPKIT_ERR_INDEXED: return "no palette: the page is deeper than 8 bits";
    case BMPKIT_ERR_FAILURE: return fltResultText(FLT_FAILURE);
    default: return fltResultText(code);
  }
}

BMPKIT_API const char* bmpkit_format_name(int32_t format) {
  switch (format) {
    case FMT_BMP: return "BMP";
    case FMT_BMP_RLE: return "BMP-RLE";
    case FMT_OS2: return "OS2";
    case FMT_OS2_2: return "OS2v2";
    case FMT_ICO: return "ICO";
    case FMT_CUR: return "CUR";
    case FMT_ICO_PNG: return "ICO-PNG";
    case FMT_PNG: return "PNG";
    case FMT_DIB: return "DIB";
    default: return "unknown";
  }
}

}  // extern "C"
