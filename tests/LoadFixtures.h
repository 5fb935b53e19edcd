// Fixtures of the load tests: tiny bitmap and icon files built in the test,
// and a load that describes the target directly.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/BmpBuilder.h"
#include "support/Bytes.h"
#include "support/TestHost.h"

// A one-image icon (type 1) or cursor (type 2) file with a classic image.
inline std::vector<uint8_t> BuildIcon(int32_t width, int32_t height, uint16_t bits,
                                      const std::vector<uint8_t>& palette,
                                      const std::vector<uint8_t>& pixels,
                                      const std::vector<uint8_t>& mask, uint16_t type = 1,
                                      int32_t storedHeight = 0, uint32_t compression = 0) {
  ByteWriter w;
  w.U16(0).U16(type).U16(1);
  w.U8(static_cast<uint32_t>(width)).U8(static_cast<uint32_t>(height)).U8(0).U8(0).U16(1).U16(bits);
  w.U32(static_cast<uint32_t>(40 + palette.size() + pixels.size() + mask.size())).U32(22);
  BmpBuilder image;
  image.Width = width;
  image.Height = storedHeight != 0 ? storedHeight : 2 * height;
  image.Bits = bits;
  image.Compression = compression;
  w.Raw(BuildInfoHeader(image)).Raw(palette).Raw(pixels).Raw(mask);
  return w.Bytes;
}

// Repeats a row of bytes count times.
inline std::vector<uint8_t> Rows(const std::vector<std::vector<uint8_t>>& rows) {
  std::vector<uint8_t> out;
  for (const auto& r : rows) out.insert(out.end(), r.begin(), r.end());
  return out;
}

inline std::vector<uint8_t> GrayPalette(uint32_t entries, uint32_t entrySize = 4) {
  std::vector<uint8_t> p;
  for (uint32_t i = 0; i < entries; ++i) {
    for (uint32_t c = 0; c < 3; ++c) p.push_back(static_cast<uint8_t>(i * 16 + c));
    if (entrySize == 4) p.push_back(0xEE);  // reserved: the load clears it
  }
  return p;
}

// A load with the target described by the test. Kept on the heap: the
// request points into it.
struct Load {
  std::unique_ptr<LoadSetup> Setup = std::make_unique<LoadSetup>();
  int32_t Result = 0;

  Load(const std::vector<uint8_t>& bytes, int32_t width, int32_t height, int32_t bits,
       uint32_t rowBytes) {
    Setup->File = MemoryFile(bytes);
    Setup->Image.Width = width;
    Setup->Image.Height = height;
    Setup->Image.BitsPerPixel = bits;
    Setup->Image.Order = 2;  // no choice of the host's
    Setup->Collector.RowBytes = rowBytes;
    Setup->Options.PageNumber = 1;
    Setup->Wire();
  }
  LoadRequest& Request() { return Setup->Request; }
  ImageDescriptor& Image() { return Setup->Image; }
  const std::vector<DeliveredRow>& Delivered() const { return Setup->Collector.Rows; }
  int32_t Run() {
    Result = fltLoad(&Setup->Request);
    return Result;
  }
  // Frees what the load left on the target (palette, transparency).
  void Release() { CoreFreeBitmap(&Setup->Image); }
  ~Load() { Release(); }
};
