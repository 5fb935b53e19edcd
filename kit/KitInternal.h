// What the kit's units share: the picture between file and caller, the
// module in use, failure reasons, files handed to imgcore, PNG and palettes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <new>
#include <string>
#include <vector>

#include "bmpkit.h"
#include "imgcore/imgcore.h"

namespace bmpkit {

// The options every description and load of the kit asks the module with:
// every layout, each pixel exactly, and the PNG pages of cursors.
constexpr uint32_t kAskedLayouts = LOAD_EXACT_PIXELS | LOAD_MORE_LAYOUTS | LOAD_CURSOR_PNG_PAGES;

// 8-bit RGBA, top row first.
struct Picture {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Rgba;
  int32_t XResolution = 0;  // dots per inch, 0 when not known
  int32_t YResolution = 0;
  int32_t SourceBits = 0;   // depth in the source file (32 for a PNG with alpha)
};

// The entry points in use (bmpkit_use_module, else the linked module's).
BmpkitModule CurrentModule();

// Records why a call failed and returns code; Succeed clears the reason.
int32_t Fail(int32_t code, const std::string& reason);
int32_t Succeed();
// Fail, and note the failure's kind (BMPKIT_KIND_...), the refused feature in
// words and the system's errno for bmpkit_last_failure.
int32_t FailNoting(int32_t code, const std::string& reason, int32_t kind,
                   const std::string& feature, int32_t systemError = 0);
// The code of the last Fail or Succeed on this thread.
int32_t LastCode();
// The failure note of bmpkit_last_failure (KitFailure.cpp); Fail clears it.
void NoteFailure(int32_t kind, const std::string& feature, int32_t systemError);
void ClearFailureNote();
int32_t NotedKind();
// The module's result as the kit's: FLT_FAILURE (0) becomes BMPKIT_ERR_FAILURE
// so that no failure can be taken for success.
int32_t KitCode(int32_t code);
// Fail with KitCode(code) and the code's words as the reason.
int32_t FailWithCode(int32_t code);
// "words (code N)", as the kit's failure reasons end.
std::string CodeLine(int32_t code);

// A file imgcore opens for the module: a path, or a copy of bytes in memory
// (made once, straight from the caller's bytes). Open* throw std::bad_alloc
// when there is no memory for it.
class KitFile {
 public:
  KitFile() = default;
  ~KitFile() { ImgFileRelease(File); }
  KitFile(const KitFile&) = delete;
  KitFile& operator=(const KitFile&) = delete;
  void OpenDisk(const char* path) { Take(ImgFileOnDisk(path)); }
  void OpenMemory(const void* bytes, size_t size) {
    Take(ImgFileInMemory(static_cast<const uint8_t*>(bytes), size));
  }
  void OpenAbsent() { Take(ImgFileAbsent()); }
  // An opened input: its descriptor, or a copy of its bytes in memory.
  void OpenInput(const BmpkitInput* input);
  FltFileHandle Handle() { return ImgHandle(File); }
  const ImgFile* Opened() const { return File; }
  // The bytes of a file in memory, where they are (null when there are none).
  const uint8_t* Bytes(uint64_t* size) const {
    *size = 0;
    return ImgFileBytes(File, size);
  }

