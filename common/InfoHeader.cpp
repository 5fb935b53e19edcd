// Info header size rules: 12 bytes is the OS/2 1.x layout, 40 the Windows
// one, anything else from 16 on the extended one, which holds each field only
// when it reaches past it.
#include "InfoHeader.h"

#include <stddef.h>

#include "FormatMath.h"
#include "Layouts.h"

namespace {

// Below this an extended header holds no bit count, only the dimensions.
constexpr uint32_t kExtendedMinSize = 16;

// The Windows headers that hold the masks at offset 40, right after the
// 40-byte fields; every other header is followed by them.
bool HeaderHoldsMasks(uint32_t size) { return size == 52 || size == 56 || size == 108 || size == 124; }

// The bytes of the header that can be read: the stored ones the caller holds.
struct HeaderBytes {
  const uint8_t* Bytes;
  uint32_t Length;
  bool Holds(size_t offset, size_t count) const { return offset + count <= Length; }
};

#define HOLDS(bytes, Layout, Field) \
  (bytes).Holds(offsetof(Layout, Field), sizeof(Layout::Field))

void ParseCore(const uint8_t* bytes, InfoHeader* header) {
  const auto* core = reinterpret_cast<const CoreHeader_Layout*>(bytes);
  header->Layout = InfoHeaderLayout::Core;
  header->Width = GetU16(core->Width);
  header->HeightField = GetU16(core->Height);
  header->Height = header->HeightField;
  header->Planes = GetU16(core->Planes);
  header->BitsPerPixel = GetU16(core->BitCount);
}

// The fields of the 40-byte layout that the stored bytes reach.
void ParseInfoFields(const HeaderBytes& in, InfoHeader* header) {
  const auto* info = reinterpret_cast<const InfoHeader_Layout*>(in.Bytes);
  header->Width = GetI32(info->Width);
  header->HeightField = GetI32(info->Height);
  header->Height = header->HeightField;
  if (HOLDS(in, InfoHeader_Layout, Planes)) header->Planes = GetU16(info->Planes);
  if (HOLDS(in, InfoHeader_Layout, BitCount)) header->BitsPerPixel = GetU16(info->BitCount);
  if (HOLDS(in, InfoHeader_Layout, Compression)) header->Compression = GetU32(info->Compression);
  if (HOLDS(in, InfoHeader_Layout, ImageSize)) header->ImageSize = GetU32(info->ImageSize);
  if (HOLDS(in, InfoHeader_Layout, YPelsPerMeter)) {
    header->HasResolution = true;
    header->XPelsPerMeter = GetI32(info->XPelsPerMeter);
    header->YPelsPerMeter = GetI32(info->YPelsPerMeter);
  }
  // Colours-used tells where a short colour table ends, as in the 40-byte header.
  if (HOLDS(in, InfoHeader_Layout, ColorsUsed)) header->ColorsUsed = GetU32(info->ColorsUsed);
  if (HOLDS(in, InfoHeader_Layout, ColorsImportant))
    header->ColorsImportant = GetU32(info->ColorsImportant);
}

void ParseMasks(const HeaderBytes& in, InfoHeader* header) {
  const auto* layout = reinterpret_cast<const InfoHeaderMasks_Layout*>(in.Bytes);
  header->MasksInHeader = true;
  if (HOLDS(in, InfoHeaderMasks_Layout, Masks)) {
    header->Masks[MASK_RED] = GetU32(layout->Masks.Red);
    header->Masks[MASK_GREEN] = GetU32(layout->Masks.Green);
    header->Masks[MASK_BLUE] = GetU32(layout->Masks.Blue);
  }
  if (HOLDS(in, InfoHeaderMasks_Layout, Alpha)) header->Masks[MASK_ALPHA] = GetU32(layout->Alpha);
}

#undef HOLDS

}  // namespace

InfoHeaderParse ParseInfoHeader(const uint8_t* bytes, uint32_t held, InfoHeader* header) {
  *header = InfoHeader{};
  if (held < sizeof(uint32_t)) return InfoHeaderParse::TooSmall;
  const uint32_t size = GetU32(reinterpret_cast<const InfoHeader_Layout*>(bytes)->Size);
  header->Size = size;
  if (size < CORE_HEADER_SIZE || held < CORE_HEADER_SIZE) return InfoHeaderParse::TooSmall;
  if (size == CORE_HEADER_SIZE) {
    ParseCore(bytes, header);
    return InfoHeaderParse::Parsed;
  }
  const HeaderBytes in{bytes, held < size ? held : size};
  header->Layout = size == INFO_HEADER_SIZE ? InfoHeaderLayout::Windows : InfoHeaderLayout::Extended;
  ParseInfoFields(in, header);
  if (size < kExtendedMinSize) return InfoHeaderParse::NoBitCount;
  // Only the 40-byte layout leaves a 0 resolution to mean "not given".
  header->ResolutionWhenNonZero = header->Layout == InfoHeaderLayout::Windows;
  if (HeaderHoldsMasks(size)) ParseMasks(in, header);
  return InfoHeaderParse::Parsed;
}

