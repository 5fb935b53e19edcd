// Page operations on fuzzed icon files in memory: delete, insert and replace
// (classic and PNG pages), chosen by the input. A success must leave a sound
// icon file with the expected count, a failure the file exactly as it was,
// and nothing may stay alive either way.
//
// Input: op, page (signed), flags, size, then the file.
//   op % 4: 0 delete, 1 insert, 2 replace, 3 PNG insert or replace (flags bit 4)
//   flags: bit 0 SAVE_INSERT in the request, bit 1 a cursor page, bits 2-3 the depth
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "FuzzChecks.h"
#include "common/Save.h"
#include "filter/bmpfilter.h"
#include "imgcore/imgcore_testing.h"

namespace {

void Fail(const char* what) {
  fprintf(stderr, "pages_fuzz: %s\n", what);
  abort();
}

void CheckSoundIcon(const std::vector<uint8_t>& b, uint32_t count) {
  if (b.size() < 6) Fail("success left less than a directory header");
  if (U16(b, 0) != 0 || (U16(b, 2) != 1 && U16(b, 2) != 2)) Fail("success left no icon directory");
  if (U16(b, 4) != count) Fail("success left an unexpected count");
  const uint64_t directoryEnd = 6 + 16 * static_cast<uint64_t>(count);
  if (directoryEnd > b.size()) Fail("success left a directory longer than the file");
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t size = U32(b, 6 + 16 * i + 8), offset = U32(b, 6 + 16 * i + 12);
    if (offset < directoryEnd || offset + size > b.size()) Fail("success left an entry outside the file");
  }
}

void CheckNothingAlive() {
  if (!NothingAlive()) Fail("something left alive");
}

// A host that converts by handing out rows that hold their index.
struct FuzzHost {
  ImageDescriptor Source{};
  ImageDescriptor Converted{};
  std::vector<uint8_t> Row;
  std::vector<uint8_t> Palette;
  uint32_t PngSize = 0;
};
FuzzHost* gHost = nullptr;

int32_t FLT_CALL Convert(ImageDescriptor* source, ImageDescriptor** converted, int32_t depth,
                         uint32_t*, uint8_t** rowBuffer, int32_t, FltHostValue, FltHostValue,
                         uint8_t** paletteBlock) {
  FuzzHost& h = *gHost;
  h.Converted = *source;
  h.Converted.BitsPerPixel = depth;
  h.Converted.BytesPerLine = static_cast<int32_t>((static_cast<uint32_t>(source->Width) * depth + 31) / 32 * 4);
  h.Row.assign(static_cast<size_t>(h.Converted.BytesPerLine), 0xCD);
  h.Palette.assign(PALETTE_BLOCK_HEAD + 1024, 0x11);
  *converted = &h.Converted;
  *rowBuffer = h.Row.data();
  *paletteBlock = h.Palette.data();
  return 1;
}

int32_t FLT_CALL GetRows(ImageDescriptor*, ImageDescriptor* converted, uint8_t* rowBuffer, int32_t row,
                         int32_t, uint32_t, FltHostValue, FltHostValue, uint8_t*) {
  memset(rowBuffer, row & 0xFF, static_cast<size_t>(converted->BytesPerLine));
  return 1;
}

int32_t FLT_CALL Release(ImageDescriptor*, ImageDescriptor**, uint32_t*, uint8_t**, uint8_t**) { return 1; }

int32_t FLT_CALL EncodePng(FltGlobalHandle* block, ImageDescriptor*, int32_t, int32_t, int32_t,
                           uint32_t* size, int32_t) {
  FltGlobalHandle handle = CoreGlobalAlloc(CORE_GMEM_MOVEABLE, gHost->PngSize);
  if (handle == nullptr) return -1000;
  uint8_t* bytes = static_cast<uint8_t*>(CoreGlobalLock(handle));
  for (uint32_t i = 0; i < gHost->PngSize; ++i) bytes[i] = static_cast<uint8_t>(0x89 + i);
  CoreGlobalUnlock(handle);
  *block = handle;
  *size = gHost->PngSize;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t op = data[0] % 4;
  const int32_t page = static_cast<int8_t>(data[1]);
  const uint8_t flags = data[2];
  const uint8_t sizeSeed = data[3];
  const std::vector<uint8_t> before(data + 4, data + size);
  imgcore::File file = imgcore::File::Memory(before);
  const uint32_t count = before.size() >= 6 ? U16(before, 4) : 0;

  int32_t result;
  uint32_t wantCount;
  if (op == 0) {
    DeletePageRequest request{ImgHandle(&file), page};
    result = fltDeletePage(&request);
    wantCount = count - 1;
  } else {
    static const int32_t kDepths[4] = {1, 4, 8, 24};
    FuzzHost host;
    gHost = &host;
    const bool png = op == 3;
    const bool insert = op == 1 || (png && (flags & 0x10) != 0) || (flags & 1) != 0;
    host.Source.Width = 1 + sizeSeed % 32;
    host.Source.Height = 1 + (sizeSeed / 32) * 5;
    host.Source.ViewPerspective = (flags & 0x20) != 0 ? VIEW_BOTTOM_LEFT : VIEW_TOP_LEFT;
    host.PngSize = 1 + sizeSeed;
    SaveOptions options{};
    options.Flags = op == 1 || (png && insert) ? SAVE_INSERT_PAGE : SAVE_REPLACE_PAGE;
    options.PageNumber = page;
    SaveRequest request{};
    request.FileHandle = ImgHandle(&file);
    request.Image = &host.Source;
    request.BitsPerPixel = png ? 32 : kDepths[(flags >> 2) & 3];
    request.Format = png ? FMT_ICO_PNG : ((flags & 2) != 0 ? FMT_CUR : FMT_ICO);
    request.Flags = (flags & 1) != 0 ? SAVE_INSERT : 0;
    request.Options = &options;
    request.ConvertCallback = Convert;
    request.GetRowsCallback = GetRows;
    request.ReleaseCallback = Release;
    request.PngSaveCallback = EncodePng;
    result = fltSave(&request);
    gHost = nullptr;
    // An empty file is no file to change: the save writes a new one.
    wantCount = before.empty() ? 1 : (insert ? count + 1 : count);
  }
  if (result == FLT_SUCCESS)
    CheckSoundIcon(file.Bytes(), wantCount);
  else if (file.Bytes() != before)
    Fail("a failed page operation changed the file");
  CheckNothingAlive();
  return 0;
}
