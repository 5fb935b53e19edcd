// The stored fields of a bitmap's info header, through the module's own
// header parser.
#include <string.h>

#include "KitInternal.h"
#include "common/InfoHeader.h"

using namespace bmpkit;

namespace {

// File header (14 bytes), and a bitmap array's own 14 before it.
constexpr size_t kFileHeader = 14;
constexpr size_t kLongestHeader = 124;

}  // namespace

extern "C" {

BMPKIT_API int32_t bmpkit_stored_header(const BmpkitSource* source, BmpkitStoredHeader* out) {
  if (out == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "no record for the header");
  memset(out, 0, sizeof *out);
  if (source == nullptr) return Fail(FLT_ERR_OPEN, "no file given");
  try {
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!ReadSourceBytes(source, 2 * kFileHeader + kLongestHeader, &bytes, &reason))
      return Fail(FLT_ERR_OPEN, reason);
    size_t start = 0;
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'A') start = 2 * kFileHeader;
    else if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') start = kFileHeader;
    if (start > 0 && (bytes.size() < start || bytes[start - kFileHeader] != 'B'))
      return Fail(FLT_ERR_READ, "the file ends inside its headers");
    if (bytes.size() < start + 12) {
      if (start == 0) return Fail(FLT_ERR_FORMAT, "not a bitmap file");
      return Fail(FLT_ERR_READ, "the file ends inside its headers");
    }
    InfoHeader header;
    const uint32_t held = static_cast<uint32_t>(bytes.size() - start);
    const InfoHeaderParse parsed = ParseInfoHeader(bytes.data() + start, held, &header);
    // The size field is read whatever the rest holds.
    if (start > 0 && header.Size > held && header.Size <= kLongestHeader)
      return Fail(FLT_ERR_READ, "the file ends inside its info header");
    if (parsed != InfoHeaderParse::Parsed)
      return Fail(FLT_ERR_FORMAT, "not an info header the module reads");
    // A packed DIB is recognised by its header alone.
    if (start == 0 && !IsPlausibleDibHeader(header))
      return Fail(FLT_ERR_FORMAT, "not a bitmap file");
    out->header_size = header.Size;
    out->compression = header.Compression;
    out->has_resolution = header.HasResolution ? 1 : 0;
    out->x_pixels_per_metre = header.XPelsPerMeter;
    out->y_pixels_per_metre = header.YPelsPerMeter;
    out->colors_used = header.ColorsUsed;
    return Succeed();
  } catch (const std::bad_alloc&) {
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
}

}  // extern "C"
