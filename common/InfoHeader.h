// The info header of a bitmap or of a classic icon image, parsed from its
// bytes into a plain record. The information query and the load driver both
// describe an image through it, so each size rule of the header lives here.
// Each caller reads the bytes its own way and decides what a header that is
// too short means to its host.
#pragma once

#include <stdint.h>

// Which layout the stored size selects.
enum class InfoHeaderLayout {
  Core,      // 12 bytes (OS/2 1.x): 16-bit dimensions, 3-byte colour entries
  Windows,   // 40 bytes
  Extended,  // any other size from 16 on: OS/2 2.x and the longer Windows headers
};

// Channel order of InfoHeader::Masks.
enum : uint32_t { MASK_RED = 0, MASK_GREEN = 1, MASK_BLUE = 2, MASK_ALPHA = 3, MASK_CHANNELS = 4 };

// What one info header says. Fields the stored size does not reach are 0.
struct InfoHeader {
  InfoHeaderLayout Layout = InfoHeaderLayout::Windows;
  uint32_t Size = 0;            // as stored
  int32_t Width = 0;
  int32_t Height = 0;           // an icon image: its own rows, without the mask's
  int32_t HeightField = 0;      // as stored (an icon image: image and mask rows)
  uint16_t Planes = 0;
  int32_t BitsPerPixel = 0;
  uint32_t Compression = 0;     // BI_RGB where the header holds none
  uint32_t ImageSize = 0;
  // The resolution, where the header holds one; a 40-byte header's 0 means
  // "not given" and leaves the host's value alone.
  bool HasResolution = false;
  bool ResolutionWhenNonZero = false;
  int32_t XPelsPerMeter = 0;
  int32_t YPelsPerMeter = 0;
  uint32_t ColorsUsed = 0;      // 0: not given
  uint32_t ColorsImportant = 0;
  // The bitfield masks that 52-, 56-, 108- and 124-byte headers hold
  // (alpha from 56 bytes on); other headers are followed by them instead.
  bool MasksInHeader = false;
  uint32_t Masks[MASK_CHANNELS] = {0, 0, 0, 0};
};

enum class InfoHeaderParse {
  Parsed,
  TooSmall,       // below 12 bytes: no layout
  NoBitCount,     // 13 to 15 bytes: dimensions only (Layout, Width and Height are set)
  NotIconHeader,  // an icon image whose header is not 40 bytes
};

// Parses the header whose first `held` bytes are at bytes (at least its
// 4-byte size). Fields past `held` or past the stored size stay 0, so a
// caller holding only the first 12 bytes learns the layout and the size.
InfoHeaderParse ParseInfoHeader(const uint8_t* bytes, uint32_t held, InfoHeader* header);

// The header of a classic icon or cursor image: 40 bytes (with longHeaders,
// for a host that asked for more layouts, also a 52-, 56-, 108- or 124-byte
// Windows header), its height field counting the image rows and the
// AND-mask rows.
InfoHeaderParse ParseIconImageHeader(const uint8_t* bytes, uint32_t held, InfoHeader* header,
                                     bool longHeaders = false);
// The bytes of a classic icon image's header, whose size field says
// storedSize, that a reader holds for ParseIconImageHeader: the 40 of the
// first read, or with longHeaders as much of a longer header as reaches the
// fields described (its first 64 bytes).
uint32_t IconImageHeaderHeld(uint32_t storedSize, bool longHeaders);

// True for the Windows headers: 40 bytes, and the 52-, 56-, 108- and
// 124-byte ones that hold masks. In them compression 4 is JPEG data and 5
// PNG data; in an OS/2 2.x header compression 4 is RLE24.
bool IsWindowsHeaderSize(uint32_t size);

// The name of a compression value in a header of that size ("RLE8",
// "bitfields" or, in an OS/2 2.x header, "Huffman", "JPEG" or "RLE24", ...),
// or "" for one without a name.
const char* CompressionName(uint32_t compression, uint32_t headerSize);

// True when header, parsed from the first bytes of a file, can begin a
// packed DIB: a size of a known layout, one plane, a bit count of a pixel
// layout, a known compression, a positive width and a height.
bool IsPlausibleDibHeader(const InfoHeader& header);

// Where the bitfield masks of a header lie, counted from its first byte, and
// how many bytes they take: inside the longer Windows headers, else right
// after the header (12 bytes; 16 with an alpha mask for compression 6).
struct MaskPlace {
  uint32_t Offset;
  uint32_t Bytes;
  bool AfterHeader;  // the pixel data starts after them
};
MaskPlace MaskPlaceOf(const InfoHeader& header);
// Takes the masks from bytes read at a MaskPlace into header->Masks.
void TakeMasks(const uint8_t* bytes, const MaskPlace& place, InfoHeader* header);

// The resolution the header gives, in dots per inch, into *xDpi and *yDpi.
// Each is left as it was where the header holds none, or holds a 0 that
// means "not given".
void TakeResolution(const InfoHeader& header, int32_t* xDpi, int32_t* yDpi);
