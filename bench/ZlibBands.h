// zlib in bands: the alternative the kit's PNG plans were chosen against,
// kept here because only this benchmark compares it. Each band continues
// the stream before it (its window starts with the previous band's last
// 32 KiB) and ends with a sync flush, as a writer splicing them would.
#pragma once

#include <stddef.h>

#include "kit/PngEncode.h"

// zlib's match strategy. Rle looks only one pixel back: on photographs it
// compresses as well as a full search or better, at the speed of Huffman
// coding alone, and on drawings far worse. SmallerOfRleAndDefault deflates
// every band both ways and keeps the smaller.
enum class ZlibStrategy { Default, Filtered, HuffmanOnly, Rle, SmallerOfRleAndDefault };

struct ZlibBandsPlan {
  int Level = 6;  // 1..9
  bmpkit::PngFilter Filter = bmpkit::PngFilter::Paeth;
  unsigned Threads = 1;
  ZlibStrategy Strategy = ZlibStrategy::Default;
};

// The bytes of the picture's zlib stream (header and Adler-32 included)
// made in bands on plan.Threads threads; 0 when zlib fails.
size_t ZlibBandsBytes(const bmpkit::PngPicture& picture, const ZlibBandsPlan& plan);