 private:
  void Take(ImgFile* file) {
    if (file == nullptr) throw std::bad_alloc();
    ImgFileRelease(File);
    File = file;
  }
  ImgFile* File = nullptr;
};
// False with a reason (a folder, no source at all).
bool PrepareFile(const BmpkitSource* source, KitFile* file, std::string* error);
// Up to limit bytes of the source; false with a reason (and the system's
// errno in *systemError, when given).
bool ReadSourceBytes(const BmpkitSource* source, size_t limit, std::vector<uint8_t>* bytes,
                     std::string* error, int* systemError = nullptr);
// The failure of a source that cannot be prepared or read: FLT_ERR_OPEN of
// the input/output kind (a bad request when no source was given).
int32_t SourceFailure(const BmpkitSource* source, const std::string& reason, int systemError = 0);
bool IsFolder(const char* path);
// Whether every one of pixels RGBA pixels is opaque (alpha 255).
bool AllOpaque(const uint8_t* rgba, size_t pixels);
// Hands a file made in memory to the caller: *data a block from malloc
// (free it with bmpkit_free) holding its bytes, *size their count. Succeeds,
// or fails for want of memory with nothing handed over.
int32_t HandOverBytes(const std::vector<uint8_t>& bytes, uint8_t** data, size_t* size);
// The source one call reads: a path is opened once as an input for the
// whole call, so its describe, checks and load read one file through one
// descriptor (and a FIFO named by it is read whole, once). Other sources
// pass as they are.
class CallSource {
 public:
  CallSource() = default;
  ~CallSource() { bmpkit_input_close(Input); }
  CallSource(const CallSource&) = delete;
  CallSource& operator=(const CallSource&) = delete;
  // FLT_SUCCESS, or the failure to open the path (its reason and note set).
  int32_t Open(const BmpkitSource* source);
  const BmpkitSource* Get() const { return Used; }

