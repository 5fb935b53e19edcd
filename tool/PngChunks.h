// A PNG's chunk structure, checked without inflating its image data: what
// bmptool asks of an icon's PNG page before it copies the bytes out as a
// PNG file, so a cut or damaged page is refused rather than written.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// "" when the bytes hold a PNG whose every chunk is whole with a matching
// CRC, led by a valid IHDR, with the palette an indexed picture needs, image
// data in one run, no critical chunk a decoder would not know, and IEND
// (bytes after it are left to the reader, as decoders do), within the
// limits of the kit's PNG decoder (bmpkit_png.h). Otherwise the first
// fault, in words.
std::string PngChunksFault(const uint8_t* data, size_t size);
