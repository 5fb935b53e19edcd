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
#include "common/Layouts.h"

namespace bmpkit {
namespace {

// Guards gModule. bmpkit_use_module replaces all four function pointers and CurrentModule copies
// them under this lock, so a caller never gets a mix of two modules.
std::mutex gModuleLock;
BmpkitModule gModule = {fltInfo, fltLoad, fltSave, fltDeletePage};

// Kept per thread, so a failure on one thread cannot replace the reason another is about to read.
// Fail and Succeed are the two writers, and both set text and code together.
thread_local std::string tLastError;
thread_local int32_t tLastCode = FLT_SUCCESS;

}  // namespace

// Hands out a copy, so a caller keeps one consistent set of functions even when another thread
// switches the module in the middle of its work.
BmpkitModule CurrentModule() {
  std::lock_guard<std::mutex> hold(gModuleLock);
  return gModule;
}

// Returns the code it was given so that callers can write "return Fail(...)". Clearing the note
// keeps the kind and feature of an earlier failure from being paired with this reason.
int32_t Fail(int32_t code, const std::string& reason) {
  tLastError = reason;
  tLastCode = code;
  ClearFailureNote();
  return code;
}

int32_t FailNoting(int32_t code, const std::string& reason, int32_t kind,
                   const std::string& feature, int32_t systemError) {
  // Fail has to come first: it clears the failure note, and would wipe the one set on the next
  // line.
  Fail(code, reason);
  NoteFailure(kind, feature, systemError);
  return code;
}

int32_t Succeed() {
  tLastError.clear();
  tLastCode = FLT_SUCCESS;
  ClearFailureNote();
  return FLT_SUCCESS;
}

int32_t LastCode() { return tLastCode; }

std::string CodeLine(int32_t code) {
  return std::string(bmpkit_result_text(code)) + " (code " + std::to_string(code) + ")";
}

// The module's general failure gets a kit code of its own; every other code passes unchanged.
// bmpkit_result_text turns it back to find the text.
int32_t KitCode(int32_t code) { return code == FLT_FAILURE ? BMPKIT_ERR_FAILURE : code; }

// The text is built from the code as it came in, while the caller gets the KitCode value, so for
// FLT_FAILURE the number in the text is not the one returned.
int32_t FailWithCode(int32_t code) { return Fail(KitCode(code), CodeLine(code)); }

// Whole pixels ANDed together a block at a time (a loop the compiler
// vectorises): the alpha byte of the result is 255 only if every pixel's is.
bool AllOpaque(const uint8_t* rgba, size_t pixels) {
  // The block size sets how soon a transparent pixel ends the scan: one at pixel 5000 is noticed
  // at the end of the second block. No pixels at all count as opaque.
  constexpr size_t kBlock = 4096;
  for (size_t start = 0; start < pixels; start += kBlock) {
    const size_t end = std::min(pixels, start + kBlock);
    uint32_t all = 0xFFFFFFFFu;
    for (size_t i = start; i < end; ++i) {
      uint32_t pixel;
      // Copied rather than read through a cast pointer, as rgba may have any alignment. Copying
      // the result back to bytes below keeps alpha at index 3 on either byte order.
      memcpy(&pixel, rgba + 4 * i, 4);
      all &= pixel;
    }
    uint8_t bytes[4];
    memcpy(bytes, &all, 4);
    if (bytes[3] != 255) return false;
  }
  return true;
}

// The block comes from malloc and belongs to the caller, who releases it with bmpkit_free. When
// memory runs out, *data and *size are left untouched.
int32_t HandOverBytes(const std::vector<uint8_t>& bytes, uint8_t** data, size_t* size) {
  // One byte more, so an empty file is a block too.
  uint8_t* block = static_cast<uint8_t*>(malloc(bytes.size() + 1));
  if (block == nullptr) return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  if (!bytes.empty()) memcpy(block, bytes.data(), bytes.size());
  *data = block;
  *size = bytes.size();
  return Succeed();
}

// stat follows links, so a link to a folder counts as one. A missing or unreadable path gives
// false, which leaves the real error to whoever opens it.
bool IsFolder(const char* path) {
  struct stat status;
  return path != nullptr && stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

void KitFile::OpenInput(const BmpkitInput* input) {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  if (InputInMemory(input, &bytes, &size))
    OpenMemory(bytes, size);
  else
    Take(ImgFileOnDescriptor(InputDescriptor(input)));
}

bool PrepareFile(const BmpkitSource* source, KitFile* file, std::string* error) {
  // A null data pointer is refused only with a size above 0. With size 0 it is an empty file in
  // memory and goes on to OpenMemory.
  if (source == nullptr || (source->input == nullptr && source->path == nullptr &&
                            source->data == nullptr && source->size > 0)) {
    *error = "no file given";
    return false;
  }
  // When several are set, input wins over path and path over data; ReadSourceBytes keeps the same
  // order.
  if (source->input != nullptr) {
    try {
      file->OpenInput(source->input);
    } catch (const std::bad_alloc&) {
      *error = "out of memory";
      return false;
    }
    return true;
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

int32_t SourceFailure(const BmpkitSource* source, const std::string& reason, int systemError) {
  // The opposite of PrepareFile's first test: it separates a call that named no file, a bad
  // request, from a file that could not be used, an I/O failure.
  const bool given = source != nullptr && (source->input != nullptr || source->path != nullptr ||
                                           source->data != nullptr || source->size == 0);
  // PrepareFile turns a folder away before any system call has failed, so there is no errno to
  // pass on and the matching one is filled in here.
  if (systemError == 0 && source != nullptr && source->path != nullptr && IsFolder(source->path))
    systemError = EISDIR;
  return FailNoting(FLT_ERR_OPEN, reason, given ? BMPKIT_KIND_IO : BMPKIT_KIND_BAD_REQUEST, "",
                    systemError);
}

// Reads from the start of the source and stops at limit; a shorter file is no error. source must
// not be null. An I/O failure gives both the errno value and its text.
bool ReadSourceBytes(const BmpkitSource* source, size_t limit, std::vector<uint8_t>* bytes,
                     std::string* error, int* systemError) {
  int ignored = 0;
  // Lets the code below store the error number without testing the pointer each time.
  if (systemError == nullptr) systemError = &ignored;
  *systemError = 0;
  bytes->clear();
  if (source->input != nullptr) {
    const uint64_t size = bmpkit_input_size(source->input);
    // The smaller value is taken in 64 bits, before the cast: where size_t has 32 bits, a 5 GiB
    // input with a limit of 64 still gives 64.
    bytes->resize(static_cast<size_t>(std::min<uint64_t>(limit, size)));
    const int64_t got = bmpkit_input_read(source->input, 0, bytes->data(), bytes->size());
    if (got < 0) {
      *systemError = errno;
      *error = std::string("cannot read the file: ") + std::strerror(errno);
      bytes->clear();
      return false;
    }
    // The read may return less than the size reported; this drops the zero bytes that resize left
    // at the end.
    bytes->resize(static_cast<size_t>(got));
    return true;
  }
  if (source->path == nullptr) {
    const uint8_t* data = static_cast<const uint8_t*>(source->data);
    bytes->assign(data, data + std::min(limit, source->size));
    return true;
  }
  FILE* file = std::fopen(source->path, "rb");
  if (!file) {
    *systemError = errno;
    *error = std::string("cannot open the file: ") + std::strerror(errno);
    return false;
  }
  uint8_t chunk[65536];
  bool ok = true;
  while (bytes->size() < limit) {
    // Never asks for more than the limit leaves: with a limit of 100000 the first read wants 65536
    // bytes and the second 34464.
    size_t want = std::min(sizeof chunk, limit - bytes->size());
    size_t got = std::fread(chunk, 1, want, file);
    bytes->insert(bytes->end(), chunk, chunk + got);
    // A short read is either the end of the file or an error, and only ferror tells which. After
    // an error the bytes read so far stay in *bytes.
    if (got < want) {
      if (std::ferror(file)) {
        *systemError = errno;
        *error = std::string("cannot read the file: ") + std::strerror(errno);
        ok = false;
      }
      break;
    }
  }
  std::fclose(file);
  return ok;
}

// Returns a block to be released with free, whichever branch made it, or null when memory runs
// out. The contents are not initialised.
uint8_t* AllocatePixelBlock(size_t bytes) {
  constexpr size_t kHugePage = size_t(2) << 20;
  // Below 4 MiB plain malloc will do. The extra byte makes a request for 0 bytes a real block, so
  // null can only mean failure.
  if (bytes < 2 * kHugePage) return static_cast<uint8_t*>(malloc(bytes + 1));
  // Rounded up to whole 2 MiB pages, so that the advice below covers no memory outside the block:
  // 5 MiB becomes 6 MiB.
  const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* block = nullptr;
  if (posix_memalign(&block, kHugePage, rounded) != 0) return nullptr;
  // Only advice to the kernel: if it is refused the block works with ordinary pages, so the result
  // is not checked.
  madvise(block, rounded, MADV_HUGEPAGE);
  return static_cast<uint8_t*>(block);
}

bool IsIconFormat(int32_t format) {
  return format == FMT_ICO || format == FMT_CUR || format == FMT_ICO_PNG;
}

#if defined(__x86_64__) || defined(__i386__)
bool HasSsse3() {
  // The processor is asked once, at the first call; later calls read the stored answer.
  static const bool kHasSsse3 = __builtin_cpu_supports("ssse3");
  return kHasSsse3;
}

#endif

namespace {

// Four bytes from the lowest as a value, and back: the 24- and 32-bit
// conversions build their pixels in a register.
inline uint32_t LoadLittleEndian(const uint8_t* in) {
  uint32_t v;
  memcpy(&v, in, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void StoreLittleEndian(uint8_t* out, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  memcpy(out, &v, 4);
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels a step with SSSE3's byte shuffle: how many pixels of the row
// it converted (each 16-byte load stays inside the row's 3 x width bytes).
__attribute__((target("ssse3"))) size_t Bgr24ToRgbaSsse3(const uint8_t* row, size_t width,
                                                        uint8_t* out) {
  // Each group of four picks source bytes 2, 1, 0 of a pixel, and -1 makes the shuffle write a
  // zero, which the OR with opaque turns into alpha 255.
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  size_t x = 0;
  // A step loads 16 bytes but uses 12. A row of 6 pixels has 18 bytes and allows one step,
  // returning 4; a row of 5 has 15 and allows none.
  for (; 3 * x + 16 <= 3 * width; x += 4) {
    __m128i bgr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3 * x));
    __m128i rgba = _mm_or_si128(_mm_shuffle_epi8(bgr, order), opaque);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), rgba);
  }
  return x;
}
#endif

}  // namespace

// out takes 4 x width bytes and must not overlap row, because the output runs ahead of the input
// it is made from.
void Bgr24ToRgba(const uint8_t* row, size_t width, uint8_t* out) {
  size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (HasSsse3()) x = Bgr24ToRgbaSsse3(row, width, out);
#endif
  row += 3 * x;
  out += 4 * x;
  // Four bytes at a time: blue, green, red and the next pixel's blue become
  // red, green, blue, 255. The last pixel is read on its own, so no read
  // passes the row.
  for (; x + 1 < width; ++x, row += 3, out += 4) {
    uint32_t v = LoadLittleEndian(row);
    // Bytes 10 20 30 40 (hex) load as 0x40302010 and become 0xFF102030, stored as 30 20 10 FF. The
    // 40 belongs to the next pixel and is masked away.
    v = ((v >> 16) & 0xFFu) | (v & 0xFF00u) | ((v & 0xFFu) << 16) | 0xFF000000u;
    StoreLittleEndian(out, v);
  }
  if (x < width) {
    out[0] = row[2];
    out[1] = row[1];
    out[2] = row[0];
    out[3] = 255;
  }
}

// Each pixel is loaded whole before it is stored, so out may be the same buffer as row.
void Bgra32ToRgba(const uint8_t* row, size_t width, bool keepAlpha, uint8_t* out) {
  // ORed into each pixel: 0 leaves the alpha as it is, 0xFF000000 forces it to 255, with no branch
  // inside the loop.
  const uint32_t opaque = keepAlpha ? 0u : 0xFF000000u;
  for (size_t x = 0; x < width; ++x, row += 4, out += 4) {
    uint32_t v = LoadLittleEndian(row);
    v = ((v >> 16) & 0xFFu) | (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | opaque;
    StoreLittleEndian(out, v);
  }
}

void BgrRowToRgba(const uint8_t* row, size_t width, size_t step, uint8_t* out) {
  // step is the number of bytes per pixel. Anything but 4 is taken as 3, so callers have to rule
  // out other depths first, as BitmapToRgba does.
  if (step == 4)
    Bgra32ToRgba(row, width, true, out);
  else
    Bgr24ToRgba(row, width, out);
}

// Fills rgba with Height rows of Width x 4 bytes and no padding. False for a null image, a
// negative side or a depth other than 24 or 32.
bool BitmapToRgba(ImageDescriptor* image, bool topFirst, std::vector<uint8_t>* rgba) {
  if (image == nullptr || image->Width < 0 || image->Height < 0) return false;
  if (image->BitsPerPixel != 32 && image->BitsPerPixel != 24) return false;
  const size_t width = static_cast<size_t>(image->Width);
  const size_t step = static_cast<size_t>(image->BitsPerPixel / 8);
  rgba->assign(width * static_cast<size_t>(image->Height) * 4, 0);
  // Rows are turned over only if the caller wants the top one first and the image is stored bottom
  // up: with Height 3, output row 0 then comes from row 2.
  const bool flip = topFirst && image->ViewPerspective == VIEW_BOTTOM_LEFT;
  for (int32_t y = 0; y < image->Height; ++y) {
    const uint8_t* row = ImgBitmapRow(image, flip ? image->Height - 1 - y : y);
    // Rows converted before this one stay in rgba, so its contents mean nothing after false.
    if (row == nullptr) return false;
    BgrRowToRgba(row, width, step, rgba->data() + static_cast<size_t>(y) * width * 4);
  }
  return true;
}

#if defined(__x86_64__) || defined(__i386__)
namespace {
// Five pixels a step; each 16-byte load and store stays inside the row's
// 3 x width bytes (a store past it would clobber the next row of a
// picture). The sixteenth byte stored is the next step's to overwrite, and
// the last pixels are left to the plain loop: how many pixels it swapped.
__attribute__((target("ssse3"))) size_t SwapRedBlue24Ssse3(const uint8_t* row, size_t width,
                                                          uint8_t* out) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  size_t x = 0;
  // A row of 6 pixels allows one step and leaves 1 pixel; a row of 5, with 15 bytes, is left
  // wholly to the plain loop.
  for (; 3 * x + 16 <= 3 * width; x += 5) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(in, order));
  }
  return x;
}
}  // namespace
#endif

// row and out must be separate buffers: the plain loop writes out[3 * x] before it reads row[3 *
// x], so in place the bytes 1 2 3 would end as 3 2 3.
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

// RGBA pixels to packed RGB; in place too (out == rgba), as each pixel's
// bytes are read before any store reaches them.
void RgbaToRgb(const uint8_t* rgba, size_t count, uint8_t* out) {
  // Must run upwards for the in-place case: pixel 2 is written to bytes 6 to 8 while the next
  // pixel to read starts at byte 12.
  for (size_t i = 0; i < count; ++i) {
    const uint8_t r = rgba[4 * i], g = rgba[4 * i + 1], b = rgba[4 * i + 2];
    out[3 * i] = r;
    out[3 * i + 1] = g;
    out[3 * i + 2] = b;
  }
}

// Packs the leftmost pixel into the highest bits. Below 8 bits the values are ORed in, so out must
// start zeroed, bits must divide 8 and each index must fit in bits, or it spills into its
// neighbour.
void PackIndices(const uint8_t* indices, int32_t width, int32_t bits, uint8_t* out) {
  if (bits == 8) {
    memcpy(out, indices, static_cast<size_t>(width));
    return;
  }
  const int32_t perByte = 8 / bits;
  for (int32_t x = 0; x < width; ++x) {
    // With 4 bits the shifts are 4 and 0, so indices 3 and 10 become 0x3A. With 1 bit, pixel 9
    // goes to byte 1 with shift 6.
    const int32_t shift = 8 - bits * (x % perByte + 1);
    out[x / perByte] = static_cast<uint8_t>(out[x / perByte] | (indices[x] << shift));
  }
}

// Three outcomes: Empty when the stream does not open or gives no bytes, Read with Type and Count
// for an icon directory, and neither flag for a short or foreign file.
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
  } else if (got == sizeof head && IsIconDirectoryHeader(head)) {
    header.Read = true;
    header.Type = IconDirType(head);
    header.Count = IconDirCount(head);
  }
  return header;
}

