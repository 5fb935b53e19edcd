// What the fuzz targets check after every run: nothing left alive in the
// imaging core, and the fields of a file the module wrote.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "common/Layouts.h"
#include "imgcore/imgcore_testing.h"

inline bool NothingAlive() {
  const ImgLiveCounts live = ImgGetLiveCounts();
  return live.Allocations == 0 && live.Streams == 0 && live.Bitmaps == 0 &&
         live.GlobalBlocks == 0 && live.GlobalLocks == 0 && live.Accesses == 0;
}

// Little-endian fields of a written file; the caller has checked its size.
inline uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return GetU16(b.data() + at); }
inline uint32_t U32(const std::vector<uint8_t>& b, size_t at) { return GetU32(b.data() + at); }
