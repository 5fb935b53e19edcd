/*
 * Checks save and raw requests without changing them: each function returns at the first fault it
 * finds, with a message that names the rule broken. The format table decides what can be saved, so
 * CheckSaveFormat asks IsSaveFormat, and CheckSaveChoice runs CheckSaveFormat before it judges the
 * edit, because its page test looks the same format up again. The picture and raw checks let a
 * null pointer pass, while a null save choice is refused.
 */
#include "KitRequests.h"

#include <algorithm>
#include <string>

#include "KitInternal.h"

namespace bmpkit {

bool IsSaveFormat(int32_t format) { return bmpkit_format_by_code(format) != nullptr; }

int32_t CheckSaveFormat(int32_t format) {
  if (IsSaveFormat(format)) return FLT_SUCCESS;
  return Fail(FLT_ERR_INVALID_PARAMETER,
              "bad request: format " + std::to_string(format) + " is not one the kit saves");
}

int32_t CheckSaveChoice(const BmpkitSave* save) {
  if (save == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "bad request: no save choice given");
  int32_t checked = CheckSaveFormat(save->format);
  if (checked != FLT_SUCCESS) return checked;
  if (save->edit != BMPKIT_NEW_FILE && save->edit != BMPKIT_ADD_PAGE &&
      save->edit != BMPKIT_REPLACE_PAGE)
    return Fail(FLT_ERR_INVALID_PARAMETER,
                "bad request: edit " + std::to_string(save->edit) +
                    " is none of BMPKIT_NEW_FILE, BMPKIT_ADD_PAGE, BMPKIT_REPLACE_PAGE");
  // The lookup is dereferenced without a null test because CheckSaveFormat has already found this
  // format in the table; this test has to stay after that call.
  if (save->edit != BMPKIT_NEW_FILE && !bmpkit_format_by_code(save->format)->pages)
    return Fail(FLT_ERR_INVALID_PARAMETER, std::string("bad request: a page edit saves an icon or "
                                                       "cursor page, not ") +
                                               bmpkit_format_name(save->format));
  return FLT_SUCCESS;
}

int32_t CheckPictureValues(const BmpkitImage* image) {
  if (image == nullptr) return FLT_SUCCESS;  // the save's own check names it
  if (image->indexed != 0 && image->indexed != 1 && image->indexed != BMPKIT_PIXELS_RGB)
    return Fail(FLT_ERR_INVALID_PARAMETER,
                "bad request: indexed " + std::to_string(image->indexed) +
                    " is none of 0 (RGBA), 1 (indices), BMPKIT_PIXELS_RGB");
  // Only an indexed picture with pixels, a size and a palette count in range can be scanned. The
  // rest leave with success, so that result does not mean the pixels or the size were found good.
  if (image->indexed != 1 || image->pixels == nullptr || image->width <= 0 || image->height <= 0 ||
      image->palette_count < 0 || image->palette_count > 256)
    return FLT_SUCCESS;
  // An index with no entry has no colour: saving it as some colour would
  // store a picture the caller never gave.
  const int32_t entries = image->palette_count;
  if (entries == 256) return FLT_SUCCESS;  // every byte names an entry
  // Widened before multiplying, since 50000 x 50000 does not fit an int32_t. The scan takes one
  // byte per pixel and no padding between rows.
  const size_t pixels = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
  // A byte-wide maximum without a branch: the compiler makes it one vector
  // instruction per 32 or 64 indices, so the check costs little beside the save.
  uint8_t highest = 0;
  for (size_t i = 0; i < pixels; ++i) highest = std::max(highest, image->pixels[i]);
  // With 16 entries a highest index of 15 passes and 16 is refused; with an empty palette even
  // index 0 is refused.
  if (highest >= entries)
    return Fail(FLT_ERR_INVALID_PARAMETER,
                "bad request: index " + std::to_string(highest) + " has no palette entry (the palette has " +
                    std::to_string(entries) + ")");
  return FLT_SUCCESS;
}

int32_t CheckRawRequest(const BmpkitRaw* raw) {
  if (raw == nullptr) return FLT_SUCCESS;
  // A range test, so a code given a value between these two would be accepted as well.
  if (raw->format < FMT_RAW || raw->format > FMT_RAW_BITFIELDS)
    return Fail(FLT_ERR_INVALID_PARAMETER,
                "bad request: raw format " + std::to_string(raw->format) +
                    " is none of FMT_RAW, FMT_RAW_RLE4, FMT_RAW_RLE8, FMT_RAW_BITFIELDS");
  // One mask with a bit set is enough to pass, and the masks count only when masks_given is set.
  if (raw->masks_given && raw->masks[0] == 0 && raw->masks[1] == 0 && raw->masks[2] == 0)
    return Fail(FLT_ERR_INVALID_PARAMETER,
                "bad request: the red, green and blue masks are all 0, so no pixel has a colour");
  if (raw->palette_count < 0 || raw->palette_count > 256)
    return Fail(FLT_ERR_INVALID_PARAMETER, "bad request: a raw palette has 0 to 256 entries, not " +
                                               std::to_string(raw->palette_count));
  return FLT_SUCCESS;
}

}  // namespace bmpkit