namespace {
// Atomic, so a host may change the limit while other threads are checking pictures against it.
std::atomic<uint64_t> gMaxPixels{BMPKIT_DEFAULT_MAX_PIXELS};
}  // namespace

std::string PictureLimitRefusal(uint64_t width, uint64_t height) {
  // Both sides come from 32-bit fields: the product fits 64 bits.
  const uint64_t pixels = width * height;
  // Loaded once, so the comparison and the message use the same limit even if it changes in
  // between. A picture of exactly the limit passes.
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
  // A table with any of the four functions missing counts as none: the built-in module comes back
  // whole, never mixed with the host's.
  if (module != nullptr && module->info && module->load && module->save && module->delete_page)
    gModule = *module;
  else
    gModule = BmpkitModule{fltInfo, fltLoad, fltSave, fltDeletePage};
}

// The pointer leads into this thread's own string and holds until the thread's next recorded
// failure or success; a host that needs the text longer must copy it.
BMPKIT_API const char* bmpkit_last_error(void) { return tLastError.c_str(); }

// No value means "unlimited": 0 refuses every picture that has pixels, and the largest 64-bit
// value lets all through.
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
    // Undoes KitCode, so the general failure reads the same under either code.
    case BMPKIT_ERR_FAILURE: return fltResultText(FLT_FAILURE);
    default: return fltResultText(code);
  }
}

}  // extern "C"

