/*
 * Plays the calling program for fltSave, so a test can script a save and then inspect it. A host
 * registers its address when constructed; the callbacks look it up by the source descriptor they
 * are given, follow its script fields and record what they saw. A test first makes or describes a
 * source, then saves: the request is filled, the convert callback hands out a copy of the
 * descriptor with a row buffer and palette block, and the rows callback fills that buffer one row
 * at a time.
 */
#include "SaveHost.h"

#include <algorithm>
#include <cstring>

#include "common/Save.h"

namespace {

std::vector<SaveHost*>& Hosts() {
  static std::vector<SaveHost*> hosts;
  return hosts;
}

// ReleaseCallback gets no host parameter: find the host by its source.
SaveHost* HostOf(ImageDescriptor* source) {
  // Compares addresses, so the filter must pass back the very pointer stored in Request.Image, not
  // a copy of the descriptor.
  for (SaveHost* host : Hosts())
    if (&host->Source == source) return host;
  return nullptr;
}

int32_t FLT_CALL HostConvert(ImageDescriptor* source, ImageDescriptor** converted, int32_t depth,
                             uint32_t* flags, uint8_t** rowBuffer, int32_t arg6,
                             FltHostValue hostParam1, FltHostValue hostParam2,
                             uint8_t** paletteBlock) {
  SaveHost* host = HostOf(source);
  if (host == nullptr) return -1000;
  // Both values were set by Prepare; a mismatch is only recorded, and the save goes on.
  if (hostParam1 != reinterpret_cast<FltHostValue>(host) || hostParam2 != 77)
    host->BadArguments = true;
  ++host->ConvertCalls;
  host->ConvertDepth = depth;
  host->ConvertArg6 = arg6;
  host->ConvertFlagsIn = *flags;
  *flags |= host->FlagsSetByConvert;
  // The flags are already changed here, but a scripted failure leaves the three output pointers as
  // the caller had them.
  if (host->ConvertResult < 1) return host->ConvertResult;

  // A plain copy, so pointers in it still refer to the source's storage; only Source is ever
  // freed.
  host->Converted = host->Source;
  const size_t rowBytes = static_cast<size_t>(std::max(host->Source.BytesPerLine, 0));
  // Exactly one row, so ASan sees any byte read past it.
  host->RowBuffer.assign(std::max<size_t>(rowBytes, 1), 0xCD);
  host->PaletteBlock.assign(PALETTE_BLOCK_HEAD + 1024, 0);
  std::fill(host->PaletteBlock.begin(), host->PaletteBlock.begin() + PALETTE_BLOCK_HEAD, 0xEE);
  // At most 256 entries of 4 bytes are copied, which fills exactly the 1024 bytes after the head.
  if (host->Source.Palette != nullptr && host->Source.ColorCount > 0)
    std::memcpy(host->PaletteBlock.data() + PALETTE_BLOCK_HEAD, host->Source.Palette,
                4 * static_cast<size_t>(std::min(host->Source.ColorCount, 256)));
  // Runs before the addresses are taken, so a hook that resizes RowBuffer or PaletteBlock still
  // has its new data handed out.
  if (host->OnConvert) host->OnConvert(*host);
  *converted = &host->Converted;
  *rowBuffer = host->RowBuffer.data();
  *paletteBlock = host->PaletteBlock.data();
  return host->ConvertResult;
}

int32_t FLT_CALL HostGetRows(ImageDescriptor* source, ImageDescriptor* converted,
                             uint8_t* rowBuffer, int32_t row, int32_t rowCount, uint32_t flags,
                             FltHostValue hostParam1, FltHostValue hostParam2,
                             uint8_t* paletteBlock) {
  SaveHost* host = HostOf(source);
  if (host == nullptr) return -1000;
  ++host->GetRowsCalls;
  host->RowsAsked.push_back(row);
  host->RowFlags.push_back(flags);
  if (converted != &host->Converted || rowBuffer != host->RowBuffer.data() || rowCount != 1 ||
      paletteBlock != host->PaletteBlock.data() ||
      hostParam1 != reinterpret_cast<FltHostValue>(host) || hostParam2 != 77)
    host->BadArguments = true;
  // The counter has already gone up: a FailRowsCall of 1 fails the first call, and 0 never
  // matches.
  if (host->GetRowsCalls == host->FailRowsCall) return host->RowsResult;
  // The length comes from the converted descriptor, so a hook that enlarges BytesPerLine must
  // enlarge RowBuffer too.
  const size_t rowBytes = static_cast<size_t>(std::max(converted->BytesPerLine, 0));
  // With no pixels to copy, the row is filled with the low byte of its index: row 258 gives bytes
  // of 2.
  const uint8_t* pixels = ImgBitmapRow(source, row);
  if (pixels != nullptr)
    std::memcpy(rowBuffer, pixels, rowBytes);
  else
    std::memset(rowBuffer, row & 0xFF, rowBytes);
  return 1;
}

int32_t FLT_CALL HostRelease(ImageDescriptor* source, ImageDescriptor** converted,
                             uint32_t* flags, uint8_t** rowBuffer, uint8_t** paletteBlock) {
  SaveHost* host = HostOf(source);
  if (host == nullptr) return -1000;
  ++host->ReleaseCalls;
  // A convert call that failed still counts as made.
  if (host->ConvertCalls == 0) host->ReleasedBeforeConvert = true;
  if (converted == nullptr || flags == nullptr || rowBuffer == nullptr || paletteBlock == nullptr)
    host->BadArguments = true;
  return 1;
}

}  // namespace

imgcore::File SaveHost::AbsentFile() { return imgcore::File::Absent(); }

SaveHost::SaveHost() { Hosts().push_back(this); }

