// bmptool's load side: a file (anything the filter reads, headerless data
// described on the command line, or a PNG) into a HostImage.
#pragma once

#include <stdint.h>

#include <string>

#include "FilterModule.h"
#include "HostImage.h"
#include "Input.h"
#include "kit/bmpkit.h"

// Loads a page of the input: 0 on success, else the filter's result code,
// with why holding the reason in plain words and the code (the caller names
// the file). A filter result of 0 (FLT_FAILURE) comes back as
// LOAD_RESULT_FAILURE so that it cannot be taken for success; failures of
// the host itself (a size too large to hold, a page out of range, a PNG
// that does not decode) come back as LOAD_RESULT_HOST_ERROR.
//
// page counts from 1; 0 or below selects the first page, and a page beyond
// the file's last is refused. raw is null (or not Enabled) for files with
// headers.
// keepIndices: an indexed file (1 to 8 bits) comes back as its indices and
// palette rather than RGBA (icons and PNGs always come back as RGBA).
// opaqueRgb: a 24-bit page comes back as packed RGB (HostImage::Rgb), for a
// save to a 24-bit BMP with no RGBA copy; any other depth as without it.
int LoadHostImage(const Input& input, int32_t page, const RawDescription* raw, HostImage* out,
                  std::string* why, bool keepIndices = false, bool opaqueRgb = false);

enum : int {
  LOAD_RESULT_FAILURE = -1000000,
  LOAD_RESULT_HOST_ERROR = -1000001,
};

// The largest picture a load makes, in pixels, checked from the headers
// before anything is allocated (a file of a few bytes may claim gigapixels).
// The default is Pillow's: twice its 89,478,485-pixel warning.
constexpr uint64_t kDefaultPictureLimit = 178956970;
void SetPictureLimit(uint64_t pixels);  // --max-pixels
uint64_t PictureLimit();
// "" when width x height is within the limit, else why not and what to do.
std::string PictureLimitRefusal(uint64_t width, uint64_t height);
// For a file the module refused (FLT_ERR_FORMAT or FLT_FAILURE): when the
// headers it read claim a picture over the limit, that refusal with its
// cure, as every picture over the limit is refused ("the picture is too
// large: ... (--max-pixels N sets another)") and the module's code, else "".
std::string OverLimitReason(int32_t code, const FileInfoRecord& described);
// Reads --max-pixels' value: a whole number from 1; "" when taken.
std::string TakeMaxPixels(const std::string& value);

// Largest picture the host holds: width x height x 4 bytes of RGBA.
constexpr uint64_t kHostImageByteLimit = BMPKIT_MAX_BYTES;
