// bmptool's own look at an icon or cursor directory, read through imgcore:
// what the filter's information query does not say per page.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct IconListingPage {
  int32_t Width = 0;   // from the entry, 0 read as 256
  int32_t Height = 0;
  uint32_t BytesInResource = 0;
  uint32_t ImageOffset = 0;
  bool Png = false;    // the image data starts with the PNG signature
  // From the image's own header (info header or PNG IHDR); 0 when unreadable.
  int32_t ImageWidth = 0;
  int32_t ImageHeight = 0;
  int32_t ImageBits = 0;
  // A cursor entry's hotspot (the fields an icon entry calls planes and
  // bit count).
  uint16_t HotspotX = 0;
  uint16_t HotspotY = 0;
};


struct IconListing {
  uint16_t Type = 0;   // 1 icon, 2 cursor
  std::vector<IconListingPage> Pages;
};

enum IconListingState {
  ICON_LISTING_READ,     // an icon or cursor directory
  ICON_LISTING_ABSENT,   // no file, or an empty one
  ICON_LISTING_OTHER,    // some other file
  ICON_LISTING_BROKEN,   // a directory that cannot be read whole
};

IconListingState ReadIconListing(const std::string& path, IconListing* directory,
                                     std::string* error);

// The page a reader shows when none is named: the largest, then the deepest
// (as Pillow picks); counted from 1, 0 for a listing without pages.
int32_t LargestPage(const IconListing& listing);

// Sets the hotspot in the directory entry of a cursor's page (from 1) of
// the file at path; false with the system's reason.
bool WriteIconHotspot(const std::string& path, int32_t page, uint16_t x, uint16_t y, std::string* error);
