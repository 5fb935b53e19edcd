// The formats a save writes, once: their names, codes, titles, extensions
// and depths. bmptool's and the Python package's format lists are this table.
#include <string.h>
#include <strings.h>

#include "KitInternal.h"

namespace {

// The depths of each format are the ones the module's save takes; BMP-RLE
// compresses 4 and 8 bits, writes 1 and 24 uncompressed and refuses the rest.
const BmpkitFormat kFormats[] = {
    {"bmp", FMT_BMP, "BMP", "bmp", {1, 4, 8, 16, 24, 32}, {0}, 0, 1},
    {"bmp-rle", FMT_BMP_RLE, "BMP-RLE", "bmp", {1, 4, 8, 24}, {4, 8}, 0, 0},
    {"os2", FMT_OS2, "OS2", "bmp", {1, 4, 8, 24}, {0}, 0, 0},
    {"os2v2", FMT_OS2_2, "OS2v2", "bmp", {1, 4, 8, 24}, {0}, 0, 0},
    {"ico", FMT_ICO, "ICO", "ico", {1, 4, 8, 24, 32}, {0}, 1, 1},
    {"cur", FMT_CUR, "CUR", "cur", {1, 4, 8, 24, 32}, {0}, 1, 1},
    {"ico-png", FMT_ICO_PNG, "ICO-PNG", "ico", {1, 4, 8, 24, 32}, {1, 4, 8, 24, 32}, 1, 1},
    {"png", FMT_PNG, "PNG", "png", {1, 4, 8, 24, 32}, {1, 4, 8, 24, 32}, 0, 1},
};
constexpr int32_t kFormatCount = static_cast<int32_t>(sizeof kFormats / sizeof kFormats[0]);

}  // namespace

namespace bmpkit {

bool FormatWritesDepth(const BmpkitFormat& format, int32_t bits) {
  for (int32_t depth : format.depths)
    if (depth != 0 && depth == bits) return true;
  return false;
}

bool FormatCompressesDepth(const BmpkitFormat& format, int32_t bits) {
  for (int32_t depth : format.compressed)
    if (depth != 0 && depth == bits) return true;
  return false;
}

}  // namespace bmpkit

extern "C" {

BMPKIT_API const BmpkitFormat* bmpkit_formats(int32_t* count) {
  if (count != nullptr) *count = kFormatCount;
  return kFormats;
}

BMPKIT_API const BmpkitFormat* bmpkit_format_by_name(const char* name) {
  if (name == nullptr) return nullptr;
  for (const BmpkitFormat& format : kFormats)
    if (strcmp(format.name, name) == 0) return &format;
  return nullptr;
}

BMPKIT_API const BmpkitFormat* bmpkit_format_by_code(int32_t code) {
  for (const BmpkitFormat& format : kFormats)
    if (format.code == code) return &format;
  return nullptr;
}

BMPKIT_API const BmpkitFormat* bmpkit_format_by_extension(const char* extension) {
  if (extension == nullptr) return nullptr;
  if (extension[0] == '.') ++extension;
  // The first format of an extension is the one a new file of it gets.
  for (const BmpkitFormat& format : kFormats)
    if (strcasecmp(format.extension, extension) == 0) return &format;
  return nullptr;
}

BMPKIT_API const char* bmpkit_format_name(int32_t format) {
  if (format == FMT_DIB) return "DIB";
  const BmpkitFormat* known = bmpkit_format_by_code(format);
  return known != nullptr ? known->title : "unknown";
}

}  // extern "C"
