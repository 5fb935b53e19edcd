// What the kit knows of PNG's own bytes, in one place: the signature, the
// big-endian numbers of its chunks, the pHYs resolution in pixels per
// metre, and a PNG's chunk structure checked without inflating its image
// data (what a PNG page must pass before its bytes are copied out as a PNG
// file, so a cut or damaged page is refused rather than written).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// The big-endian numbers of its chunks are the module's readers.
#include "common/Layouts.h"

namespace bmpkit {

// The eight bytes every PNG file starts with.
inline constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Whether bytes (size of them) start with kPngSignature.
bool StartsWithPngSignature(const uint8_t* bytes, size_t size);


// pHYs in metres against the dots per inch of a bitmap, both ways rounded
// to nearest. pHYs holds at most 2^31 - 1, and a header's largest
// pixels-per-metre value rounds to a resolution just past it: such a
// resolution is written at the limit instead of failing the whole image.
// dpi > 0.
uint32_t PixelsPerMetreFromDpi(int32_t dpi);
int32_t DpiFromPixelsPerMetre(uint32_t pixelsPerMetre);

// "" when the bytes hold a PNG whose every chunk is whole with a matching
// CRC, led by a valid IHDR, with the palette an indexed picture needs, image
// data in one run, no critical chunk a decoder would not know, and IEND
// (bytes after it are left to the reader, as decoders do), within the
// limits of the kit's PNG decoder (bmpkit_png.h). Otherwise the first
// fault, in words.
std::string PngChunksFault(const uint8_t* data, size_t size);

// The image data's chunks where they lie, up to IEND: each one's data
// (its offset in the file) and length, in order. False when a chunk runs
// past the bytes or there is no image data. In a file that has passed
// PngChunksFault they follow one another.
struct ImageDataChunks {
  std::vector<size_t> Bodies;  // where each chunk's data starts
  std::vector<uint32_t> Lengths;
  size_t Total = 0;
};
bool FindImageData(const uint8_t* data, size_t size, ImageDataChunks* chunks);

// True when the image data of a PNG inflates, with a matching Adler-32, to
// exactly the rows its IHDR calls for (every pass of an interlaced one),
// each led by a known filter type: then any decoder gets its picture, if
// PngChunksFault passed the PNG too (the CRCs are not checked again; any
// bytes are safe to give). False says only that this check cannot vouch for
// it (a broken stream, or one a lenient decoder may still take, such as data
// past the last row): a full decode must decide. Holds the inflated picture,
// as a decode does.
bool PngImageDataInflates(const uint8_t* data, size_t size);

}  // namespace bmpkit
