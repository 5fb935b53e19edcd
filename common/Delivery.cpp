// What a load delivers for an image, from the facts of its headers and the
// host's option flags. The information query describes with it and the load
// driver loads with it, so the two always agree.
#include "Load.h"

#include "FormatMath.h"
#include "Layouts.h"
#include "StreamIo.h"

namespace {

// Compression 4 names JPEG data in a Windows header and RLE24 in an OS/2
// 2.x header, where it occurs at 24 bits only.
bool IsRle24(const InfoHeader& header) {
  return header.Compression == BI_RLE24 && header.BitsPerPixel == 24 &&
         header.Layout == InfoHeaderLayout::Extended && !IsWindowsHeaderSize(header.Size);
}

// The masks a bitfields image is read with: its own, or the ones its depth
// implies without them.
void MasksOf(const InfoHeader& header, uint32_t* masks) {
  if (header.Compression == BI_BITFIELDS || header.Compression == BI_ALPHABITFIELDS) {
    for (int c = 0; c < 4; ++c) masks[c] = header.Masks[c];
    return;
  }
  const uint32_t kRgb555[4] = {0x7C00, 0x3E0, 0x1F, 0};
  const uint32_t kRgb888[4] = {0xFF0000, 0xFF00, 0xFF, 0};
  const uint32_t* implied = header.BitsPerPixel == 16 ? kRgb555 : kRgb888;
  for (int c = 0; c < 4; ++c) masks[c] = implied[c];
}

// Widest row whose 4-bytes-per-pixel row buffer a 32-bit size can hold.
constexpr int32_t kMaxFileWidth = 0x3FFFFFFF;

// The refusal of a plan, with what it refused for a host that asks.
int32_t Refuse(RefusedFeature feature, RefusedFeature* why) {
  if (why != nullptr) *why = feature;
  return FLT_ERR_FORMAT;
}

}  // namespace

int32_t CheckGeometry(const InfoHeader& header, RefusedFeature* why) {
  if (why != nullptr) *why = RefusedFeature::None;
  if (header.Width <= 0 || header.Width > kMaxFileWidth) return Refuse(RefusedFeature::Width, why);
  // We can't negate INT32_MIN; a height of 0 holds no image.
  if (header.Height == INT32_MIN || header.Height == 0) return Refuse(RefusedFeature::Height, why);
  return FLT_SUCCESS;
}

bool ReadsBitfieldMasks(const InfoHeader& header, uint32_t optionFlags) {
  if (header.BitsPerPixel <= 8) return false;
  if (header.Compression == BI_BITFIELDS) return true;
  return header.Compression == BI_ALPHABITFIELDS && (optionFlags & LOAD_EXACT_PIXELS) != 0;
}

int32_t PlanDelivery(const InfoHeader& header, bool iconPage, uint32_t optionFlags,
                     Delivery* plan, RefusedFeature* why) {
  *plan = Delivery{};
  if (why != nullptr) *why = RefusedFeature::None;
  const bool exactAsked = (optionFlags & LOAD_EXACT_PIXELS) != 0;
  const bool moreAsked = (optionFlags & LOAD_MORE_LAYOUTS) != 0;
  const int32_t bits = header.BitsPerPixel;
  const uint32_t compression = header.Compression;

  // JPEG data reads as noise through any row decoder, RLE8 and RLE4 too.
  if ((exactAsked || moreAsked) && compression == BI_JPEG && IsWindowsHeaderSize(header.Size))
    return Refuse(RefusedFeature::Compression, why);
  if (moreAsked && compression == BI_PNG && IsWindowsHeaderSize(header.Size)) {
    plan->EmbeddedPng = true;
    return FLT_SUCCESS;
  }
  if (moreAsked && IsRle24(header)) {
    plan->Rle24 = true;
    return FLT_SUCCESS;
  }
  if (moreAsked && bits == 2 && compression == BI_RGB) {
    plan->WidenTwoBit = true;
    plan->InfoFlags = FILE_INFO_ROWS_4BIT;
    return FLT_SUCCESS;
  }
  // A depth with a row layout is refused for its compression.
  if (!IsHandledBitCount(bits))
    return Refuse(HasRowLayout(bits) && compression != BI_RGB ? RefusedFeature::Compression
                                                              : RefusedFeature::BitCount,
                  why);

  const bool bitfields = compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS;
  // A 32-bit icon page keeps its fourth byte: that is its alpha.
  const bool iconAlpha = iconPage && bits == 32 && compression == BI_RGB;
  if (exactAsked && !iconAlpha &&
      (bits == 16 || (bits == 32 && (compression == BI_RGB || bitfields)))) {
    MasksOf(header, plan->Masks);
    if (!IsUsableExactMasks(plan->Masks, bits)) return Refuse(RefusedFeature::Masks, why);
    plan->Exact = true;
    plan->InfoFlags = FILE_INFO_ROWS_BGRA;
    uint32_t inside = bits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    if ((plan->Masks[3] & inside) != 0) plan->InfoFlags |= FILE_INFO_ALPHA;
    return FLT_SUCCESS;
  }
  if ((exactAsked || moreAsked) && iconAlpha) plan->InfoFlags = FILE_INFO_ROWS_BGRA | FILE_INFO_ALPHA;
  // Without exact pixels, the alpha form has no delivered layout, and rows
  // go as stored (16-bit ones as 5-5-5): only the masks that form takes.
  if (compression == BI_ALPHABITFIELDS) return Refuse(RefusedFeature::Compression, why);
  bool convert = false;
  if (compression == BI_BITFIELDS && (bits == 16 || bits == 32) &&
      CheckBitfieldMasks(header.Masks, &convert, bits) != FLT_SUCCESS)
    return Refuse(RefusedFeature::Masks, why);
  if (!IsDecodableCompression(compression, bits)) return Refuse(RefusedFeature::Compression, why);
  return FLT_SUCCESS;
}

int32_t CheckStoredMasks(const InfoHeader& header, const Delivery& plan, bool* convertTo555,
                         RefusedFeature* why) {
  if (why != nullptr) *why = RefusedFeature::None;
  if (header.Compression != BI_BITFIELDS || header.BitsPerPixel <= 8 || plan.Exact)
    return FLT_SUCCESS;
  if (CheckBitfieldMasks(header.Masks, convertTo555, header.BitsPerPixel) == FLT_SUCCESS)
    return FLT_SUCCESS;
  // Only 16- and 32-bit pixels are read through masks.
  const bool masked = header.BitsPerPixel == 16 || header.BitsPerPixel == 32;
  return Refuse(masked ? RefusedFeature::Masks : RefusedFeature::Compression, why);
}

int32_t FindEmbeddedPng(CoreStream stream, const InfoHeader& header, uint64_t dataOffset,
                        uint32_t* offset, uint32_t* size) {
  const int64_t end = SeekToEnd(stream);
  if (end < 0 || dataOffset >= static_cast<uint64_t>(end)) return FLT_ERR_READ;
  uint64_t bytes = static_cast<uint64_t>(end) - dataOffset;
  if (header.ImageSize != 0 && header.ImageSize < bytes) bytes = header.ImageSize;
  if (dataOffset > UINT32_MAX || bytes > UINT32_MAX) return FLT_ERR_READ;
  *offset = static_cast<uint32_t>(dataOffset);
  *size = static_cast<uint32_t>(bytes);
  return FLT_SUCCESS;
}