extern "C" {

BMPKIT_API void bmpkit_bgr_to_rgba(const uint8_t* bgr, size_t width, uint8_t* rgba) {
  Bgr24ToRgba(bgr, width, rgba);
}

BMPKIT_API void bmpkit_bgra_to_rgba(const uint8_t* bgra, size_t width, uint8_t* rgba) {
  Bgra32ToRgba(bgra, width, true, rgba);
}

// Red and blue exchanged, alpha kept: the same swap as from BGRA.
BMPKIT_API void bmpkit_rgba_to_bgra(const uint8_t* rgba, size_t width, uint8_t* bgra) {
  Bgra32ToRgba(rgba, width, true, bgra);
}

BMPKIT_API void bmpkit_rgba_to_rgb(const uint8_t* rgba, size_t width, uint8_t* rgb) {
  RgbaToRgb(rgba, width, rgb);
}

// Exchanging the outer two bytes is its own inverse, so the BGR to RGB routine serves here too.
// The two buffers must not overlap.
BMPKIT_API void bmpkit_rgb_to_bgr(const uint8_t* rgb, size_t width, uint8_t* bgr) {
  SwapRedBlue24(rgb, width, bgr);
}

BMPKIT_API const char* bmpkit_picture_limit_refusal(uint64_t width, uint64_t height) {
  // Keeps the text alive for a C caller until this thread asks again. Within the limit the result
  // is an empty string, not null.
  static thread_local std::string refusal;
  refusal = PictureLimitRefusal(width, height);
  return refusal.c_str();
}

}  // extern "C"
