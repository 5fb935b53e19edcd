// The facts of files and pages that hosts would otherwise read from the
// bytes themselves: header versions, alpha, directory entries, listings.
#include <string.h>

#include "KitInternal.h"

using namespace bmpkit;

extern "C" {

BMPKIT_API const char* bmpkit_kind_name(int32_t format, int32_t header) {
  switch (format) {
    case FMT_ICO:
    case FMT_ICO_PNG: return "ICO";
    case FMT_CUR: return "CUR";
    case FMT_DIB: return "DIB";
    case FMT_PNG: return "PNG";
    case FMT_OS2: return "OS/2 1.x";
    case FMT_BMP:
    case FMT_BMP_RLE:
    case FMT_OS2_2:
      switch (header) {
        case BMPKIT_HEADER_CORE: return "OS/2 1.x";
        case BMPKIT_HEADER_V2: return "BMP v2";
        case BMPKIT_HEADER_V3: return "BMP v3";
        case BMPKIT_HEADER_V4: return "BMP v4";
        case BMPKIT_HEADER_V5: return "BMP v5";
        case BMPKIT_HEADER_OS2V2: return "OS/2 2.x";
        default: return format == FMT_OS2_2 ? "OS/2 2.x" : "BMP";
      }
    default: return bmpkit_format_name(format);
  }
}

BMPKIT_API int32_t bmpkit_describe_page(const BmpkitSource* source, int32_t page,
                                        BmpkitInfo* info) {
  return bmpkit_info(source, page, info);
}

BMPKIT_API int32_t bmpkit_list_pages(const BmpkitSource* source, uint32_t flags,
                                     BmpkitListing* listing) {
  (void)source;
  (void)flags;
  if (listing == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "no record for the listing");
  memset(listing, 0, sizeof *listing);
  return Fail(BMPKIT_ERR_NOT_ICON, "not written yet");
}

BMPKIT_API void bmpkit_listing_free(BmpkitListing* listing) {
  if (listing == nullptr) return;
  free(listing->pages);
  memset(listing, 0, sizeof *listing);
}

}  // extern "C"
