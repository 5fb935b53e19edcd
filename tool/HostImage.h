// The picture as bmptool holds it between reading and writing files.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <string>
#include <vector>

#include "kit/bmpkit.h"

// The bytes of a picture, in a block from malloc: a loaded picture keeps
// the block the kit loaded it into, rather than a copy of a full-size block.
class PixelBytes {
 public:
  PixelBytes() = default;
  PixelBytes(const PixelBytes& other) { assign(other.data(), other.data() + other.size()); }
  PixelBytes& operator=(const PixelBytes& other) {
    if (this != &other) assign(other.data(), other.data() + other.size());
    return *this;
  }
  PixelBytes(PixelBytes&& other) noexcept { swap(other); }
  PixelBytes& operator=(PixelBytes&& other) noexcept {
    swap(other);
    return *this;
  }
  ~PixelBytes() { std::free(data_); }

  // Takes block (from malloc, or NULL) of size bytes.
  void adopt(uint8_t* block, size_t size) {
    std::free(data_);
    data_ = block;
    size_ = block != nullptr ? size : 0;
  }
  void assign(size_t size, uint8_t value) {
    resize(size);
    if (size_ != 0) std::memset(data_, value, size_);
  }
  void assign(const uint8_t* first, const uint8_t* last) {
    const size_t size = static_cast<size_t>(last - first);
    uint8_t* block = size != 0 ? static_cast<uint8_t*>(std::malloc(size)) : nullptr;
    if (size != 0 && block == nullptr) throw std::bad_alloc();
    if (size != 0) std::memcpy(block, first, size);
    adopt(block, size);
  }
  // New bytes are zero.
  void resize(size_t size) {
    if (size == size_) return;
    uint8_t* block = size != 0 ? static_cast<uint8_t*>(std::calloc(size, 1)) : nullptr;
    if (size != 0 && block == nullptr) throw std::bad_alloc();
    if (size_ != 0 && size != 0) std::memcpy(block, data_, size < size_ ? size : size_);
    adopt(block, size);
  }
  void clear() { adopt(nullptr, 0); }
  void swap(PixelBytes& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
  }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  const uint8_t& operator[](size_t i) const { return data_[i]; }
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

inline bool operator==(const std::vector<uint8_t>& a, const PixelBytes& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}
inline bool operator==(const PixelBytes& a, const std::vector<uint8_t>& b) { return b == a; }

// 8-bit RGBA, top row first; or, for a picture kept indexed, a palette
// index a pixel and the palette, and no RGBA.
struct HostImage {
  int32_t Width = 0;
  int32_t Height = 0;
  PixelBytes Rgba;     // Width * Height * 4, unless Indexed() or PackedRgb()
  PixelBytes Indices;  // Width * Height, top row first, when Indexed()
  PixelBytes Rgb;      // Width * Height * 3, opaque, when PackedRgb() (a convert to a 24-bit BMP)
  bool PackedRgb() const { return !Rgb.empty(); }
  std::vector<uint8_t> Palette;  // when Indexed(): entries of red, green, blue, 255
  bool Indexed() const { return !Indices.empty(); }
  int32_t XResolution = 0;    // dots per inch, 0 when not known
  int32_t YResolution = 0;
  int32_t SourceBits = 0;     // depth of the source file (32 for a PNG with alpha)
};

// An indexed picture as RGBA (indices beyond the palette black), a packed-RGB
// one as opaque RGBA; an RGBA picture as it is.
void ExpandToRgba(HostImage* image);
// The picture as the kit's saves read it: a view of its pixels (indices and
// palette, packed RGB, or RGBA), its depth and resolution. The palette must
// hold at most 256 entries.
BmpkitImage KitPicture(const HostImage& image);
// Whether every pixel of the picture is opaque, by the kit's rule (a
// packed-RGB one always is).
bool AllOpaque(const HostImage& image);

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
