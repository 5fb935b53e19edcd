// The common PNG photograph decoded without libspng's row-by-row zlib: its
// image data inflated by libdeflate in one piece straight into the caller's
// block, each row unfiltered there and moved to its place.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace bmpkit {

// Decodes a non-interlaced PNG of 8-bit samples whose rows are the
// caller's pixels as they stand (RGB into packed RGB, RGBA into RGBA;
// bytesPerPixel 3 or 4, the caller has checked the IHDR says so) into
// block, which holds height x (width x bytesPerPixel + 1) bytes: the
// picture ends in its first height x width x bytesPerPixel bytes, top row
// first. Only a stream that inflates, with a matching Adler-32, to exactly
// the rows the header calls for, each led by a known filter type, is
// decoded; the chunks must have passed PngChunksFault. False says only
// that this path did not decode it (the block then holds anything): a
// full decoder must decide. Image data in several chunks is copied into
// one run, unless ownedData (data itself, the caller's to write) is given:
// then it is joined inside the file's bytes, and they are as they were
// again whenever false is returned.
bool InflatePngRowsInPlace(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                           uint32_t bytesPerPixel, uint8_t* block, uint8_t* ownedData = nullptr);

}  // namespace bmpkit
