// The kit's PNG writer, built for speed on large pictures: every PNG the
// kit makes (PNG files, and the PNG pages of icons through the save
// callback) comes from here. Rows are filtered with one fixed filter per
// colour type (no per-row search) and deflated either by libdeflate in one
// piece (small pictures, one core) or in row bands on several cores
// (libdeflate, or a run-length encoder for photographs), the bands joined
// into the PNG's single zlib stream. The rows come from a callback, so the
// writer never holds the filtered picture whole when it works in bands.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "bmpkit.h"

namespace bmpkit {

// How hard the deflate works (BMPKIT_PNG_LEVEL_...).
enum class PngLevel { Fast, Default, Best };

enum PngColorType : uint8_t {
  PNG_COLOR_RGB = 2,
  PNG_COLOR_INDEXED = 3,
  PNG_COLOR_RGBA = 6,
};

// A picture in PNG's own sample layout. FillRow writes row y (top row 0) as
// PNG stores it, RowBytes() bytes: red, green, blue (and alpha) at 8 bits, or
// indices packed high bits first at BitDepth 1, 2, 4 or 8. It is called from
// several threads at once, for distinct rows, and may be called more than
// once for a row.
struct PngPicture {
  uint32_t Width = 0;
  uint32_t Height = 0;
  PngColorType ColorType = PNG_COLOR_RGB;
  uint8_t BitDepth = 8;
  std::vector<uint8_t> Palette;  // indexed only: entries of red, green, blue, alpha
  int32_t XResolution = 0;       // dots per inch, 0 when not known
  int32_t YResolution = 0;
  uint32_t XPixelsPerMetre = 0;  // the resolution exactly; 0: from XResolution
  uint32_t YPixelsPerMetre = 0;
  std::function<void(uint32_t y, uint8_t* row)> FillRow;
  // Set when the picture's rows already lie as PNG rows: the filter reads
  // row y where it is instead of a copy FillRow makes.
  std::function<const uint8_t*(uint32_t y)> RowAt;

  uint64_t RowBytes() const;
};

// How a picture is compressed: chosen by ChoosePngPlan, spelled out so that
// the benchmarks can time it beside alternatives of their own.
// LibdeflateBands deflates each band on its own (no window carried over)
// and splices the bands' streams into one; RunLengthBands does the same
// with matches one byte back only (RunLengthDeflate.h).
enum class PngDeflater { LibdeflateWhole, LibdeflateBands, RunLengthBands };
enum class PngFilter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };
struct PngPlan {
  PngDeflater Deflater = PngDeflater::LibdeflateWhole;
  int Level = 6;           // libdeflate 1..12
  PngFilter Filter = PngFilter::Up;
  unsigned Threads = 1;    // bands only
  // Bands only: each band takes Up, Sub or Filter, whichever a sample of
  // its rows says leaves the smallest residues (Up or Sub unless Filter's
  // are clearly smaller: they undo at a fraction of Paeth's cost); in a band
  // of Up or Sub each row then takes the better of the two.
  bool FilterPerBand = false;
};

// The plan for a picture, from its colour type, its size, the cores, and a
// trial on a sample of its rows (photograph or drawing).
PngPlan ChoosePngPlan(const PngPicture& picture, PngLevel level, unsigned cores);

// Receives the file's bytes in order; false stops the writer (with its
// reason in *error).
using PngSink = std::function<bool(const uint8_t* bytes, size_t size, std::string* error)>;

// One chunk (length, type, data, CRC) to sink; false with the sink's reason.
bool WritePngChunk(const PngSink& sink, const char type[4], const uint8_t* data, size_t size,
                   std::string* error);

// Writes the whole PNG file to sink. False with a reason.
bool WritePng(const PngPicture& picture, const PngPlan& plan, const PngSink& sink,
              std::string* error);

// Row bytes filtered as a band of the PNG's image data: for each row of
// first .. end - 1, its filter type and filtered bytes (RowBytes() + 1 a
// row) into out.
void FilterPngRows(const PngPicture& picture, PngFilter filter, uint32_t first, uint32_t end,
                   uint8_t* out);

// --- the kit's pictures ---------------------------------------------------

// What an image is written as.
struct PngChoice {
  // 0: as the picture needs: RGB when every pixel is opaque, RGBA when one
  // is not, indexed at 8 bits or fewer when the source is indexed (its own
  // palette, at the depth its size needs) or its depth (bits_per_pixel) is
  // 8 or less and its colours fit (tRNS for colours that are not opaque).
  // 32 RGBA, 24 RGB (alpha dropped), 8, 4 or 1 indexed: the picture's own
  // indices when they fit the depth, else its exact colours when they fit,
  // else a quality palette, as the bitmap formats get.
  int32_t Bits = 0;
  PngLevel Level = PngLevel::Default;
  unsigned Threads = 0;  // 0: every usable core
};

// Writes image (the pixels of a BmpkitImage: RGBA, indices with a palette
// and an optional hidden mask, or packed RGB) as a PNG to sink. bitsWritten
// (may be null) receives the bits a pixel the file holds. False with a
// reason; *code (may be null) receives FLT_ERR_BITS_PER_PIXEL,
// FLT_ERR_INVALID_PARAMETER, FLT_ERR_NO_MEMORY, BMPKIT_ERR_FAILURE (no
// palette could be made) or, for a sink that failed, FLT_ERR_WRITE.
bool EncodePngImage(const BmpkitImage& image, const PngChoice& choice, const PngSink& sink,
                    int32_t* bitsWritten, std::string* error, int32_t* code = nullptr);

}  // namespace bmpkit
