// The headers behind one page of a file, read through imgcore and judged by
// the module's own rule units: the facts the kit describes and the refusals
// it explains.
#pragma once

#include <stdint.h>

#include <string>

#include "KitInternal.h"
#include "common/InfoHeader.h"
#include "common/Layouts.h"
#include "common/Load.h"

namespace bmpkit {

struct PageHeaders {
  uint64_t FileLength = 0;
  // An icon or cursor file: its directory and the entry of Page.
  bool Icon = false;
  uint16_t Type = 0;
  uint16_t Count = 0;
  int32_t Page = 0;           // the page read (the one asked, held to the file's pages)
  bool HasEntry = false;
  IconDirEntry_Layout Entry{};
  bool Png = false;           // the page's image is a PNG stream
  // A bitmap or bitmap array ("BM", "BA"), a PNG file, or else perhaps a packed DIB.
  bool Bitmap = false;
  bool PngFile = false;
  bool Dib = false;
  bool ArrayInArray = false;  // a bitmap array whose first entry is another array
  uint64_t DataOffset = 0;    // a bitmap's, from its file header
  // The info header: where it starts, how many of its bytes the file holds
  // (up to 64) and what the module's parser makes of them.
  uint64_t InfoStart = 0;
  bool HeaderRead = false;
  uint32_t Held = 0;
  uint8_t Bytes[64] = {};
  InfoHeaderParse Parse = InfoHeaderParse::TooSmall;
  InfoHeader Header;
};

// Reads the headers of page (held to the file's pages) of the file on
// stream; false when the stream cannot be read at all.
bool ReadPageHeaders(CoreStream stream, int32_t page, uint32_t optionFlags, PageHeaders* out);
// BMPKIT_HEADER_... of the info header read.
int32_t HeaderVersionOf(const PageHeaders& headers);
// Reads the bitfield masks the delivery is planned with into headers->Header.
bool ReadMasksOf(CoreStream stream, PageHeaders* headers, uint32_t optionFlags);

// What the module's rules refuse of a page, and the feature in words ("" when
// they refuse nothing the headers show).
struct Refusal {
  int32_t Kind = BMPKIT_KIND_NONE;
  std::string Feature;
};
// The words for what a rule of the module refused of header.
std::string RefusedFeatureWords(RefusedFeature why, const InfoHeader& header);
Refusal ExplainRefusal(CoreStream stream, PageHeaders* headers, uint32_t optionFlags);

// True when some pixel of a row of blue, green, red, alpha bytes has an
// alpha that is not 0: such pixels carry alpha, all 0 is an unset channel.
bool HasAlphaByte(const uint8_t* bgra, size_t width);
// BMPKIT_ALPHA_REAL for a classic 32-bit icon or cursor page some of whose
// pixels' alpha bytes are not 0, else BMPKIT_ALPHA_NONE; UNKNOWN for 32-bit
// bitfield pixels, which only a load delivers.
int32_t ClassicIconAlpha(CoreStream stream, const PageHeaders& headers);

// BMPKIT_ALPHA_REAL for a PNG page (bytes at offset) whose own chunks give
// it alpha (an alpha channel or tRNS), whatever its directory entry says.
int32_t PngPageAlpha(CoreStream stream, uint32_t offset, uint32_t bytes, uint64_t fileLength);

}  // namespace bmpkit
