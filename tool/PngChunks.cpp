/*
 * Walks a PNG held in memory chunk by chunk and returns the first thing wrong with it as a
 * sentence, or an empty string once IEND is reached. Each chunk is first checked as a container
 * (type letters, declared length, bytes left, CRC) and only then for its place and meaning. The
 * first chunk goes through IhdrFault, and its depth and colour type are kept because the later
 * palette rules depend on them. Image data is never inflated, so a fault inside the compressed
 * stream goes unnoticed here.
 */
#include "PngChunks.h"

#include <string.h>
#include <zlib.h>

#include "kit/bmpkit_png.h"

namespace {

const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// The longest chunk a PNG may declare.
const uint32_t kMaxChunkLength = 0x7FFFFFFF;

uint32_t U32BigEndian(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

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

// The length test comes first because the fixed offsets up to body[12] are read after it. The
// caller has already matched the CRC.
std::string IhdrFault(const uint8_t* body, uint32_t length) {
  if (length != 13) return "IHDR is " + std::to_string(length) + " bytes, not 13";
  const uint32_t width = U32BigEndian(body), height = U32BigEndian(body + 4);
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

std::string PngChunksFault(const uint8_t* data, size_t size) {
  if (size < sizeof kSignature || memcmp(data, kSignature, sizeof kSignature) != 0) return "no PNG signature";
  uint8_t colorType = 0, depth = 0;
  bool palette = false, imageData = false, imageDataEnded = false;
  // at stays on a chunk boundary and never passes size, since it advances only after the whole
  // chunk was found to fit; left therefore cannot wrap below zero.
  for (uint64_t at = sizeof kSignature, index = 0;; ++index) {
    const uint64_t left = size - at;
    if (left < 8) return "end of stream before IEND";
    const uint32_t length = U32BigEndian(data + at);
    const uint8_t* type = data + at + 4;
    const std::string name(reinterpret_cast<const char*>(type), 4);
    // Tested before any message quotes the name, so raw bytes never reach the error text.
    if (!IsLetter(type[0]) || !IsLetter(type[1]) || !IsLetter(type[2]) || !IsLetter(type[3]))
      return "a chunk type that is not four letters";
    if (length > kMaxChunkLength) return "the " + name + " chunk declares " + std::to_string(length) + " bytes";
    // The 12 bytes are length, type and CRC. This must precede the CRC check, which reads the
    // whole body and the four bytes after it.
    if (static_cast<uint64_t>(length) + 12 > left) return "end of stream inside the " + name + " chunk";
    if (length > BMPKIT_PNG_MAX_CHUNK_BYTES && !IsType(type, "IDAT"))
      return "the " + name + " chunk is over the limit of " + std::to_string(BMPKIT_PNG_MAX_CHUNK_BYTES) + " bytes";
    const uint8_t* body = type + 4;
    // The CRC covers type and data but not the length field, hence the start at type and the extra
    // 4.
    if (crc32_z(0, type, static_cast<size_t>(length) + 4) != U32BigEndian(body + length))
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
    // Any other chunk after the first IDAT closes the run, so IDAT, tEXt, IDAT is refused at the
    // second IDAT.
    if (imageData && !IsType(type, "IDAT")) imageDataEnded = true;
    if (IsType(type, "PLTE")) {
      // Grey pictures have no palette; an indexed one holds at most 2^depth colours.
      const uint32_t entries = length / 3;
      if (palette || imageData || colorType == 0 || colorType == 4) return "a PLTE chunk out of place";
      // At depth 2 an indexed picture may list 4 colours: 12 bytes pass, while 15 bytes make 5
      // entries and are refused.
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
