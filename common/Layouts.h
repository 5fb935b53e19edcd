// On-disk structures of every format the filter reads or writes, as records
// of byte arrays (all fields little-endian), and the helpers that read and
// write their fields. Field offsets are visible here and nowhere else.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "FormatMath.h"
#include "../filter/FilterCodes.h"

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(GetU32(p)); }
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// PNG chunks hold their numbers big-endian.
inline uint32_t GetU32BigEndian(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void PutU32BigEndian(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// First 16-bit values of the files we recognise.
enum : uint16_t {
  SIGNATURE_BM = 0x4D42,  // "BM"
  SIGNATURE_BA = 0x4142,  // "BA"
  SIGNATURE_ICON_DIR = 0,
};

// Info header sizes that select a layout.
enum : uint32_t {
  CORE_HEADER_SIZE = 12,     // BITMAPCOREHEADER (OS/2 1.x)
  INFO_HEADER_SIZE = 40,     // BITMAPINFOHEADER
  INFO_HEADER2_SIZE = 64,    // BITMAPINFOHEADER2 as written
  INFO_HEADER_V5_SIZE = 124, // BITMAPV5HEADER
  MIN_INFO_HEADER_SIZE = 12,
};

// Compression values.
enum : uint32_t {
  BI_RGB = 0,
  BI_RLE8 = 1,
  BI_RLE4 = 2,
  BI_BITFIELDS = 3,
  BI_JPEG = 4,              // Windows headers; in an OS/2 2.x header at 24 bits, RLE24
  BI_RLE24 = 4,
  BI_PNG = 5,
  BI_ALPHABITFIELDS = 6,    // bitfields with an alpha mask after the other three
};

// BITMAPFILEHEADER, 14 bytes.
struct BitmapFileHeader_Layout {
  uint8_t Type[2];
  uint8_t FileSize[4];
  uint8_t Reserved1[2];
  uint8_t Reserved2[2];
  uint8_t DataOffset[4];
};
static_assert(sizeof(BitmapFileHeader_Layout) == 14, "BITMAPFILEHEADER is 14 bytes");

// OS/2 BITMAPARRAYFILEHEADER, 14 bytes; the first bitmap's file header follows.
struct BitmapArrayHeader_Layout {
  uint8_t Type[2];
  uint8_t HeaderSize[4];
  uint8_t NextOffset[4];
  uint8_t DisplayWidth[2];
  uint8_t DisplayHeight[2];
};
static_assert(sizeof(BitmapArrayHeader_Layout) == 14, "bitmap-array header is 14 bytes");

// BITMAPCOREHEADER, 12 bytes.
struct CoreHeader_Layout {
  uint8_t Size[4];
  uint8_t Width[2];
  uint8_t Height[2];
  uint8_t Planes[2];
  uint8_t BitCount[2];
};
static_assert(sizeof(CoreHeader_Layout) == 12, "BITMAPCOREHEADER is 12 bytes");

// BITMAPINFOHEADER, 40 bytes; also the first 40 bytes of every longer header.
struct InfoHeader_Layout {
  uint8_t Size[4];
  uint8_t Width[4];
  uint8_t Height[4];
  uint8_t Planes[2];
  uint8_t BitCount[2];
  uint8_t Compression[4];
  uint8_t ImageSize[4];
  uint8_t XPelsPerMeter[4];
  uint8_t YPelsPerMeter[4];
  uint8_t ColorsUsed[4];
  uint8_t ColorsImportant[4];
};
static_assert(sizeof(InfoHeader_Layout) == 40, "BITMAPINFOHEADER is 40 bytes");

// BITMAPINFOHEADER2 (OS/2 2.x), 64 bytes as written.
struct InfoHeader2_Layout {
  InfoHeader_Layout Base;
  uint8_t Units[2];
  uint8_t Reserved[2];
  uint8_t Recording[2];
  uint8_t Rendering[2];
  uint8_t Size1[4];
  uint8_t Size2[4];
  uint8_t ColorEncoding[4];
  uint8_t Identifier[4];
};
static_assert(sizeof(InfoHeader2_Layout) == 64, "BITMAPINFOHEADER2 is 64 bytes");

// The red, green and blue masks of BI_BITFIELDS data, 12 bytes. The Windows
// headers of 52, 56, 108 and 124 bytes hold them at offset 40 (right after
// the InfoHeader_Layout fields); every other header is followed by them.
struct BitfieldMasks_Layout {
  uint8_t Red[4];
  uint8_t Green[4];
  uint8_t Blue[4];
};
static_assert(sizeof(BitfieldMasks_Layout) == 12, "bitfield masks are 12 bytes");

// The first 56 bytes of a Windows header that holds masks: from 56 bytes on,
// an alpha mask follows the three colour masks.
struct InfoHeaderMasks_Layout {
  InfoHeader_Layout Base;
  BitfieldMasks_Layout Masks;
  uint8_t Alpha[4];
};
static_assert(sizeof(InfoHeaderMasks_Layout) == 56, "a header with an alpha mask is 56 bytes on");

// BITMAPV5HEADER, 124 bytes: the masks, then the colour space.
struct InfoHeaderV5_Layout {
  InfoHeaderMasks_Layout Masked;
  uint8_t ColorSpaceType[4];
  uint8_t Endpoints[36];
  uint8_t Gamma[12];
  uint8_t Intent[4];
  uint8_t ProfileData[4];
  uint8_t ProfileSize[4];
  uint8_t Reserved[4];
};
static_assert(sizeof(InfoHeaderV5_Layout) == 124, "BITMAPV5HEADER is 124 bytes");

enum : uint32_t {
  LCS_SRGB = 0x73524742,   // 'sRGB'
  LCS_GM_IMAGES = 4,       // perceptual rendering
};

// ICONDIR, 6 bytes, at offset 0 of an icon or cursor file.
struct IconDir_Layout {
  uint8_t Reserved[2];
  uint8_t Type[2];
  uint8_t Count[2];
};
static_assert(sizeof(IconDir_Layout) == 6, "ICONDIR is 6 bytes");

enum : uint16_t {
  ICON_TYPE_ICON = 1,
  ICON_TYPE_CURSOR = 2,
};

// Cursor files hold classic images only: the query refuses a PNG image in
// one, so no page operation may write one there.
inline bool DirectoryTypeHoldsPng(uint16_t type) { return type != ICON_TYPE_CURSOR; }

// What a description or load with these LoadOptions.Flags reads as a PNG
// page: an icon's always, a cursor's for a host that asked for them.
inline bool ReadsPngPageOf(uint16_t type, uint32_t optionFlags) {
  return DirectoryTypeHoldsPng(type) || (optionFlags & LOAD_CURSOR_PNG_PAGES) != 0;
}

// ICONDIRENTRY, 16 bytes; the entry of page p lies at IconEntryPosition(p).
struct IconDirEntry_Layout {
  uint8_t Width;       // 0 stands for 256
  uint8_t Height;      // 0 stands for 256
  uint8_t ColorCount;
  uint8_t Reserved;
  uint8_t Planes[2];   // cursor: hotspot x
  uint8_t BitCount[2]; // cursor: hotspot y
  uint8_t BytesInResource[4];
  uint8_t ImageOffset[4];
};
static_assert(sizeof(IconDirEntry_Layout) == 16, "ICONDIRENTRY is 16 bytes");

// An icon (not cursor) entry of a 32-bit image, which exists only where the
// save keeps alpha, names its planes and depth: readers look there to find
// the alpha. A cursor entry holds its hotspot in those fields instead.
inline void NameAlphaImageInEntry(IconDirEntry_Layout* entry, bool cursor, int32_t bitsPerPixel) {
  if (cursor || bitsPerPixel != 32) return;
  PutU16(entry->Planes, 1);
  PutU16(entry->BitCount, 32);
}

// What the directory entry of an icon or cursor image says of it.
struct IconEntryFacts {
  int32_t Width = 0;          // 256 is stored as 0
  int32_t Height = 0;
  int32_t ColorBits = 0;      // the depth whose colour count the entry holds
  int32_t BitsPerPixel = 0;   // the depth the image is saved at
  bool Cursor = false;        // a cursor entry: planes and depth hold the hotspot
  bool Png = false;           // a PNG image: the entry names its depth
};

// The one builder of directory entries: size, colour count and what the
// planes and depth fields hold. Bytes in resource, offset and a cursor's
// hotspot are the caller's (0 here).
inline void BuildIconEntry(const IconEntryFacts& facts, IconDirEntry_Layout* entry) {
  *entry = IconDirEntry_Layout{};
  entry->Width = static_cast<uint8_t>(facts.Width);
  entry->Height = static_cast<uint8_t>(facts.Height);
  entry->ColorCount = IconColorCount(facts.ColorBits);
  if (facts.Png)
    PutU16(entry->BitCount, static_cast<uint16_t>(facts.BitsPerPixel));
  else
    NameAlphaImageInEntry(entry, facts.Cursor, facts.BitsPerPixel);
}

// Byte position of the directory entry of page (counted from 1).
inline int64_t IconEntryPosition(int64_t page) { return 6 + 16 * (page - 1); }

// The fields of a directory held in memory: the type and count of its
// header, and the entry of page (counted from 1).
inline uint16_t IconDirType(const uint8_t* directory) {
  return GetU16(reinterpret_cast<const IconDir_Layout*>(directory)->Type);
}
inline uint16_t IconDirCount(const uint8_t* directory) {
  return GetU16(reinterpret_cast<const IconDir_Layout*>(directory)->Count);
}
inline void SetIconDirCount(uint8_t* directory, uint16_t count) {
  PutU16(reinterpret_cast<IconDir_Layout*>(directory)->Count, count);
}
inline IconDirEntry_Layout* IconEntryAt(uint8_t* directory, int64_t page) {
  return reinterpret_cast<IconDirEntry_Layout*>(directory + IconEntryPosition(page));
}
inline const IconDirEntry_Layout* IconEntryAt(const uint8_t* directory, int64_t page) {
  return reinterpret_cast<const IconDirEntry_Layout*>(directory + IconEntryPosition(page));
}

// True for the first 6 bytes of an icon or cursor directory (reserved 0,
// type 1 or 2); the count is not judged.
inline bool IsIconDirectoryHeader(const uint8_t* header) {
  const auto* dir = reinterpret_cast<const IconDir_Layout*>(header);
  const uint16_t type = GetU16(dir->Type);
  return GetU16(dir->Reserved) == 0 && (type == ICON_TYPE_ICON || type == ICON_TYPE_CURSOR);
}

enum : uint32_t {
  PNG_SIGNATURE_SIZE = 8,
  ICON_DIR_SIZE = sizeof(IconDir_Layout),
  ICON_ENTRY_SIZE = sizeof(IconDirEntry_Layout),
  FILE_HEADER_SIZE = sizeof(BitmapFileHeader_Layout),
};

// True when the 8 bytes at an icon image's offset start a PNG stream (the
// PNG signature, or the variant with 0D 05 in its last two bytes).
bool IsPngSignature(const uint8_t* signature);

// Animated cursors: a RIFF file of form "ACON". Every chunk is a 4-byte id
// and the 32-bit size of its data, which follows, padded to an even length.
struct RiffChunk_Layout {
  uint8_t Id[4];
  uint8_t Size[4];
};
static_assert(sizeof(RiffChunk_Layout) == 8, "a RIFF chunk header is 8 bytes");

// The RIFF header and its form type, 12 bytes at offset 0.
struct RiffHeader_Layout {
  RiffChunk_Layout Chunk;  // "RIFF"
  uint8_t Form[4];         // "ACON"
};
static_assert(sizeof(RiffHeader_Layout) == 12, "the RIFF header is 12 bytes");

// The "anih" chunk's data, 36 bytes.
struct AniHeader_Layout {
  uint8_t Size[4];
  uint8_t Frames[4];
  uint8_t Steps[4];
  uint8_t Width[4];
  uint8_t Height[4];
  uint8_t BitCount[4];
  uint8_t Planes[4];
  uint8_t DisplayRate[4];  // jiffies, 1/60 s
  uint8_t Attributes[4];   // ANI_ICON_FRAMES, ANI_SEQUENCE
};
static_assert(sizeof(AniHeader_Layout) == 36, "the anih chunk is 36 bytes");

enum : uint32_t {
  ANI_ICON_FRAMES = 0x1,  // the frames are icon or cursor files (else raw bitmaps)
  ANI_SEQUENCE = 0x2,     // a "seq " chunk orders the frames
};

// A four-character code as the 32-bit value its bytes read little-endian.
constexpr uint32_t FourCc(const char (&id)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(id[0])) |
         (static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(id[3])) << 24);
}
