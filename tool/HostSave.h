// bmptool's save side: one call that saves a HostImage through the host kit,
// whose callbacks give fltSave the picture in the file's depth and its PNG
// pages.
#pragma once

#include <stdint.h>

#include <string>

#include "FilterModule.h"
#include "HostImage.h"

struct SaveChoice {
  int32_t Format = 0;
  int32_t BitsPerPixel = 0;  // 0: default
  int32_t Page = 0;
  uint32_t PageFlags = 0;    // SAVE_INSERT_PAGE or SAVE_REPLACE_PAGE for a page edit
  bool PngPages = false;     // page operations write FMT_ICO_PNG pages
  bool HotspotGiven = false; // a cursor page's hotspot, written into its entry: one that must
  bool HotspotKept = false;  // lie on the page, or one kept from another page, written as it is
  int32_t HotspotX = 0, HotspotY = 0;
  int32_t Colors = 0;        // palette depths: the most colours (0: what the depth holds)
  bool NoDither = false;     // palette depths: nearest colours, no dithering
};

// What a save wrote: the filter writes an RLE format at other depths uncompressed.
struct SaveOutcome {
  int32_t Format = 0;
  int32_t BitsPerPixel = 0;
  bool KeptAlpha = false;  // a 32-bit file whose pixels carry the alpha
};

// 0 on success, else the filter's result code (with error naming it). A
// filter result of 0 (FLT_FAILURE) comes back as SAVE_RESULT_FAILURE so that
// it cannot be taken for success. The file written is writePath; messages
// name outPath, the file the user named. outcome (may be null) receives the
// format and depth written. Without a depth the save takes 32 for a picture
// with alpha wherever the filter keeps it, else the source's own, 24 for
// sources the format cannot hold, and 32 only where the format keeps alpha.
int SaveHostImage(const FilterModule& module, const HostImage& image, const std::string& outPath,
                  const std::string& writePath, const SaveChoice& choice, std::string* error,
                  SaveOutcome* outcome = nullptr);
enum : int { SAVE_RESULT_FAILURE = -1000000 };
