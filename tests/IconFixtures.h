// Icon files built in the tests, a reader of their directories, and a fake
// PNG encoder: the filter never decodes PNG, so any bytes will do.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <stdio.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/Bytes.h"
#include "support/TestHost.h"

// One page of a fixture: its entry fields and the bytes of its image data.
struct FixturePage {
  uint8_t Width = 16, Height = 16, Colors = 0;
  uint16_t Planes = 0, BitCount = 0;
  std::vector<uint8_t> Data;
};

// A page whose data is n bytes of a pattern unique to seed.
inline FixturePage PatternPage(size_t n, uint8_t seed) {
  FixturePage page;
  page.Width = static_cast<uint8_t>(16 + seed);
  for (size_t i = 0; i < n; ++i) page.Data.push_back(static_cast<uint8_t>(seed * 37 + i * 11));
  return page;
}

// The directory, then each page's data in order, right behind it.
inline std::vector<uint8_t> MakeIconFile(const std::vector<FixturePage>& pages, uint16_t type = 1) {
  ByteWriter w;
  w.U16(0).U16(type).U16(static_cast<uint32_t>(pages.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * pages.size());
  for (const FixturePage& page : pages) {
    w.U8(page.Width).U8(page.Height).U8(page.Colors).U8(0).U16(page.Planes).U16(page.BitCount);
    w.U32(static_cast<uint32_t>(page.Data.size())).U32(offset);
    offset += static_cast<uint32_t>(page.Data.size());
  }
  for (const FixturePage& page : pages) w.Raw(page.Data);
  return w.Bytes;
}

// A file on disk, where the core buffers: written bytes wait there until a
// seek, a read or the close puts them on the file.
struct DiskFile {
  imgcore::File File;
  DiskFile(const std::string& name, const std::vector<uint8_t>& bytes)
      : File(imgcore::File::Disk(::testing::TempDir() + name)) {
    Put(bytes);
  }
  ~DiskFile() { remove(File.Path().c_str()); }
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;
  void Put(const std::vector<uint8_t>& bytes) {
    std::ofstream out(File.Path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> Content() const {
    std::ifstream in(File.Path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

struct ParsedEntry {
  uint8_t Width, Height, Colors, Reserved;
  uint16_t Planes, BitCount;
  uint32_t Size, Offset;
};

inline uint16_t ReadU16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
inline uint32_t ReadU32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(ReadU16(b, at)) | (static_cast<uint32_t>(ReadU16(b, at + 2)) << 16);
}

// Entries of a directory (as many as the count claims and the bytes hold).
inline std::vector<ParsedEntry> ParseEntries(const std::vector<uint8_t>& b) {
  std::vector<ParsedEntry> entries;
  if (b.size() < 6) return entries;
  for (size_t i = 0; i < ReadU16(b, 4) && 6 + 16 * (i + 1) <= b.size(); ++i) {
    size_t at = 6 + 16 * i;
    entries.push_back({b[at], b[at + 1], b[at + 2], b[at + 3], ReadU16(b, at + 4),
                       ReadU16(b, at + 6), ReadU32(b, at + 8), ReadU32(b, at + 12)});
  }
  return entries;
}

// The bytes of an entry's image data.
inline std::vector<uint8_t> PageData(const std::vector<uint8_t>& b, const ParsedEntry& e) {
  if (static_cast<uint64_t>(e.Offset) + e.Size > b.size()) return {};
  return std::vector<uint8_t>(b.begin() + e.Offset, b.begin() + e.Offset + e.Size);
}

// A sound icon or cursor file: header, count, and every entry's data behind
// the directory and inside the file.
inline ::testing::AssertionResult ValidIconFile(const std::vector<uint8_t>& b, size_t count,
                                                int type = -1) {
  if (b.size() < 6) return ::testing::AssertionFailure() << "shorter than a directory header";
  if (ReadU16(b, 0) != 0 || (ReadU16(b, 2) != 1 && ReadU16(b, 2) != 2))
    return ::testing::AssertionFailure() << "not an icon or cursor directory";
  if (type >= 0 && ReadU16(b, 2) != type)
    return ::testing::AssertionFailure() << "type " << ReadU16(b, 2) << ", want " << type;
  if (ReadU16(b, 4) != count)
    return ::testing::AssertionFailure() << "count " << ReadU16(b, 4) << ", want " << count;
  const uint64_t directoryEnd = 6 + 16 * static_cast<uint64_t>(count);
  if (directoryEnd > b.size()) return ::testing::AssertionFailure() << "directory cut short";
  for (const ParsedEntry& e : ParseEntries(b))
    if (e.Offset < directoryEnd || static_cast<uint64_t>(e.Offset) + e.Size > b.size())
      return ::testing::AssertionFailure() << "entry range " << e.Offset << "+" << e.Size
                                           << " outside the file of " << b.size();
  return ::testing::AssertionSuccess();
}

// The fake PNG encoder: hands out a global block of Size bytes (pattern
// from Seed), or the scripted failure.
struct FakePngEncoder {
  int32_t Result = 1;
  uint32_t Size = 100;
  uint32_t BlockSize = 0;  // 0: Size
  uint8_t Seed = 0x50;
  bool NullHandle = false;
  int32_t Calls = 0;
  int32_t SeenFormat = 0, SeenDepth = 0;
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> bytes(Size);
    for (uint32_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>(Seed + i * 3);
    return bytes;
  }
};

inline FakePngEncoder& FakePng() {
  static FakePngEncoder encoder;
  return encoder;
}

inline int32_t FLT_CALL FakePngSave(FltGlobalHandle* block, ImageDescriptor*, int32_t format,
                                    int32_t bitsPerPixel, int32_t, uint32_t* size, int32_t) {
  FakePngEncoder& e = FakePng();
  ++e.Calls;
  e.SeenFormat = format;
  e.SeenDepth = bitsPerPixel;
  if (e.Result != 1) return e.Result;
  *size = e.Size;
  if (e.NullHandle) {
    *block = nullptr;
    return 1;
  }
  const uint32_t blockSize = e.BlockSize != 0 ? e.BlockSize : (e.Size != 0 ? e.Size : 1);
  FltGlobalHandle handle = CoreGlobalAlloc(CORE_GMEM_MOVEABLE, blockSize);
  if (handle == nullptr) return -1000;
  void* bytes = CoreGlobalLock(handle);
  std::vector<uint8_t> pattern = e.Bytes();
  if (!pattern.empty()) std::memcpy(bytes, pattern.data(), std::min<size_t>(pattern.size(), blockSize));
  CoreGlobalUnlock(handle);
  *block = handle;
  return 1;
}
