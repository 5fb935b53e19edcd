// The arithmetic of the formats: depths, row lengths, RLE bounds, which
// compressions decode, colour table sizes and resolution units. Every size
// here is 64-bit, so that no width or depth a file states can wrap it.
#pragma once

#include <stdint.h>

// The bit counts whose pixel rows the filter reads from a file with
// headers: 2 and the rest are not.
bool IsHandledBitCount(int32_t bitsPerPixel);
// The depths whose rows have a layout the row pipeline can deliver: the
// handled ones and 2 (headerless data the host describes).
bool HasRowLayout(int32_t bitsPerPixel);

// Bytes of one stored row of width pixels at the depth, padded to 32 bits;
// 0 for a negative width or depth. Image and AND-mask rows alike.
uint64_t RowBytes(int64_t width, int32_t bitsPerPixel);
// Bytes of a stored row that hold its pixels, without the padding after them.
uint64_t RowPixelBytes(int64_t width, int32_t bitsPerPixel);
// Bytes of a stored picture of height rows: every row padded but the last,
// which a file may end without its padding.
uint64_t PictureBytes(int64_t width, int32_t bitsPerPixel, uint64_t height);
// Bytes of one AND-mask row: a 1-bit row padded to 32 bits.
inline uint64_t MaskRowBytes(int64_t width) { return RowBytes(width, 1); }

// Bytes of one row of 8- or 4-bit pixels that the RLE encoders take in
// (unpadded: the last byte of an odd 4-bit row holds one pixel).
uint64_t RleSourceRowBytes(int64_t width, int32_t bitsPerPixel);
// The most an encoded row of byteCount source bytes can take: 2 bytes for
// each, plus the end of line. The end of bitmap follows the last row.
inline uint64_t WorstRleRowBytes(uint64_t byteCount) { return 2 * byteCount + 2; }

// The compression the row pipeline decodes: any non-zero value selects RLE8
// at 8 bits and RLE4 at 4 bits. Above 3, nothing can decode the rows.
uint32_t EffectiveCompression(uint32_t compression, int32_t bitsPerPixel);
// Whether a file's compression decodes at its depth: not JPEG, PNG or alpha
// bitfields, nor masks on a 1-bit image (in an OS/2 header, Huffman data).
bool IsDecodableCompression(uint32_t compression, int32_t bitsPerPixel);

// Colour table entries of a depth: 2, 16 or 256; none above 8 bits.
uint32_t PaletteEntryCount(int32_t bitsPerPixel);
// The colour-count byte of an icon entry: 2^depth when below 256, else 0.
uint8_t IconColorCount(int32_t bitsPerPixel);

// Dots per inch from pixels per metre, rounded to nearest: 39 gives 1.
int32_t DpiFromPixelsPerMetre(int32_t pixelsPerMetre);
// Pixels per metre from dots per inch, halves upward: 1 gives 39.
uint32_t PixelsPerMetreFromDpi(int32_t dpi);
// A save's header field from the image's resolution: dots per inch
// converted, or pixels per metre as given (the bits read unsigned).
uint32_t PixelsPerMetreForSave(int32_t resolution, bool perMetre);
