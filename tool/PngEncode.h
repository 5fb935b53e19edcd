// PNG output of bmptool (libspng).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "HostImage.h"

// RGBA, 8 bits a channel; pHYs from the resolutions when they are known.
bool EncodePngRgba(const HostImage& image, std::vector<uint8_t>* out, std::string* error);

// PNG at a chosen depth: 32 RGBA, 24 RGB (alpha dropped), 8, 4 or 1 indexed
// (and tRNS for colours that are not opaque), with the exact colours when
// they fit and otherwise a quality palette, as the bitmap formats get.
bool EncodePng(const HostImage& image, int32_t bitsPerPixel, std::vector<uint8_t>* out,
               std::string* error);

// Writes bytes to a file (replacing what it held); false with a reason. What
// a failed write leaves is the caller's to remove (see OutputFile).
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string* error);