 private:
  BmpkitSource Opened{};
  const BmpkitSource* Used = nullptr;
  BmpkitInput* Input = nullptr;
};

// An opened input's bytes when it was read whole (a pipe): true with them.
bool InputInMemory(const BmpkitInput* input, const uint8_t** bytes, size_t* size);
// The descriptor of an opened regular file (-1 for one in memory).
int InputDescriptor(const BmpkitInput* input);

// A block for a picture's pixels, released with free(). Large ones are
// aligned for huge pages and advised to use them: faulting in a photo's
// worth of 4 KiB pages costs more than decoding it.
uint8_t* AllocatePixelBlock(size_t bytes);

bool IsIconFormat(int32_t format);

// The one converter of each pixel layout. width pixels of blue, green, red
// as opaque RGBA; of blue, green, red, alpha as RGBA (keepAlpha false: opaque).
void Bgr24ToRgba(const uint8_t* row, size_t width, uint8_t* out);
void Bgra32ToRgba(const uint8_t* row, size_t width, bool keepAlpha, uint8_t* out);
// One stored row of a 24- or 32-bit bitmap (blue, green, red[, alpha]; step
// bytes a pixel) as RGBA; a 24-bit row is opaque. Red and blue exchanged
// with alpha kept: RGBA to BGRA is the same swap.
void BgrRowToRgba(const uint8_t* row, size_t width, size_t step, uint8_t* out);
// The rows of a 24- or 32-bit imgcore bitmap as RGBA, in storage order or
// (topFirst) top row first; false for another depth, a negative size or a
// row that cannot be read.
bool BitmapToRgba(ImageDescriptor* image, bool topFirst, std::vector<uint8_t>* rgba);
// width pixels of 3 bytes with the first and third byte of each exchanged:
// a stored 24-bit row into packed RGB, and back. out and row do not overlap.
void SwapRedBlue24(const uint8_t* row, size_t width, uint8_t* out);
// RGBA pixels to packed RGB; in place too (out == rgba).
void RgbaToRgb(const uint8_t* rgba, size_t count, uint8_t* out);
// width palette indices of 1, 2, 4 or 8 bits packed into out, first pixel in
// the highest bits; out starts zeroed (the indices are or-ed in).
void PackIndices(const uint8_t* indices, int32_t width, int32_t bits, uint8_t* out);
#if defined(__x86_64__) || defined(__i386__)
// Whether the processor has SSSE3's byte shuffle (SSE2 is the baseline).
bool HasSsse3();
#endif

// The module's description of page (KitLoad.cpp, as bmpkit_info asks it);
// on failure the reason and failure note are set, as bmpkit_info sets them.
int32_t DescribePageOf(KitFile* file, int32_t page, FileInfoRecord* record);

// What a load found out beside the picture.
struct LoadFacts {
  bool AlphaFromPixels = false;  // the alpha came from the file's own alpha channel
};
// Loads a page as bmpkit_load does (KitLoad.cpp); facts may be null.
int32_t LoadPage(const BmpkitSource* source, int32_t page, uint32_t flags, const BmpkitRaw* raw,
                 BmpkitImage* out, LoadFacts* facts);

// The first bytes of an icon or cursor directory, read through imgcore.
struct IconHeader {
  bool Read = false;     // an icon or cursor directory
  bool Empty = false;    // no file, or an empty one
  uint16_t Type = 0;     // 1 icon, 2 cursor
  uint16_t Count = 0;
};
IconHeader ReadIconHeader(KitFile* file);

// "" when width x height is within bmpkit_max_pixels(), else why not.
std::string PictureLimitRefusal(uint64_t width, uint64_t height);

// PNG decoded through libspng, under the limits of bmpkit_png.h and the picture limit.
void ClearPngError();
// code (may be null) receives BMPKIT_ERR_TOO_LARGE for a picture above the
// limit, FLT_ERR_NO_MEMORY, or BMPKIT_ERR_PNG.
bool DecodePng(const uint8_t* data, size_t size, Picture* out, std::string* error,
               int32_t* code = nullptr);
// DecodePng into a block of the caller's, so the pixels are written once:
// allocate(bytes, context) returns it (null when there is no memory; bytes
// may be the picture's and a byte a row more, where the rows are inflated
// in place), and out->Rgba stays empty. With packedRgb, a PNG without alpha (no alpha
// channel, no tRNS, 8 bits or fewer a sample) is decoded to packed RGB,
// 3 bytes a pixel, and *packedRgb says whether it was. ownedData (data
// itself, the caller's to write) lets image data in several chunks be
// joined inside the file's bytes rather than copied; they may then differ
// after a decode that succeeds.
using PixelAllocator = uint8_t* (*)(size_t bytes, void* context);
bool DecodePngInto(const uint8_t* data, size_t size, PixelAllocator allocate, void* context,
                   Picture* out, std::string* error, int32_t* code = nullptr,
                   bool* packedRgb = nullptr, uint8_t* ownedData = nullptr);

// Palettes for the indexed depths.
struct IndexedPicture {
  int32_t ColorCount = 0;
  std::vector<uint8_t> Palette;  // ColorCount entries of red, green, blue, alpha
  std::vector<uint8_t> Indices;  // one byte per pixel, top row first
};
// Maps RGBA pixels onto at most maxColors colours (2..256): the exact
// colours when they fit, else a quality palette. keepAlpha false treats
// every pixel as opaque. False on failure, with *why set when the cause is
// not a lack of memory (the quantizer library cannot be loaded).
bool MakeIndexedPicture(const uint8_t* rgba, int32_t width, int32_t height, int32_t maxColors,
                        bool keepAlpha, IndexedPicture* out, std::string* why);
// How a palette that does not hold the exact colours is made: dithered or
// not, and at two colours, black and white instead of the two best.
struct PaletteChoice {
  bool NoDither = false;
  bool BlackAndWhite = false;
};
bool MakeIndexedPicture(const uint8_t* rgba, int32_t width, int32_t height, int32_t maxColors,
                        bool keepAlpha, const PaletteChoice& choice, IndexedPicture* out,
                        std::string* why);
// The library the quality palettes are made with, loaded on first use
// (libimagequant.so.0).
extern const char* gImagequantLibrary;
// The exact colours only: false when there are more than maxColors.
bool MakeExactIndexedPicture(const uint8_t* rgba, int32_t width, int32_t height,
                             int32_t maxColors, bool keepAlpha, IndexedPicture* out);

// The format table (KitFormats.cpp): whether format writes bits, and
// whether it writes them compressed.
bool FormatWritesDepth(const BmpkitFormat& format, int32_t bits);
bool FormatCompressesDepth(const BmpkitFormat& format, int32_t bits);

}  // namespace bmpkit
