// bmptool's load side: the host kit loads the file (anything the filter
// reads, headerless data described on the command line, or a PNG) into
// RGBA; bmptool keeps it as a HostImage.
#include "HostLoad.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Causes.h"
#include "kit/bmpkit.h"
#include "kit/bmpkit_record.h"

namespace {

int HostError(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return LOAD_RESULT_HOST_ERROR;
}

// The palette file of a headerless load: 1 to 256 entries of 4 bytes,
// read through the kit.
int ReadRawPalette(const std::string& path, BmpkitRaw* raw, std::string* error) {
  Input file;
  std::string why;
  if (!file.Open(path, &why)) return HostError(error, "palette file " + path + ": " + why);
  uint8_t bytes[1025];
  const BmpkitSource source = file.Source();
  const uint64_t size = bmpkit_input_size(source.input);
  const int64_t got = size > sizeof bytes ? static_cast<int64_t>(size) : bmpkit_input_read(source.input, 0, bytes, sizeof bytes);
  if (got < 0)
    return HostError(error, "palette file " + path + ": " + bmpkit_last_error());
  if (got == 0 || got > 1024 || got % 4 != 0)
    return HostError(error, "palette file " + path +
                                ": expected 1 to 256 entries of 4 bytes (blue, green, red, "
                                "reserved), found " + std::to_string(got) + " bytes");
  std::memcpy(raw->palette, bytes, static_cast<size_t>(got));
  raw->palette_count = static_cast<int32_t>(got / 4);
  return 0;
}

// What the command line says of headerless data, as the kit takes it.
int DescribeRaw(const RawDescription& description, int32_t page, BmpkitRaw* raw,
                std::string* error) {
  std::memset(raw, 0, sizeof *raw);
  raw->format = description.Format;
  raw->width = description.Width;
  raw->height = description.Height;
  raw->bits_per_pixel = description.BitsPerPixel;
  raw->top_down = description.TopDown ? 1 : 0;
  raw->use_offset = description.UseOffset ? 1 : 0;
  raw->offset = description.Offset;
  raw->masks_given = description.MasksGiven ? 1 : 0;
  std::memcpy(raw->masks, description.Masks, sizeof raw->masks);
  // Beyond page 1 the kit refuses the load before any palette would count.
  if (description.PaletteFile.empty() || page > 1) return 0;
  return ReadRawPalette(description.PaletteFile, raw, error);
}

// The kit's result as bmptool's: the filter's codes stay (0, FLT_FAILURE,
// becomes LOAD_RESULT_FAILURE so that it cannot be taken for success), the
// kit's own failures are the host's.
int LoadResult(int32_t code) {
  if (code == BMPKIT_ERR_FAILURE) return LOAD_RESULT_FAILURE;
  if (code <= BMPKIT_ERR_TOO_LARGE && code >= BMPKIT_ERR_FAILURE) return LOAD_RESULT_HOST_ERROR;
  return code;
}

}  // namespace

// bmptool's own default, in the kit before any option moves it.
const bool kDefaultLimitSet = (bmpkit_set_max_pixels(kDefaultPictureLimit), true);

void SetPictureLimit(uint64_t pixels) { bmpkit_set_max_pixels(pixels); }
uint64_t PictureLimit() { return bmpkit_max_pixels(); }

std::string PictureLimitRefusal(uint64_t width, uint64_t height) {
  const std::string refusal = bmpkit_picture_limit_refusal(width, height);
  return refusal.empty() ? refusal : refusal + " (--max-pixels N sets another)";
}

std::string OverLimitReason(int32_t code, const FileInfoRecord& described) {
  if (code != FLT_ERR_FORMAT && code != FLT_FAILURE && code != BMPKIT_ERR_FAILURE) return "";
  if (described.Width <= 0 || described.Height == 0) return "";
  const int64_t height = described.Height < 0 ? -static_cast<int64_t>(described.Height) : described.Height;
  const std::string refusal = PictureLimitRefusal(static_cast<uint64_t>(described.Width), static_cast<uint64_t>(height));
  // The module's code stays, as every refusal of its ends.
  return refusal.empty() ? "" : refusal + " (code " + std::to_string(code == BMPKIT_ERR_FAILURE ? FLT_FAILURE : code) + ")";
}

std::string TakeMaxPixels(const std::string& value) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
  if (value.empty() || value[0] < '0' || value[0] > '9' || *end != '\0' || errno != 0 || n == 0)
    return "--max-pixels takes a number of pixels from 1, not '" + value + "'";
  SetPictureLimit(n);
  return "";
}

int LoadHostImage(const Input& input, int32_t page, const RawDescription* raw, HostImage* out,
                  std::string* why, bool keepIndices, bool opaqueRgb) {
  *out = HostImage{};
  std::string reason;
  BmpkitRaw rawRecord;
  const bool headerless = raw != nullptr && raw->Enabled;
  int rc = headerless ? DescribeRaw(*raw, page, &rawRecord, &reason) : 0;
  if (rc == 0) {
    // The module in use is the one LoadFilterModule handed the kit.
    const BmpkitSource source = input.Source();
    BmpkitImage image;
    uint32_t flags = (keepIndices ? BMPKIT_LOAD_KEEP_INDICES : 0) | (opaqueRgb ? BMPKIT_LOAD_RGB : 0);
    int32_t result = bmpkit_load(&source, page, flags, headerless ? &rawRecord : nullptr, &image);
    if (result == FLT_SUCCESS && opaqueRgb && !image.indexed && image.bits_per_pixel != 24) {
      // Packed RGB is for opaque 24-bit pages only: any other page may
      // carry alpha, so it is loaded again as RGBA.
      bmpkit_image_free(&image);
      flags &= ~static_cast<uint32_t>(BMPKIT_LOAD_RGB);
      result = bmpkit_load(&source, page, flags, headerless ? &rawRecord : nullptr, &image);
    }
    if (result == FLT_SUCCESS) {
      const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
      out->Width = image.width;
      out->Height = image.height;
      // The picture keeps the kit's block: no full-size copy.
      if (image.indexed) {
        out->Indices.adopt(image.pixels, pixels);
        out->Palette.assign(image.palette, image.palette + 4 * image.palette_count);
      } else if (flags & BMPKIT_LOAD_RGB) {
        out->Rgb.adopt(image.pixels, pixels * 3);
      } else {
        out->Rgba.adopt(image.pixels, pixels * 4);
      }
      image.pixels = nullptr;
      out->XResolution = image.x_resolution;
      out->YResolution = image.y_resolution;
      out->SourceBits = image.bits_per_pixel;
      bmpkit_image_free(&image);
      return 0;
    }
    // The kit's reason names what in the file's headers no load takes.
    reason = EmptyInputReason(input, result);
    if (reason.empty()) reason = bmpkit_last_error();
    // A refusal of headers that claim a picture over the limit says so.
    if (!headerless && (result == FLT_ERR_FORMAT || result == BMPKIT_ERR_FAILURE)) {
      FileInfoRecord described{};
      const std::string saved = reason;
      bmpkit_describe_record(&source, page, &described, nullptr);
      const std::string over = OverLimitReason(result, described);
      reason = over.empty() ? saved : over;
    }
    rc = LoadResult(result);
    if (result == BMPKIT_ERR_TOO_LARGE) reason += " (--max-pixels N sets another)";
  }
  *out = HostImage{};
  if (why) *why = reason;
  return rc;
}
