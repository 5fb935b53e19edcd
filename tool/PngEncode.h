// PNG output of bmptool: its own writer, built for speed on large pictures.
// Rows are filtered with one fixed filter per colour type (no per-row search)
// and deflated either by libdeflate in one piece (small pictures, one core)
// or in row bands on every core (libdeflate, or a run-length encoder for
// photographs), the bands joined into the PNG's single zlib stream. The rows come from a callback, so the writer never
// holds the filtered picture whole when it works in bands.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "HostImage.h"
#include "ThreadBudget.h"

// How hard the deflate works: --level fast|default|best.
enum class PngLevel { Fast, Default, Best };

// Parses "fast", "default" or "best"; false for anything else.
bool ParsePngLevel(const std::string& text, PngLevel* level);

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
  std::function<void(uint32_t y, uint8_t* row)> FillRow;

  uint64_t RowBytes() const;
};

// How a picture is compressed: chosen by ChoosePngPlan, spelled out so that
// the benchmarks can time the alternatives the choice was made from.
// LibdeflateBands deflates each band on its own (no window carried over)
// and splices the bands' streams into one; RunLengthBands does the same
// with matches one byte back only (tool/RunLengthDeflate).
enum class PngDeflater { LibdeflateWhole, ZlibBands, LibdeflateBands, RunLengthBands };
enum class PngFilter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };
// zlib's match strategy. Rle looks only one pixel back: on photographs it
// compresses as well as a full search or better, at the speed of Huffman
// coding alone, and on drawings far worse. SmallerOfRleAndDefault deflates
// every band both ways and keeps the smaller.
enum class PngStrategy { Default, Filtered, HuffmanOnly, Rle, SmallerOfRleAndDefault };
struct PngPlan {
  PngDeflater Deflater = PngDeflater::ZlibBands;
  int Level = 6;           // libdeflate 1..12, zlib 1..9
  PngFilter Filter = PngFilter::Up;
  unsigned Threads = 1;    // bands only
  PngStrategy Strategy = PngStrategy::Default;  // zlib only
  uint64_t BandBytes = 0;  // filtered bytes a band takes; 0: the writer's choice
};

// The plan for a picture, from its colour type, its size, the cores, and a
// trial on a sample of its rows (photograph or drawing).
PngPlan ChoosePngPlan(const PngPicture& picture, PngLevel level, unsigned cores);

// Receives the file's bytes in order; false stops the writer (with its
// reason in *error).
using PngSink = std::function<bool(const uint8_t* bytes, size_t size, std::string* error)>;

// Writes the whole PNG file to sink. False with a reason.
bool WritePng(const PngPicture& picture, const PngPlan& plan, const PngSink& sink,
              std::string* error);

// --- pictures as bmptool holds them -----------------------------------------

// PNG at the colour type the picture needs: RGB when every pixel is opaque,
// RGBA when one is not, indexed at 8 bits or fewer when the source was indexed
// and its colours fit (with tRNS for palette colours that are not opaque).
// bitsWritten (may be null) receives the bits a pixel the file holds.
bool EncodePngAuto(const HostImage& image, PngLevel level, std::vector<uint8_t>* out,
                   std::string* error, int32_t* bitsWritten = nullptr);

// RGBA, 8 bits a channel.
bool EncodePngRgba(const HostImage& image, std::vector<uint8_t>* out, std::string* error);

// PNG at a chosen depth: 32 RGBA, 24 RGB (alpha dropped), 8, 4 or 1 indexed
// (and tRNS for colours that are not opaque), with the exact colours when
// they fit and otherwise a quality palette, as the bitmap formats get.
bool EncodePng(const HostImage& image, int32_t bitsPerPixel, std::vector<uint8_t>* out,
               std::string* error, PngLevel level = PngLevel::Default);

// The PNG of the picture written straight to a file (replacing what it
// held): bitsPerPixel 0 chooses as EncodePngAuto does, else as EncodePng.
// threads bounds the writer's threads (0: every usable core). False with a
// reason; what a failed write leaves is the caller's to remove.
bool WritePngFile(const std::string& path, const HostImage& image, int32_t bitsPerPixel,
                  PngLevel level, int32_t* bitsWritten, std::string* error, unsigned threads = 0);

// Writes bytes to a file (replacing what it held); false with a reason. What
// a failed write leaves is the caller's to remove (see OutputFile).
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string* error);
