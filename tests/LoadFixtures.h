// Fixtures of the load tests: tiny bitmap and icon files built in the test,
// and a load that describes the target directly.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/Bytes.h"
#include "support/TestHost.h"

struct BmpSpec {
  int32_t Width = 1;
  int32_t Height = 1;
  uint16_t Bits = 24;
  uint32_t Compression = 0;
  uint32_t HeaderSize = 40;
  uint32_t ColorsUsed = 0;
  int32_t XPelsPerMeter = 0;
  int32_t YPelsPerMeter = 0;
  std::vector<uint8_t> Palette;      // as stored (3- or 4-byte entries)
  std::vector<uint8_t> MasksAfter;   // stored right after the header
  std::vector<uint32_t> MasksInside; // at offset 40 of a long header
  std::vector<uint8_t> Pixels;
  bool Array = false;                // an OS/2 bitmap-array prefix
  int64_t DataOffset = -1;           // -1: right after the palette
};

inline std::vector<uint8_t> BuildBmp(const BmpSpec& s) {
  ByteWriter w;
  size_t base = 0;
  if (s.Array) {
    w.Text("BA").U32(40).U32(0).U16(0).U16(0);
    base = 14;
  }
  size_t headers = base + 14 + s.HeaderSize + s.MasksAfter.size() + s.Palette.size();
  w.Text("BM").U32(0).U16(0).U16(0);
  w.U32(s.DataOffset >= 0 ? static_cast<uint32_t>(s.DataOffset) : static_cast<uint32_t>(headers));
  size_t headerStart = w.Size();
  if (s.HeaderSize == 12) {
    w.U32(12).U16(static_cast<uint32_t>(s.Width)).U16(static_cast<uint32_t>(s.Height)).U16(1).U16(s.Bits);
  } else {
    w.U32(s.HeaderSize).I32(s.Width).I32(s.Height).U16(1).U16(s.Bits).U32(s.Compression).U32(0);
    w.I32(s.XPelsPerMeter).I32(s.YPelsPerMeter).U32(s.ColorsUsed).U32(0);
    for (uint32_t m : s.MasksInside) w.U32(m);
    // Short extended headers are cut; longer ones padded with zeros.
    w.Bytes.resize(headerStart + s.HeaderSize, 0);
  }
  w.Raw(s.MasksAfter).Raw(s.Palette);
  if (s.DataOffset >= 0) w.Bytes.resize(static_cast<size_t>(s.DataOffset) > w.Size() ? s.DataOffset : w.Size(), 0);
  w.Raw(s.Pixels);
  return w.Bytes;
}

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
  w.U32(40).I32(width).I32(storedHeight != 0 ? storedHeight : 2 * height).U16(1).U16(bits);
  w.U32(compression).U32(0).U32(0).U32(0).U32(0).U32(0);
  w.Raw(palette).Raw(pixels).Raw(mask);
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
