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


// The rows inflated from one run of image data and unfiltered in place.
bool InflateAndUnfilter(const uint8_t* stream, size_t streamSize, uint32_t width, uint32_t height,
                        uint32_t bytesPerPixel, uint8_t* block) {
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


// Joins the chunks' data into one run at the first chunk's, in the file's
// own buffer, keeping what lay between them (each chunk's CRC and the next
// one's length and type) in gaps, so Separate can put the file back.
void Join(uint8_t* data, const ImageDataChunks& chunks, std::vector<uint8_t>* gaps) {
  size_t end = chunks.Bodies[0] + chunks.Lengths[0];
  for (size_t k = 1; k < chunks.Bodies.size(); ++k) {
    gaps->insert(gaps->end(), data + chunks.Bodies[k] - 12, data + chunks.Bodies[k]);
    memmove(data + end, data + chunks.Bodies[k], chunks.Lengths[k]);
    end += chunks.Lengths[k];
  }
}

void Separate(uint8_t* data, const ImageDataChunks& chunks, const std::vector<uint8_t>& gaps) {
  size_t end = chunks.Bodies[0] + chunks.Total;
  for (size_t k = chunks.Bodies.size() - 1; k >= 1; --k) {
    end -= chunks.Lengths[k];
    memmove(data + chunks.Bodies[k], data + end, chunks.Lengths[k]);
    memcpy(data + chunks.Bodies[k] - 12, gaps.data() + (k - 1) * 12, 12);
  }
}

}  // namespace

bool InflatePngRowsInPlace(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                           uint32_t bytesPerPixel, uint8_t* block, uint8_t* ownedData) {
  if (bytesPerPixel != 3 && bytesPerPixel != 4) return false;
  ImageDataChunks chunks;
  if (!FindImageData(data, size, &chunks)) return false;
  // The image data as one run of bytes: in place when one chunk holds it,
  // else joined inside the caller's own copy of the file, or gathered.
  const uint8_t* stream = data + chunks.Bodies[0];
  const size_t streamSize = chunks.Total;
  std::vector<uint8_t> gathered, gaps;
  // Joined only where nothing lies between the chunks but their CRCs and
  // headers (as the chunk check requires), so those 12 bytes each are all
  // there is to put back.
  bool adjacent = true;
  for (size_t k = 1; k < chunks.Bodies.size(); ++k)
    adjacent = adjacent && chunks.Bodies[k] == chunks.Bodies[k - 1] + chunks.Lengths[k - 1] + 12;
  const bool joined = chunks.Bodies.size() > 1 && ownedData != nullptr && adjacent;
  if (joined) {
    Join(ownedData, chunks, &gaps);
    stream = ownedData + chunks.Bodies[0];
  } else if (chunks.Bodies.size() > 1) {
    gathered.reserve(streamSize);
    for (size_t k = 0; k < chunks.Bodies.size(); ++k)
      gathered.insert(gathered.end(), data + chunks.Bodies[k], data + chunks.Bodies[k] + chunks.Lengths[k]);
    stream = gathered.data();
  }
  const bool decoded = InflateAndUnfilter(stream, streamSize, width, height, bytesPerPixel, block);
  if (joined && !decoded) Separate(ownedData, chunks, gaps);
  return decoded;
}

}  // namespace bmpkit
