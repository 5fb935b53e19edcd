/*
 * Keeps one kit listing, which each List call frees and refills, and picks from it the page with
 * the greatest area, equal areas going to the deeper page.
 */
#include "PageListing.h"

int32_t PageListing::List(const BmpkitSource& source, std::string* why, uint32_t flags) {
  bmpkit_listing_free(&kit_);
  const int32_t result = bmpkit_list_pages(&source, flags, &kit_);
  if (result != FLT_SUCCESS && why != nullptr) *why = bmpkit_last_error();
  return result;
}

int32_t PageListing::Largest() const {
  int32_t best = 0;
  uint64_t bestArea = 0;
  int32_t bestBits = -1;
  for (int32_t number = 1; number <= static_cast<int32_t>(Count()); ++number) {
    const BmpkitPage& page = Page(number);
    // The image's own header, else the directory entry's.
    const int32_t w = page.width > 0 ? page.width : page.entry_width;
    const int32_t h = page.height > 0 ? page.height : page.entry_height;
    const uint64_t area = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    // The first page is taken even with an area of 0; strict comparisons then keep the earlier of
    // equals: 32x32 pages of 8, 32 and 32 bits give page 2.
    if (best == 0 || area > bestArea || (area == bestArea && page.bits_per_pixel > bestBits)) {
      best = number;
      bestArea = area;
      bestBits = page.bits_per_pixel;
    }
  }
  return best;
}
