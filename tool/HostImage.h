// The picture as bmptool holds it between reading and writing files.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// 8-bit RGBA, top row first; or, for a picture kept indexed, a palette
// index a pixel and the palette, and no RGBA.
struct HostImage {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Rgba;     // Width * Height * 4, unless Indexed()
  std::vector<uint8_t> Indices;  // Width * Height, top row first, when Indexed()
  std::vector<uint8_t> Palette;  // when Indexed(): entries of red, green, blue, 255
  bool Indexed() const { return !Indices.empty(); }
  int32_t XResolution = 0;    // dots per inch, 0 when not known
  int32_t YResolution = 0;
  int32_t SourceBits = 0;     // depth of the source file (32 for a PNG with alpha)
};

// An indexed picture as RGBA (indices beyond the palette black); an RGBA
// picture as it is.
void ExpandToRgba(HostImage* image);
// The largest index an indexed picture uses (0 for an RGBA one).
uint32_t LargestIndex(const HostImage& image);

// Headerless input, described on the command line (--raw ...).
struct RawDescription {
  bool Enabled = false;
  int32_t Width = 0, Height = 0, BitsPerPixel = 0;
  int32_t Format = 0;          // FMT_RAW .. FMT_RAW_BITFIELDS
  bool UseOffset = false;
  int32_t Offset = 0;
  bool MasksGiven = false;
  uint32_t Masks[3] = {0, 0, 0};
  std::string PaletteFile;     // 4-byte blue, green, red, reserved entries
  bool TopDown = false;
};
