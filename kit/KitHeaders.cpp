// The headers behind a page, read through imgcore and judged by the module's
// own rule units (its header parser, entry layout and delivery plan): what
// the kit tells hosts of a page, and why the module refused one.
#include "KitHeaders.h"

#include <algorithm>

#include "bmpkit_png.h"
#include "common/StreamIo.h"

namespace bmpkit {
namespace {

// Finds out what kind of file a stream holds, reads the info header behind one page and explains
// from it why a load would refuse that page. ReadPageHeaders comes first and fills the PageHeaders
// the other functions take. ExplainRefusal then applies the rules in turn, stops at the first that
// refuses and may add the bitfield masks to the header. The alpha functions go past the headers,
// into the pixels or the PNG data.
enum : uint32_t { kHeaderBytes = 64 };

std::string BitsText(int64_t bits) {
  return std::to_string(bits) + (bits == 1 ? " bit" : " bits");
}

// The info header at start: as much as the module's reads take (64 bytes).
void ReadHeaderAt(CoreStream stream, uint64_t start, bool iconPage, bool longHeaders,
                  PageHeaders* out) {
  out->InfoStart = start;
  const int64_t got = ReadPartAt(stream, start, out->Bytes, kHeaderBytes);
  if (got < 0) return;
  const uint64_t inFile =
      out->FileLength > start ? out->FileLength - start : 0;
  // Held comes from the file length: a header starting at 54 in a file of 100 bytes has 46. A
  // start past the end gives 0, and HeaderRead stays false.
  out->Held = static_cast<uint32_t>(std::min<uint64_t>(inFile, kHeaderBytes));
  if (out->Held < 4) return;
  out->HeaderRead = true;
  out->Parse = iconPage ? ParseIconImageHeader(out->Bytes, std::min<uint32_t>(out->Held, IconImageHeaderHeld(GetU32(out->Bytes), longHeaders)),
                                               &out->Header, longHeaders)
                        : ParseInfoHeader(out->Bytes, out->Held, &out->Header);
  // Set again whatever the parser returned, because the version and the refusal texts need the
  // size the file states even for a header that was not parsed.
  out->Header.Size = GetU32(out->Bytes);
}

}  // namespace

std::string RefusedFeatureWords(RefusedFeature why, const InfoHeader& header) {
  const uint32_t compression = header.Compression;
  // The header size goes along because a compression number depends on the header family: 3 is
  // bitfields in a Windows header but Huffman coding in OS/2 2.x.
  const std::string name = CompressionName(compression, header.Size);
  switch (why) {
    case RefusedFeature::None: return "";
    case RefusedFeature::Compression:
      // JPEG and PNG data have no depth of their own: the bit count is often 0.
      return "compression " + std::to_string(compression) + (name.empty() ? "" : " (" + name + ")") +
             (header.BitsPerPixel != 0 ? " at " + BitsText(header.BitsPerPixel) : "");
    case RefusedFeature::BitCount: return BitsText(header.BitsPerPixel) + " per pixel";
    case RefusedFeature::Masks: return "bitfield masks the rows cannot be read with";
    case RefusedFeature::Width: return "a width of " + std::to_string(header.Width) + " pixels";
    case RefusedFeature::Height: return "a height of " + std::to_string(header.Height) + " rows";
  }
  return "";
}

// False means only that the stream failed. A file with missing or odd contents still returns true,
// with the flags telling how far the reading got.
bool ReadPageHeaders(CoreStream stream, int32_t page, uint32_t optionFlags, PageHeaders* out) {
  *out = PageHeaders();
  const int64_t length = SeekToEnd(stream);
  if (length < 0) return false;
  out->FileLength = static_cast<uint64_t>(length);
  uint8_t head[kHeaderBytes] = {};
  if (ReadPartAt(stream, 0, head, kHeaderBytes) < 0) return false;
  const bool longHeaders = (optionFlags & LOAD_MORE_LAYOUTS) != 0;
  const uint16_t type = IconDirType(head), count = IconDirCount(head);
  // A directory with no pages is not taken as an icon file and goes on to the tests below.
  if (out->FileLength >= ICON_DIR_SIZE && IsIconDirectoryHeader(head) && count != 0) {
    out->Icon = true;
    out->Type = type;
    out->Count = count;
    out->Page = IconPageToRead(page, count);
    uint8_t entry[ICON_ENTRY_SIZE] = {};
    // A partial entry reads with zeros in its missing bytes, as the query reads it.
    if (ReadPartAt(stream, static_cast<uint64_t>(IconEntryPosition(out->Page)), entry,
                   ICON_ENTRY_SIZE) < 1)
      return true;
    out->HasEntry = true;
    out->Entry = *reinterpret_cast<const IconDirEntry_Layout*>(entry);
    const uint32_t offset = GetU32(out->Entry.ImageOffset);
    uint8_t signature[PNG_SIGNATURE_SIZE] = {};
    // An image too close to the end for a signature counts as no PNG, and its header is tried
    // instead.
    if (ReadAt(stream, offset, signature, PNG_SIGNATURE_SIZE) == FLT_SUCCESS)
      out->Png = IsPngSignature(signature);
    if (!out->Png) ReadHeaderAt(stream, offset, true, longHeaders, out);
    return true;
  }
  const uint16_t signature = GetU16(head);
  if (signature == SIGNATURE_BA || signature == SIGNATURE_BM) {
    out->Bitmap = true;
    uint64_t at = 0;
    // In an array file the first bitmap's file header follows the array header, so everything
    // after is counted from there.
    if (signature == SIGNATURE_BA) at = sizeof(BitmapArrayHeader_Layout);
    // The module reads an array's first bitmap only: a chain of arrays is no
    // bitmap, whatever its signature's bytes would read as.
    if (signature == SIGNATURE_BA && out->FileLength >= at + 2 && GetU16(head + at) == SIGNATURE_BA) {
      out->ArrayInArray = true;
      return true;
    }
    out->DataOffset =
        GetU32(reinterpret_cast<const BitmapFileHeader_Layout*>(head + at)->DataOffset);
    ReadHeaderAt(stream, at + FILE_HEADER_SIZE, false, longHeaders, out);
    return true;
  }
  if (out->FileLength >= PNG_SIGNATURE_SIZE && IsPngSignature(head)) {
    out->PngFile = true;
    return true;
  }
  // A packed DIB starts with its info header.
  ReadHeaderAt(stream, 0, false, longHeaders, out);
  // Set for whatever matched nothing above, even if no header could be read. ExplainRefusal checks
  // whether it is plausible.
  out->Dib = true;
  return true;
}

int32_t HeaderVersionOf(const PageHeaders& headers) {
  if (!headers.HeaderRead || headers.Png || headers.PngFile) return BMPKIT_HEADER_NONE;
  const uint32_t size = headers.Header.Size;
  switch (size) {
    case CORE_HEADER_SIZE: return BMPKIT_HEADER_CORE;
    case INFO_HEADER_SIZE: return BMPKIT_HEADER_INFO;
    case 52: return BMPKIT_HEADER_V2;
    case 56: return BMPKIT_HEADER_V3;
    case 108: return BMPKIT_HEADER_V4;
    case INFO_HEADER_V5_SIZE: return BMPKIT_HEADER_V5;
    default: break;
  }
  // Sizes the parser takes for no Windows header are OS/2 2.x headers.
  if (size >= 16 && !IsWindowsHeaderSize(size)) return BMPKIT_HEADER_OS2V2;
  return BMPKIT_HEADER_NONE;
}

bool ReadMasksOf(CoreStream stream, PageHeaders* headers, uint32_t optionFlags) {
  if (!ReadsBitfieldMasks(headers->Header, optionFlags)) return true;
  const MaskPlace place = MaskPlaceOf(headers->Header);
  uint8_t stored[kHeaderBytes] = {};
  // The masks must be there in full; a file ending inside them makes this false, which
  // ExplainRefusal reports as damage.
  if (ReadAt(stream, headers->InfoStart + place.Offset, stored, place.Bytes) != FLT_SUCCESS)
    return false;
  TakeMasks(stored, place, &headers->Header);
  return true;
}

// An empty Refusal means the headers show no reason, not that a load will succeed. The order
// matters: each step relies on what the earlier ones have ruled out.
Refusal ExplainRefusal(CoreStream stream, PageHeaders* headers, uint32_t optionFlags) {
  Refusal refusal;
  if (headers->PngFile) return refusal;
  if (headers->Icon && headers->Png) {
    if (!ReadsPngPageOf(headers->Type, optionFlags)) {
      refusal.Kind = BMPKIT_KIND_UNSUPPORTED;
      refusal.Feature = "a PNG page in a cursor file";
    }
    return refusal;
  }
  if (headers->ArrayInArray) {
    refusal.Kind = BMPKIT_KIND_UNSUPPORTED;
    refusal.Feature = "a bitmap array whose first entry is another bitmap array (a chain, which no load follows)";
    return refusal;
  }
  if (!headers->HeaderRead) {
    if (headers->Icon || headers->Bitmap) refusal.Kind = BMPKIT_KIND_DAMAGED;
    return refusal;
  }
  // The module reads a packed DIB only where its header is plausible.
  if (headers->Dib && (headers->Parse != InfoHeaderParse::Parsed || !IsPlausibleDibHeader(headers->Header)))
    return refusal;
  const uint32_t size = headers->Header.Size;
  const std::string sizeText = std::to_string(size);
  switch (headers->Parse) {
    case InfoHeaderParse::Parsed: break;
    case InfoHeaderParse::NotIconHeader:
    case InfoHeaderParse::TooSmall:
    case InfoHeaderParse::NoBitCount:
      refusal.Kind = BMPKIT_KIND_UNSUPPORTED;
      refusal.Feature = (headers->Icon ? "icon page header of " : "header of ") + sizeText + " bytes";
      return refusal;
  }
  // A load reads the header whole, up to the 64 bytes it uses (the query
  // reads what there is, so such a file still describes itself).
  const uint32_t wanted = std::min<uint32_t>(size, kHeaderBytes);
  // With a 40-byte header at 14 in a file of 44 bytes, 30 are held and 40 wanted, so it is
  // damaged. A 124-byte header needs only its first 64 here.
  if (headers->Held < wanted) {
    refusal.Kind = BMPKIT_KIND_DAMAGED;
    refusal.Feature = "the file ends inside its " + sizeText + "-byte header (" +
                      std::to_string(headers->FileLength - headers->InfoStart) +
                      " bytes of it are there)";
    return refusal;
  }
  // A reference, not a copy: the masks ReadMasksOf stores below must be visible to PlanDelivery
  // and CheckStoredMasks.
  const InfoHeader& header = headers->Header;
  RefusedFeature why = RefusedFeature::None;
  Delivery plan;
  bool convert = false;
  if (CheckGeometry(header, &why) == FLT_SUCCESS) {
    if (!ReadMasksOf(stream, headers, optionFlags)) {
      refusal.Kind = BMPKIT_KIND_DAMAGED;
      return refusal;
    }
    // The stored masks are checked against the plan, so only once there is one. Whichever rule
    // refuses leaves its reason in why.
    if (PlanDelivery(header, headers->Icon, optionFlags, &plan, &why) == FLT_SUCCESS)
      CheckStoredMasks(header, plan, &convert, &why);
  }
  refusal.Feature = RefusedFeatureWords(why, header);
  // Without words there is no refusal and Kind stays NONE. A bad width or height counts as damage,
  // other reasons as something unsupported.
  if (!refusal.Feature.empty())
    refusal.Kind = why == RefusedFeature::Width || why == RefusedFeature::Height ? BMPKIT_KIND_DAMAGED
                                                                                : BMPKIT_KIND_UNSUPPORTED;
  return refusal;
}

bool HasAlphaByte(const uint8_t* bgra, size_t width) {
  for (size_t x = 0; x < width; ++x)
    if (bgra[4 * x + 3] != 0) return true;
  return false;
}

int32_t ClassicIconAlpha(CoreStream stream, const PageHeaders& headers) {
  const InfoHeader& header = headers.Header;
  if (!headers.Icon || headers.Png || headers.Parse != InfoHeaderParse::Parsed ||
      header.BitsPerPixel != 32)
    return BMPKIT_ALPHA_NONE;
  // Bitfield pixels: only their delivery tells where the alpha is.
  if (header.Compression != BI_RGB) return BMPKIT_ALPHA_UNKNOWN;
  if (header.Width <= 0 || header.Height == 0) return BMPKIT_ALPHA_NONE;
  const uint64_t rowBytes = RowBytes(header.Width, 32);
  // Widened before the sign is turned, as the lowest 32-bit height has no positive counterpart in
  // 32 bits.
  const uint64_t rows = static_cast<uint64_t>(header.Height < 0 ? -static_cast<int64_t>(header.Height)
                                                                : header.Height);
  const uint64_t start = headers.InfoStart + header.Size;
  // The buffer stops at 1 MiB, so a huge width cannot demand a huge allocation. That is a multiple
  // of 4, so pieces end between pixels: a 300000-pixel row of 1200000 bytes is read as 1048576 and
  // then 151424.
  std::vector<uint8_t> row(static_cast<size_t>(std::min<uint64_t>(rowBytes, 1u << 20)));
  // Rows the file does not hold are not there to carry alpha.
  for (uint64_t r = 0; r < rows; ++r) {
    const uint64_t at = start + r * rowBytes;
    if (at >= headers.FileLength) break;
    for (uint64_t done = 0; done < rowBytes; done += row.size()) {
      const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(row.size(), rowBytes - done));
      const int64_t got = ReadPartAt(stream, at + done, row.data(), part);
      if (got <= 0) return BMPKIT_ALPHA_NONE;
      // Dividing by 4 drops a pixel the file's end cuts short. One alpha byte that is not 0
      // settles the answer, so the remaining rows are not read.
      if (HasAlphaByte(row.data(), static_cast<size_t>(got) / 4)) return BMPKIT_ALPHA_REAL;
    }
  }
  return BMPKIT_ALPHA_NONE;
}

