// The pages of an icon or cursor file as the kit lists them, in one pass
// over its directory, and the page a reader shows when none is named.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "kit/bmpkit.h"

class PageListing {
 public:
  PageListing() = default;
  PageListing(const PageListing&) = delete;
  PageListing& operator=(const PageListing&) = delete;
  ~PageListing() { bmpkit_listing_free(&kit_); }

  // Lists the source's pages: FLT_SUCCESS; BMPKIT_ERR_NOT_ICON for a file
  // that is not an icon or cursor file; another failure (a directory cut
  // short) with why in words.
  // flags: BMPKIT_LIST_... (BMPKIT_LIST_DESCRIBE: each page described by
  // the module too).
  int32_t List(const BmpkitSource& source, std::string* why, uint32_t flags = 0);

  bool Cursor() const { return kit_.format == FMT_CUR; }
  size_t Count() const { return kit_.count > 0 ? static_cast<size_t>(kit_.count) : 0; }
  // Page number (from 1; within Count()).
  const BmpkitPage& Page(int32_t number) const { return kit_.pages[number - 1]; }
  // The page shown when none is named: the largest, then the deepest (as
  // Pillow picks); 0 for a listing of no pages.
  int32_t Largest() const;

 private:
  BmpkitListing kit_{};
};
