// PNG facts and the check of a PNG's chunks and image data.
#include "PngChunks.h"

#include <string.h>
#include <zlib.h>

#include <libdeflate.h>

#include <vector>

#include "bmpkit_png.h"

namespace bmpkit {

namespace {

// The longest chunk a PNG may declare.
const uint32_t kMaxChunkLength = 0x7FFFFFFF;

bool IsType(const uint8_t* type, const char* name) { return memcmp(type, name, 4) == 0; }

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Colour types and the bit depths each allows.
bool ValidDepth(uint8_t colorType, uint8_t depth) {
  switch (colorType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

std::string IhdrFault(const uint8_t* body, uint32_t length) {
  if (length != 13) return "IHDR is " + std::to_string(length) + " bytes, not 13";
  const uint32_t width = GetU32BigEndian(body), height = GetU32BigEndian(body + 4);
  if (width == 0 || height == 0 || width > kMaxChunkLength || height > kMaxChunkLength)
    return "IHDR gives a size of " + std::to_string(width) + " x " + std::to_string(height);
  // What bmptool writes it can read back: the kit's decoder stops here.
  if (width > BMPKIT_PNG_MAX_DIMENSION || height > BMPKIT_PNG_MAX_DIMENSION ||
      static_cast<uint64_t>(width) * height * 4 > BMPKIT_PNG_MAX_DECODED_BYTES)
    return "PNG image too large (" + std::to_string(width) + " x " + std::to_string(height) + ")";
  if (!ValidDepth(body[9], body[8]))
    return "IHDR gives colour type " + std::to_string(body[9]) + " at " + std::to_string(body[8]) + " bits";
  if (body[10] != 0 || body[11] != 0 || body[12] > 1) return "IHDR names an unknown compression, filter or interlace";
  return "";
}

}  // namespace

bool StartsWithPngSignature(const uint8_t* bytes, size_t size) {
  return bytes != nullptr && size >= sizeof kPngSignature &&
         memcmp(bytes, kPngSignature, sizeof kPngSignature) == 0;
}

uint32_t PixelsPerMetreFromDpi(int32_t dpi) {
  const int64_t limit = 0x7FFFFFFF;
  const int64_t perMetre = (static_cast<int64_t>(dpi) * 10000 + 127) / 254;
  return static_cast<uint32_t>(perMetre < limit ? perMetre : limit);
}

int32_t DpiFromPixelsPerMetre(uint32_t pixelsPerMetre) {
  const int64_t dpi = (static_cast<int64_t>(pixelsPerMetre) * 254 + 5000) / 10000;
  return dpi > INT32_MAX ? INT32_MAX : static_cast<int32_t>(dpi);
}

std::string PngChunksFault(const uint8_t* data, size_t size) {
  if (!StartsWithPngSignature(data, size)) return "no PNG signature";
  uint8_t colorType = 0, depth = 0;
  bool palette = false, imageData = false, imageDataEnded = false;
  for (uint64_t at = sizeof kPngSignature, index = 0;; ++index) {
    const uint64_t left = size - at;
    if (left < 8) return "end of stream before IEND";
    const uint32_t length = GetU32BigEndian(data + at);
    const uint8_t* type = data + at + 4;
    const std::string name(reinterpret_cast<const char*>(type), 4);
    if (!IsLetter(type[0]) || !IsLetter(type[1]) || !IsLetter(type[2]) || !IsLetter(type[3]))
      return "a chunk type that is not four letters";
    if (length > kMaxChunkLength) return "the " + name + " chunk declares " + std::to_string(length) + " bytes";
    if (static_cast<uint64_t>(length) + 12 > left) return "end of stream inside the " + name + " chunk";
    if (length > BMPKIT_PNG_MAX_CHUNK_BYTES && !IsType(type, "IDAT"))
      return "the " + name + " chunk is over the limit of " + std::to_string(BMPKIT_PNG_MAX_CHUNK_BYTES) + " bytes";
    const uint8_t* body = type + 4;
    // libdeflate's CRC-32 (carry-less multiplies where the CPU has them) is
    // several times zlib's on a large IDAT.
    if (libdeflate_crc32(0, type, static_cast<size_t>(length) + 4) != GetU32BigEndian(body + length))
      return "the CRC of the " + name + " chunk does not match";
    at += static_cast<uint64_t>(length) + 12;

    if ((index == 0) != IsType(type, "IHDR")) return index == 0 ? "the first chunk is not IHDR" : "a second IHDR";
    if (index == 0) {
      std::string fault = IhdrFault(body, length);
      if (!fault.empty()) return fault;
      depth = body[8];
      colorType = body[9];
      continue;
    }
    if (imageData && !IsType(type, "IDAT")) imageDataEnded = true;
    if (IsType(type, "PLTE")) {
      // Grey pictures have no palette; an indexed one holds at most 2^depth colours.
      const uint32_t entries = length / 3;
      if (palette || imageData || colorType == 0 || colorType == 4) return "a PLTE chunk out of place";
      if (length % 3 != 0 || entries == 0 || entries > 256 || (colorType == 3 && entries > (1u << depth)))
        return "a PLTE chunk of " + std::to_string(length) + " bytes";
      palette = true;
    } else if (IsType(type, "IDAT")) {
      if (imageDataEnded) return "image data split by another chunk";
      if (colorType == 3 && !palette) return "an indexed picture without PLTE";
      imageData = true;
    } else if (IsType(type, "IEND")) {
      if (!imageData) return "no image data";
      return length == 0 ? "" : "an IEND chunk with data";
    } else if (type[0] >= 'A' && type[0] <= 'Z') {
      // A critical chunk a decoder does not know stops it.
      return "an unknown critical chunk " + name;
    }
  }
}

namespace {

// The bytes of each row after its filter byte, row by row: every pass of
// an interlaced picture in turn.
std::vector<uint64_t> RowSizes(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
                               bool interlaced) {
  static const uint8_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  const uint64_t bits = static_cast<uint64_t>(depth) * kChannels[colorType];
  // Adam7: each pass's first column and row, and its steps; one pass of
  // every pixel otherwise.
  static const uint8_t kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  static const uint8_t kWhole[1][4] = {{0, 0, 1, 1}};
  const uint8_t(*passes)[4] = interlaced ? kAdam7 : kWhole;
  std::vector<uint64_t> rows;
  for (int p = 0; p < (interlaced ? 7 : 1); ++p) {
    const uint8_t* pass = passes[p];
    const uint64_t columns = width > pass[0] ? (width - pass[0] + pass[2] - 1) / pass[2] : 0;
    const uint64_t count = height > pass[1] ? (height - pass[1] + pass[3] - 1) / pass[3] : 0;
    if (columns > 0) rows.insert(rows.end(), count, (columns * bits + 7) / 8);
  }
  return rows;
}

}  // namespace

bool FindImageData(const uint8_t* data, size_t size, ImageDataChunks* chunks) {
  for (size_t at = sizeof kPngSignature; at + 12 <= size;) {
    const uint32_t length = GetU32BigEndian(data + at);
    const uint8_t* type = data + at + 4;
    if (length > size - at - 12) return false;
    if (IsType(type, "IEND")) break;
    if (IsType(type, "IDAT")) {
      chunks->Bodies.push_back(at + 8);
      chunks->Lengths.push_back(length);
      chunks->Total += length;
    }
    at += static_cast<size_t>(length) + 12;
  }
  return !chunks->Bodies.empty();
}

bool PngImageDataInflates(const uint8_t* data, size_t size) {
  // Safe on any bytes, but only a PNG whose chunks passed PngChunksFault is
  // vouched for: the CRCs are not checked again.
  if (size < 33 || !StartsWithPngSignature(data, size) || GetU32BigEndian(data + 8) != 13 ||
      !IsType(data + 12, "IHDR") || !IhdrFault(data + 16, 13).empty())
    return false;
  const uint8_t* ihdr = data + 16;
  const std::vector<uint64_t> rows =
      RowSizes(GetU32BigEndian(ihdr), GetU32BigEndian(ihdr + 4), ihdr[8], ihdr[9], ihdr[12] == 1);
  uint64_t expected = 0;
  for (uint64_t row : rows) expected += 1 + row;
  // The image data as one run of bytes: in place when one chunk holds it
  // (as most writers make it), else gathered.
  ImageDataChunks chunks;
  if (!FindImageData(data, size, &chunks)) return false;
  const uint8_t* stream = data + chunks.Bodies[0];
  const uint64_t streamSize = chunks.Total;
  std::vector<uint8_t> gathered;
  if (chunks.Bodies.size() > 1) {
    gathered.reserve(chunks.Total);
    for (size_t k = 0; k < chunks.Bodies.size(); ++k)
      gathered.insert(gathered.end(), data + chunks.Bodies[k], data + chunks.Bodies[k] + chunks.Lengths[k]);
    stream = gathered.data();
  }
  if (expected > SIZE_MAX) return false;
  std::vector<uint8_t> pixels(static_cast<size_t>(expected));
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  if (inflater == nullptr) return false;
  size_t read = 0, written = 0;
  // The Adler-32 is checked; a stream that would give more than the rows
  // stops at the buffer's end.
  const libdeflate_result result = libdeflate_zlib_decompress_ex(
      inflater, stream, static_cast<size_t>(streamSize), pixels.data(), pixels.size(), &read, &written);
  libdeflate_free_decompressor(inflater);
  if (result != LIBDEFLATE_SUCCESS || read != streamSize || written != pixels.size()) return false;
  uint64_t at = 0;
  for (uint64_t row : rows) {
    if (pixels[at] > 4) return false;  // filter types 0 to 4
    at += 1 + row;
  }
  return true;
}

}  // namespace bmpkit
