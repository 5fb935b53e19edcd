// BI_RLE8 and BI_RLE4 rows: one algorithm on whole bytes, two sets of
// constants (the 4-bit encoder treats a byte, two pixels, as one unit).
#include "Save.h"

namespace {

struct RleConstants {
  uint32_t RunThreshold;    // equal bytes that start a run
  uint32_t ShortestLiteral; // bytes of the shortest absolute piece
  uint32_t LongestLiteral;
  uint32_t LongestRun;
  uint32_t PixelsPerByte;   // count bytes count pixels
};

const RleConstants kRle8 = {4, 3, 254, 255, 1};
const RleConstants kRle4 = {2, 2, 127, 127, 2};

// One 2-byte code: a count and a value, or an escape and its argument.
bool WriteCode(CoreStream stream, uint8_t first, uint8_t second) {
  const uint8_t code[2] = {first, second};
  return WriteWhole(stream, code, sizeof(code));
}

// dropLastPixel: the low nibble of the last byte is padding (an odd RLE4
// width), so the piece that ends the row counts one pixel fewer.
int32_t EncodeRow(CoreStream stream, const uint8_t* row, int32_t byteCount,
                  const RleConstants& k, bool dropLastPixel) {
  const uint32_t end = byteCount > 0 ? static_cast<uint32_t>(byteCount) : 0;
  auto pixels = [&](uint32_t from, uint32_t piece) {
    uint32_t count = piece * k.PixelsPerByte;
    if (dropLastPixel && from + piece == end) --count;
    return static_cast<uint8_t>(count);
  };
  uint32_t p = 0;
  while (p < end) {
    // The next run: the first position from p holding RunThreshold equal bytes.
    uint32_t runStart = end;
    uint32_t equal = 1;
    for (uint32_t i = p + 1; i < end && runStart == end; ++i) {
      equal = row[i] == row[i - 1] ? equal + 1 : 1;
      if (equal >= k.RunThreshold) runStart = i + 1 - k.RunThreshold;
    }

    uint32_t literal = runStart - p;
    while (literal >= k.ShortestLiteral) {
      const uint32_t piece = literal < k.LongestLiteral ? literal : k.LongestLiteral;
      if (!WriteCode(stream, 0, pixels(p, piece)))
        return FLT_ERR_WRITE;
      if (!WriteWhole(stream, row + p, piece)) return FLT_ERR_WRITE;
      // The pad byte keeps every code on a 16-bit boundary.
      if (piece % 2 != 0) {
        const uint8_t pad = 0;
        if (!WriteWhole(stream, &pad, 1)) return FLT_ERR_WRITE;
      }
      p += piece;
      literal -= piece;
    }
    // Too few for an absolute piece, which could be taken for an escape.
    for (; literal > 0; --literal, ++p)
      if (!WriteCode(stream, pixels(p, 1), row[p])) return FLT_ERR_WRITE;

    if (runStart < end) {
      const uint8_t value = row[runStart];
      uint32_t runEnd = runStart + 1;
      while (runEnd < end && row[runEnd] == value) ++runEnd;
      while (p < runEnd) {
        const uint32_t left = runEnd - p;
        const uint32_t piece = left < k.LongestRun ? left : k.LongestRun;
        if (!WriteCode(stream, pixels(p, piece), value))
          return FLT_ERR_WRITE;
        p += piece;
      }
    }
  }
  if (!WriteCode(stream, 0, 0)) return FLT_ERR_WRITE;  // end of line
  return FLT_SUCCESS;
}

}  // namespace

int32_t EncodeRowRle8(CoreStream stream, const uint8_t* row, int32_t byteCount) {
  return EncodeRow(stream, row, byteCount, kRle8, false);
}

int32_t EncodeRowRle4Pixels(CoreStream stream, const uint8_t* row, int32_t width) {
  if (width <= 0) return EncodeRow(stream, row, 0, kRle4, false);
  // Exactly width pixels: readers that do not stop at the image width would
  // otherwise carry the padding nibble of an odd row into the next row.
  const int32_t bytes = static_cast<int32_t>(RleSourceRowBytes(width, 4));
  return EncodeRow(stream, row, bytes, kRle4, width % 2 != 0);
}
