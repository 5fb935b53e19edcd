// The bitmap files of the tests, built in code: every field of the headers
// can be set, so a case can lie about any of them.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "support/Bytes.h"

struct BmpBuilder {
  int32_t Width = 1;
  int32_t Height = 1;
  uint16_t Bits = 24;
  uint32_t Compression = 0;
  // 12 gets the OS/2 1.x layout; any other size the 40-byte layout, cut or
  // padded with zeros.
  uint32_t HeaderSize = 40;
  int32_t XPelsPerMeter = 0;
  int32_t YPelsPerMeter = 0;
  uint32_t ColorsUsed = 0;
  std::vector<uint8_t> Palette;      // as stored (3- or 4-byte entries)
  std::vector<uint8_t> MasksAfter;   // stored right after the header
  std::vector<uint32_t> MasksInside; // at offset 40 of a long header
  std::vector<uint8_t> Pixels;
  std::string Magic = "BM";
  bool Array = false;                // an OS/2 bitmap-array prefix
  uint32_t ArraySize = 40;           // the prefix's size field
  bool FileSizeStored = false;       // else the file size field holds 0
  int64_t DataOffset = -1;           // -1: right after the palette
};

// The size field itself always stays; a lying size gets 200 bytes.
inline size_t StoredHeaderSize(const BmpBuilder& b) {
  if (b.HeaderSize == 12) return 12;
  return b.HeaderSize < 4 ? 4 : b.HeaderSize < 200 ? b.HeaderSize : 200;
}

inline std::vector<uint8_t> BuildInfoHeader(const BmpBuilder& b) {
  ByteWriter w;
  if (b.HeaderSize == 12) {
    w.U32(12).U16(static_cast<uint32_t>(b.Width)).U16(static_cast<uint32_t>(b.Height)).U16(1).U16(b.Bits);
    return w.Bytes;
  }
  w.U32(b.HeaderSize).I32(b.Width).I32(b.Height).U16(1).U16(b.Bits).U32(b.Compression).U32(0);
  w.I32(b.XPelsPerMeter).I32(b.YPelsPerMeter).U32(b.ColorsUsed).U32(0);
  for (uint32_t m : b.MasksInside) w.U32(m);
  w.Bytes.resize(StoredHeaderSize(b), 0);
  return w.Bytes;
}

inline std::vector<uint8_t> BuildBmp(const BmpBuilder& b) {
  ByteWriter w;
  if (b.Array) w.Text("BA").U32(b.ArraySize).U32(0).U16(0).U16(0);
  size_t start = w.Size();
  std::vector<uint8_t> header = BuildInfoHeader(b);
  // Counted from the start of the file, prefix included.
  size_t headers = start + 14 + header.size() + b.MasksAfter.size() + b.Palette.size();
  w.Text(b.Magic).U32(0).U16(0).U16(0);
  w.U32(b.DataOffset >= 0 ? static_cast<uint32_t>(b.DataOffset) : static_cast<uint32_t>(headers));
  w.Raw(header).Raw(b.MasksAfter).Raw(b.Palette);
  if (b.DataOffset >= 0 && static_cast<size_t>(b.DataOffset) > w.Size())
    w.Bytes.resize(static_cast<size_t>(b.DataOffset), 0);
  w.Raw(b.Pixels);
  if (b.FileSizeStored) w.PatchU32(start + 2, static_cast<uint32_t>(w.Size() - start));
  return w.Bytes;
}
