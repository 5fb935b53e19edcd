// bmptool's save side, through the host kit: the picture, the format, the
// depth and the page edit go to bmpkit_save, which runs fltSave with the
// kit's conversion and PNG callbacks.
#include "HostSave.h"

#include <string.h>

#include "Causes.h"
#include "kit/bmpkit.h"
#include "kit/bmpkit_png.h"

int SaveHostImage(const FilterModule& module, const HostImage& image, const std::string& outPath,
                  const std::string& writePath, const SaveChoice& choice, std::string* error,
                  SaveOutcome* outcome) {
  auto fail = [&](int code, const std::string& reason) {
    if (error != nullptr) *error = outPath + ": " + reason;
    return code;
  };
  if (module.Save == nullptr) return fail(FLT_ERR_INVALID_PARAMETER, "no filter module loaded");
  const size_t pixels = static_cast<size_t>(image.Width < 0 ? 0 : image.Width) *
                        static_cast<size_t>(image.Height < 0 ? 0 : image.Height);
  if (image.Width < 0 || image.Height < 0 ||
      (image.Indexed()     ? image.Indices.size() != pixels || image.Palette.size() > 1024
       : image.PackedRgb() ? image.Rgb.size() != pixels * 3
                           : image.Rgba.size() != pixels * 4)) {
    return fail(FLT_ERR_INVALID_PARAMETER, "the picture is malformed");
  }
  const BmpkitImage picture = KitPicture(image);

  BmpkitSave save;
  memset(&save, 0, sizeof save);
  save.format = choice.PngPages ? FMT_ICO_PNG : choice.Format;
  save.bits_per_pixel = choice.BitsPerPixel;
  save.edit = (choice.PageFlags & SAVE_REPLACE_PAGE) != 0  ? BMPKIT_REPLACE_PAGE
              : (choice.PageFlags & SAVE_INSERT_PAGE) != 0 ? BMPKIT_ADD_PAGE
                                                           : BMPKIT_NEW_FILE;
  save.page = choice.Page;
  save.hotspot_given = !choice.HotspotGiven ? 0 : choice.HotspotKept ? BMPKIT_HOTSPOT_KEPT : 1;
  save.hotspot_x = choice.HotspotX;
  save.hotspot_y = choice.HotspotY;
  save.colors = choice.Colors;
  save.no_dither = choice.NoDither ? 1 : 0;
  BmpkitSaved saved;
  memset(&saved, 0, sizeof saved);
  const int32_t result = bmpkit_save(writePath.c_str(), &picture, &save, &saved);
  if (outcome != nullptr) {
    outcome->Format = saved.format;
    outcome->BitsPerPixel = saved.bits_per_pixel;
    outcome->KeptAlpha = saved.kept_alpha != 0;
  }
  if (result == FLT_SUCCESS) return 0;
  std::string reason = bmpkit_last_error();
  BmpkitFailure failure;
  bmpkit_last_failure(&failure);
  if (failure.kind == BMPKIT_KIND_IO && failure.system_error != 0) {
    // A file that cannot be written is no matter of its depth: it says so
    // as every output does, with the system's reason.
    reason = ResultCodeText(result) + std::string(": ") + strerror(failure.system_error);
  } else if (saved.bits_per_pixel != 0 && result > BMPKIT_ERR_TOO_LARGE) {
    // The module refused the save at the depth the kit gave it; a depth
    // bmptool chose is said to be its choice.
    reason = "cannot save at " + std::to_string(saved.bits_per_pixel) + " bits" +
             (choice.BitsPerPixel == 0 ? " (the depth chosen for the picture)" : "") + ": " +
             ResultCodeLine(result);
    const std::string png = bmpkit_png_last_error();
    if (!png.empty()) reason += " (PNG: " + png + ")";
  }
  // What would do instead.
  const int32_t format = save.format;
  if (result == FLT_ERR_BITS_PER_PIXEL) reason += "; " + FormatInMessages(format) + " takes " + SavedDepths(format);
  if (result == FLT_ERR_ICON_SIZE && (format == FMT_ICO || format == FMT_CUR || format == FMT_ICO_PNG))
    reason += "; the picture is " + std::to_string(image.Width) + " x " + std::to_string(image.Height) +
              ", and an icon or cursor page is at most 255 x 255 (an icon's PNG page 256 x 256): "
              "'bmptool icon OUT IN --sizes ...' resizes";
  return fail(result == BMPKIT_ERR_FAILURE ? SAVE_RESULT_FAILURE : result, reason);
}