int32_t PngPageAlpha(CoreStream stream, uint32_t offset, uint32_t bytes, uint64_t fileLength) {
  if (offset >= fileLength) return BMPKIT_ALPHA_NONE;
  // The entry's byte count may run past the end of the file, so it is cut to what is there.
  const uint64_t held = std::min<uint64_t>(bytes, fileLength - offset);
  // The extra byte keeps the buffer from being empty when the entry states 0 bytes.
  std::vector<uint8_t> png(static_cast<size_t>(held) + 1);
  if (ReadAt(stream, offset, png.data(), static_cast<uint32_t>(held)) != FLT_SUCCESS)
    return BMPKIT_ALPHA_NONE;
  FileInfoRecord record{};
  record.StructSize = FILE_INFO_SIZE;
  if (bmpkit_png_info_callback(png.data(), &record, FILE_INFO_SIZE, static_cast<uint32_t>(held), 0, 0) !=
      FLT_SUCCESS)
    return BMPKIT_ALPHA_NONE;
  // The depth reported for the PNG stands for alpha: 32 bits means it has some, and a PNG that
  // cannot be described counts as having none.
  return record.BitsPerPixel == 32 ? BMPKIT_ALPHA_REAL : BMPKIT_ALPHA_NONE;
}

}  // namespace bmpkit