InfoHeaderParse ParseIconImageHeader(const uint8_t* bytes, uint32_t held, InfoHeader* header,
                                     bool longHeaders) {
  InfoHeaderParse parsed = ParseInfoHeader(bytes, held, header);
  if (parsed != InfoHeaderParse::Parsed) return InfoHeaderParse::NotIconHeader;
  const bool taken = header->Layout == InfoHeaderLayout::Windows ||
                     (longHeaders && IsWindowsHeaderSize(header->Size));
  if (!taken) return InfoHeaderParse::NotIconHeader;
  // The stored height covers the colour rows and the AND-mask rows.
  header->Height = header->HeightField / 2;
  return InfoHeaderParse::Parsed;
}

uint32_t IconImageHeaderHeld(uint32_t storedSize, bool longHeaders) {
  if (!longHeaders || storedSize <= INFO_HEADER_SIZE) return INFO_HEADER_SIZE;
  return storedSize < INFO_HEADER2_SIZE ? storedSize : static_cast<uint32_t>(INFO_HEADER2_SIZE);
}

bool IsWindowsHeaderSize(uint32_t size) {
  return size == INFO_HEADER_SIZE || HeaderHoldsMasks(size);
}

const char* CompressionName(uint32_t compression, uint32_t headerSize) {
  const bool windows = IsWindowsHeaderSize(headerSize);
  switch (compression) {
    case BI_RLE8: return "RLE8";
    case BI_RLE4: return "RLE4";
    case BI_BITFIELDS: return windows ? "bitfields" : "Huffman";
    case BI_JPEG: return windows ? "JPEG" : "RLE24";
    case BI_PNG: return "PNG";
    case BI_ALPHABITFIELDS: return "alpha bitfields";
    default: return "";
  }
}

bool IsPlausibleDibHeader(const InfoHeader& header) {
  const uint32_t size = header.Size;
  if (size != CORE_HEADER_SIZE && size != INFO_HEADER2_SIZE && !IsWindowsHeaderSize(size))
    return false;
  if (header.Planes != 1 || header.Width <= 0 || header.HeightField == 0) return false;
  const int32_t bits = header.BitsPerPixel;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return false;
  return header.Compression <= BI_ALPHABITFIELDS;
}

MaskPlace MaskPlaceOf(const InfoHeader& header) {
  if (header.MasksInHeader) {
    const uint32_t alpha = header.Size >= sizeof(InfoHeaderMasks_Layout) ? 4 : 0;
    return {static_cast<uint32_t>(sizeof(InfoHeader_Layout)),
            static_cast<uint32_t>(sizeof(BitfieldMasks_Layout)) + alpha, false};
  }
  const uint32_t alpha = header.Compression == BI_ALPHABITFIELDS ? 4 : 0;
  return {header.Size, static_cast<uint32_t>(sizeof(BitfieldMasks_Layout)) + alpha, true};
}

void TakeMasks(const uint8_t* bytes, const MaskPlace& place, InfoHeader* header) {
  const auto* masks = reinterpret_cast<const BitfieldMasks_Layout*>(bytes);
  header->Masks[MASK_RED] = GetU32(masks->Red);
  header->Masks[MASK_GREEN] = GetU32(masks->Green);
  header->Masks[MASK_BLUE] = GetU32(masks->Blue);
  header->Masks[MASK_ALPHA] = place.Bytes > sizeof(BitfieldMasks_Layout) ? GetU32(bytes + 12) : 0;
}

void TakeResolution(const InfoHeader& header, int32_t* xDpi, int32_t* yDpi) {
  if (!header.HasResolution) return;
  if (!header.ResolutionWhenNonZero || header.XPelsPerMeter != 0)
    *xDpi = DpiFromPixelsPerMetre(header.XPelsPerMeter);
  if (!header.ResolutionWhenNonZero || header.YPelsPerMeter != 0)
    *yDpi = DpiFromPixelsPerMetre(header.YPelsPerMeter);
}