SaveHost::~SaveHost() {
  FreeSource();
  auto& hosts = Hosts();
  hosts.erase(std::remove(hosts.begin(), hosts.end(), this), hosts.end());
}

void SaveHost::FreeSource() {
  if (Source.HostStorage != nullptr) CoreFreeBitmap(&Source);
}

bool SaveHost::MakeSource(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t view,
                          const PixelRows& rows, const std::vector<uint8_t>& palette) {
  FreeSource();
  std::vector<uint8_t> entries = palette;
  // Sizes the palette to the depth, cutting or zero-padding it: 4 << 1 is 8 bytes for 2 entries, 4
  // << 8 is 1024 for 256.
  if (bitsPerPixel <= 8) entries.resize(4u << bitsPerPixel, 0);
  if (CoreCreateBitmap(&Source, IMAGE_DESCRIPTOR_SIZE, 1, width, height, bitsPerPixel, 0,
                       entries.empty() ? nullptr : entries.data(), view, 0, 0) != 1)
    return false;
  for (int32_t r = 0; r < height && r < static_cast<int32_t>(rows.size()); ++r)
    if (CorePutRow(&Source, rows[r].data(), r, static_cast<uint32_t>(rows[r].size())) != 1)
      return false;
  return true;
}

bool SaveHost::MakePicture(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t view,
                           const PixelRows& topFirst, const std::vector<uint8_t>& palette) {
  PixelRows rows = topFirst;
  // In this view row 0 is the bottom of the picture, so the last row given must be stored first.
  if (view == VIEW_BOTTOM_LEFT) std::reverse(rows.begin(), rows.end());
  return MakeSource(width, height, bitsPerPixel, view, rows, palette);
}

void SaveHost::DescribeSource(int32_t width, int32_t height, int32_t bitsPerPixel,
                              int32_t view) {
  // Must precede the reset, which clears the storage pointer needed to free the old bitmap.
  FreeSource();
  Source = ImageDescriptor{};
  Source.Width = width;
  Source.Height = height;
  Source.BitsPerPixel = bitsPerPixel;
  Source.BytesPerLine = static_cast<int32_t>(StoredRowBytes(width, bitsPerPixel));
  Source.ViewPerspective = view;
}

// Starts from fresh Options and Request, so a test's own changes belong after this call. Script
// and record fields are kept, and call counts run on across saves.
SaveRequest& SaveHost::Prepare(int32_t format, int32_t bitsPerPixel) {
  Options = SaveOptions{};
  Options.PageNumber = 1;
  Request = SaveRequest{};
  Request.FileHandle = ImgHandle(&File);
  Request.Image = &Source;
  Request.BitsPerPixel = bitsPerPixel;
  Request.Format = format;
  Request.HostParam1 = reinterpret_cast<FltHostValue>(this);
  Request.HostParam2 = 77;
  Request.Options = &Options;
  Request.ConvertCallback = HostConvert;
  Request.ReleaseCallback = HostRelease;
  Request.GetRowsCallback = HostGetRows;
  return Request;
}

int32_t SaveHost::Save(int32_t format, int32_t bitsPerPixel) {
  // Refills the request, dropping earlier edits; a test that customises it calls Prepare and then
  // fltSave itself.
  Prepare(format, bitsPerPixel);
  return fltSave(&Request);
}

uint32_t StoredRowBytes(int32_t width, int32_t bitsPerPixel) {
  if (width < 0 || bitsPerPixel < 0) return 0;
  // Rounds up to whole 32-bit units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 units, 12
  // bytes. The 64-bit product cannot overflow.
  return static_cast<uint32_t>(
      (static_cast<uint64_t>(width) * static_cast<uint64_t>(bitsPerPixel) + 31) / 32 * 4);
}

std::vector<uint8_t> DistinctPalette(int32_t count) {
  std::vector<uint8_t> entries;
  // Entry 1 is 1, 254, 10, 0. The first byte repeats after 256 entries.
  for (int32_t i = 0; i < count; ++i) {
    entries.push_back(static_cast<uint8_t>(i));
    entries.push_back(static_cast<uint8_t>(255 - i));
    entries.push_back(static_cast<uint8_t>(i * 7 + 3));
    entries.push_back(0);
  }
  return entries;
}

std::vector<uint8_t> PatternRow(int32_t width, int32_t bitsPerPixel, uint32_t seed) {
  std::vector<uint8_t> row(StoredRowBytes(width, bitsPerPixel), 0);
  const uint64_t bits = static_cast<uint64_t>(width) * static_cast<uint64_t>(bitsPerPixel);
  // Unsigned arithmetic wraps predictably, so a seed always gives the same row.
  uint32_t state = seed * 2654435761u + 12345u;
  for (uint64_t i = 0; i < bits / 8; ++i) {
    state = state * 1103515245u + 12345u;
    // Some runs, some noise: both matter to the encoders.
    row[i] = (state >> 28) < 6 && i > 0 ? row[i - 1] : static_cast<uint8_t>(state >> 16);
  }
  if (bits % 8 != 0) {
    // Pixels of the last partial byte, padding bits clear.
    state = state * 1103515245u + 12345u;
    // For 5 pixels of 1 bit, 0xFF00 >> 5 is 0x7F8, whose low byte F8 keeps the top five bits.
    const uint32_t used = static_cast<uint32_t>(bits % 8);
    row[bits / 8] = static_cast<uint8_t>((state >> 16) & (0xFF00u >> used));
  }
  if (bitsPerPixel == 16)
    for (size_t i = 1; i < bits / 8; i += 2) row[i] &= 0x7F;  // 5-5-5: bit 15 unused
  if (bitsPerPixel == 32)
    for (size_t i = 3; i < bits / 8; i += 4) row[i] = 0;  // the unused byte
  return row;
}
