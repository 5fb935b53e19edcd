// Why the filter refused a file, in words: bmptool's messages name the
// feature and its value that no load takes, read from the file's own header.
#include "Refusal.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "FilterModule.h"

namespace {

uint32_t U16(const std::vector<uint8_t>& b, size_t at) {
  return at + 2 <= b.size() ? static_cast<uint32_t>(b[at] | (b[at + 1] << 8)) : 0;
}
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return at + 4 <= b.size() ? U16(b, at) | (U16(b, at + 2) << 16) : 0;
}

std::string Bits(uint32_t bits) {
  return std::to_string(bits) + (bits == 1 ? " bit" : " bits");
}

bool IsWindowsHeader(uint32_t size) {
  return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// The compression's name where the header's family gives it one.
std::string CompressionName(uint32_t compression, uint32_t headerSize) {
  const bool windows = IsWindowsHeader(headerSize);
  switch (compression) {
    case 1: return "RLE8";
    case 2: return "RLE4";
    case 3: return windows ? "bitfields" : "Huffman";
    case 4: return windows ? "JPEG" : "RLE24";
    case 5: return "PNG";
    case 6: return "alpha bitfields";
    default: return "";
  }
}

// What an info header at `at` says that no load takes; empty when nothing.
std::string HeaderReason(const std::vector<uint8_t>& b, size_t at, bool iconPage) {
  if (at + 4 > b.size()) return "";
  const uint32_t size = U32(b, at);
  if (iconPage && !IsWindowsHeader(size)) return "icon page header of " + std::to_string(size) + " bytes";
  if (size < 16 && size != 12) return "header of " + std::to_string(size) + " bytes";
  // A load reads the header whole, up to the 64 bytes it uses (a query reads
  // what there is, so the file still describes itself); b holds the whole
  // of a file this short.
  if (at + std::min<uint32_t>(size, 64) > b.size())
    return "the file ends inside its " + std::to_string(size) + "-byte header (" +
           std::to_string(b.size() - at) + " bytes of it are there)";
  const bool core = size == 12;
  const int64_t width = core ? U16(b, at + 4) : static_cast<int32_t>(U32(b, at + 4));
  const int64_t height = core ? U16(b, at + 6) : static_cast<int32_t>(U32(b, at + 8));
  const uint32_t bits = core ? U16(b, at + 10) : U16(b, at + 14);
  const uint32_t compression = core || size < 20 ? 0 : U32(b, at + 16);
  const std::string name = CompressionName(compression, size);
  // JPEG and PNG data have no depth of their own: the bit count is often 0.
  const std::string what =
      "compression " + std::to_string(compression) + (name.empty() ? "" : " (" + name + ")") +
      (bits != 0 ? " at " + Bits(bits) : "");
  if (compression == 4 && (IsWindowsHeader(size) || bits != 24)) return what;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return Bits(bits) + " per pixel";
  if (width <= 0) return "a width of " + std::to_string(width) + " pixels";
  if (height == 0) return "a height of 0 rows";
  if (bits == 2 && compression != 0) return what;
  // At 4 and 8 bits every other compression reads as RLE4 or RLE8.
  if (bits == 4 || bits == 8) return "";
  if (compression > 6) return what;
  if (compression == 4 && bits != 24) return what;
  const bool deep = bits == 16 || bits == 32;
  if ((compression == 3 || compression == 6) && !deep) return what;
  return "";
}

}  // namespace

std::string RefusalReason(const std::string& path, int32_t page) {
  std::vector<uint8_t> b;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    // Enough for every directory and the headers behind it in any sample.
    b.resize(1 << 20);
    b.resize(std::fread(b.data(), 1, b.size(), file));
    std::fclose(file);
  }
  if (b.size() < 2) return "";
  if (b[0] == 'B' && b[1] == 'M') return HeaderReason(b, 14, false);
  if (b[0] == 'B' && b[1] == 'A') {
    // The array's first entry is read: its own file header, then its info header.
    if (b.size() >= 16 && b[14] == 'B' && b[15] == 'A')
      return "a bitmap array whose first entry is another bitmap array (a chain, which no load follows)";
    if (b.size() < 16 || b[14] != 'B' || b[15] != 'M') return "a bitmap array whose first entry is no bitmap";
    return HeaderReason(b, 28, false);
  }
  const uint32_t type = U16(b, 2), count = U16(b, 4);
  if (U16(b, 0) == 0 && (type == 1 || type == 2) && count > 0) {
    const uint32_t chosen = page < 1 ? 1 : static_cast<uint32_t>(page) > count ? count : static_cast<uint32_t>(page);
    const uint32_t offset = U32(b, 6 + 16 * (chosen - 1) + 12);
    static const uint8_t kPng[4] = {0x89, 'P', 'N', 'G'};
    if (offset + 4 <= b.size() && std::equal(kPng, kPng + 4, b.begin() + offset)) {
      return type == 2 ? "a PNG page in a cursor file" : "";
    }
    return HeaderReason(b, offset, true);
  }
  return "";
}

std::string RefusalLine(const std::string& path, int32_t page, int32_t code) {
  if (code != FLT_ERR_FORMAT && code != FLT_FAILURE) return ResultCodeLine(code);
  const std::string refused = RefusalReason(path, page > 0 ? page : 1);
  if (refused.empty()) return ResultCodeLine(code);
  return std::string(ResultCodeText(code)) + ": " + refused + " (code " + std::to_string(code) + ")";
}
