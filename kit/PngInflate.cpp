#include "PngInflate.h"

#include <libdeflate.h>
#include <string.h>

#include <vector>

#include "PngChunks.h"

namespace bmpkit {
namespace {

enum : uint8_t { FILTER_NONE = 0, FILTER_SUB = 1, FILTER_UP = 2, FILTER_AVERAGE = 3, FILTER_PAETH = 4 };

uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes one row's filter: in holds its filtered bytes, out receives them
// unfiltered, and prev is the row above, unfiltered (null for the first
// row, which has zeros above it). out may lie before in within the same
// block: each byte is read before any byte at or after it is written, and
// the left neighbours are read back from out.
template <size_t Bpp>
bool Unfilter(uint8_t type, const uint8_t* in, uint8_t* out, const uint8_t* prev, size_t bytes) {
  switch (type) {
    case FILTER_NONE:
      memmove(out, in, bytes);
      return true;
    case FILTER_SUB:
      for (size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(in[i] + (i >= Bpp ? out[i - Bpp] : 0));
      return true;
    case FILTER_UP:
      if (prev == nullptr) {
        memmove(out, in, bytes);
        return true;
      }
      for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(in[i] + prev[i]);
      return true;
    case FILTER_AVERAGE:
      for (size_t i = 0; i < bytes; ++i) {
        const unsigned left = i >= Bpp ? out[i - Bpp] : 0, up = prev != nullptr ? prev[i] : 0;
        out[i] = static_cast<uint8_t>(in[i] + ((left + up) >> 1));
      }
      return true;
    case FILTER_PAETH:
      for (size_t i = 0; i < bytes; ++i) {
        const uint8_t left = i >= Bpp ? out[i - Bpp] : 0, up = prev != nullptr ? prev[i] : 0;
        const uint8_t corner = i >= Bpp && prev != nullptr ? prev[i - Bpp] : 0;
        out[i] = static_cast<uint8_t>(in[i] + Paeth(left, up, corner));
      }
      return true;
  }
  return false;
}

template <size_t Bpp>
bool UnfilterAll(uint8_t* block, uint32_t width, uint32_t height) {
  const size_t stride = static_cast<size_t>(width) * Bpp;
  for (size_t y = 0; y < height; ++y) {
    // Row y's filter byte and bytes lie y bytes past its place, and the row
    // above is already in its own, before them.
    const uint8_t* filtered = block + y * (stride + 1);
    const uint8_t* prev = y > 0 ? block + (y - 1) * stride : nullptr;
    if (!Unfilter<Bpp>(filtered[0], filtered + 1, block + y * stride, prev, stride)) return false;
  }
  return true;
}

}  // namespace

bool InflatePngRowsInPlace(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                           uint32_t bytesPerPixel, uint8_t* block) {
  if (bytesPerPixel != 3 && bytesPerPixel != 4) return false;
  // The image data as one run of bytes: in place when one chunk holds it, else gathered.
  const uint8_t* stream = nullptr;
  size_t streamSize = 0;
  std::vector<uint8_t> gathered;
  for (size_t at = sizeof kPngSignature; at + 12 <= size;) {
    const uint32_t length = GetU32BigEndian(data + at);
    const uint8_t* type = data + at + 4;
    if (length > size - at - 12) return false;
    if (memcmp(type, "IEND", 4) == 0) break;
    if (memcmp(type, "IDAT", 4) == 0) {
      if (stream != nullptr && gathered.empty()) gathered.assign(stream, stream + streamSize);
      if (stream != nullptr) gathered.insert(gathered.end(), type + 4, type + 4 + length);
      if (stream == nullptr) stream = type + 4;
      streamSize += length;
    }
    at += static_cast<size_t>(length) + 12;
  }
  if (stream == nullptr) return false;
  if (!gathered.empty()) stream = gathered.data();
  const size_t rows = static_cast<size_t>(height) * (static_cast<size_t>(width) * bytesPerPixel + 1);
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  if (inflater == nullptr) return false;
  size_t read = 0, written = 0;
  const libdeflate_result result =
      libdeflate_zlib_decompress_ex(inflater, stream, streamSize, block, rows, &read, &written);
  libdeflate_free_decompressor(inflater);
  if (result != LIBDEFLATE_SUCCESS || read != streamSize || written != rows) return false;
  return bytesPerPixel == 3 ? UnfilterAll<3>(block, width, height) : UnfilterAll<4>(block, width, height);
}

}  // namespace bmpkit
