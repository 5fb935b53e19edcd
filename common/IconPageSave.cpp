// The multi-page icon save: one image goes into an existing icon or cursor
// file as a new page or in place of one. Whatever can fail before the file
// is touched (the host's conversion, the mask, the PNG stream) is done first;
// a failure after the file has changed puts its directory and length back.
#include "../core/CoreTags.h"
#include "Assert.h"
#include "Icon.h"
#include "Layouts.h"
#include "Save.h"

namespace {

struct PageChoice {
  bool Insert;
  int64_t Page;  // below 1: names no entry
};

PageChoice ChooseIconPage(const SaveRequest* request, uint32_t count) {
  const uint32_t optionFlags = request->Options->Flags;
  int64_t wanted = request->Options->PageNumber;
  const bool forced = (request->Flags & SAVE_INSERT) != 0;
  const bool neither = (optionFlags & (SAVE_INSERT_PAGE | SAVE_REPLACE_PAGE)) == 0;
  PageChoice choice;
  choice.Insert = forced || (optionFlags & SAVE_INSERT_PAGE) != 0 || (neither && wanted > 1);
  // A page number with neither option appends, unless the host forces an insert.
  if (neither && wanted > 1 && !forced) wanted = -1;
  if (wanted > count || wanted == -1)
    choice.Page = choice.Insert ? count + 1 : count;
  else if (wanted == 0)
    choice.Page = 1;
  else
    choice.Page = wanted;
  return choice;
}

// What a classic page needs from the host, held until the page is written.
struct ClassicPage {
  ImageDescriptor* Converted = nullptr;
  uint8_t* RowBuffer = nullptr;
  uint8_t* PaletteBlock = nullptr;
  ImageDescriptor* Mask = nullptr;
  AlphaSaveMask AlphaMask;  // instead of Mask when the page keeps alpha
  bool Converting = false;  // ReleaseCallback is owed
  uint32_t MaskRowBytes = 0;
  SaveSizes Sizes{};        // of the page's data: ResourceBytes in all
};

int32_t PrepareClassicPage(SaveRequest* request, uint32_t* flags, ClassicPage* page) {
  ImageDescriptor* source = request->Image;
  page->Converting = true;
  int32_t result = request->ConvertCallback(source, &page->Converted, request->BitsPerPixel,
                                            flags, &page->RowBuffer, 1, request->HostParam1,
                                            request->HostParam2, &page->PaletteBlock);
  request->Flags = *flags;
  if (result < 1) return result;
  const int32_t depth = request->BitsPerPixel;
  const ImageDescriptor* converted = page->Converted;
  if (converted == nullptr || page->RowBuffer == nullptr ||
      (PaletteEntryCount(depth) > 0 && page->PaletteBlock == nullptr) ||
      converted->BytesPerLine < 0)
    return FLT_ERR_NO_MEMORY;
  page->MaskRowBytes = static_cast<uint32_t>(MaskRowBytes(source->Width));
  // The mask rows pass through the host's row buffer; a mask made from alpha
  // reads 4 bytes a pixel of it.
  const bool alphaMask = SaveKeepsAlpha(request);
  if (page->MaskRowBytes > static_cast<uint32_t>(converted->BytesPerLine) ||
      (alphaMask && RowBytes(source->Width, 32) > static_cast<uint64_t>(converted->BytesPerLine)))
    return FLT_ERR_NO_MEMORY;
  // Header, palette, rows and mask: the page counted as in a one-image file.
  if (!ComputeSaveSizes(source->Width, source->Height, converted->BytesPerLine, depth, HDR_ICO,
                        &page->Sizes))
    return FLT_ERR_WRITE;
  if (alphaMask)
    return CreateAlphaSaveMask(source->Width, source->Height, &page->AlphaMask) ? FLT_SUCCESS
                                                                               : FLT_ERR_NO_MEMORY;
  page->Mask = CreateSaveMask(source);
  if (page->Mask == nullptr) return FLT_ERR_NO_MEMORY;
  return FLT_SUCCESS;
}

void ReleaseClassicPage(SaveRequest* request, uint32_t* flags, ClassicPage* page) {
  FreeSaveMask(page->Mask);
  page->Mask = nullptr;
  FreeAlphaSaveMask(&page->AlphaMask);
  if (page->Converting)
    request->ReleaseCallback(request->Image, &page->Converted, flags, &page->RowBuffer,
                             &page->PaletteBlock);
  page->Converting = false;
}

// Info header, palette, image rows and AND mask, bottom row first, at the
// stream's position.
int32_t WriteClassicImage(CoreStream stream, SaveRequest* request, uint32_t flags,
                          ClassicPage* page) {
  ImageDescriptor* source = request->Image;
  const SaveSizes& sizes = page->Sizes;
  InfoHeader_Layout info;
  PutIconImageHeader(&info, source->Width, source->Height, request->BitsPerPixel, sizes);
  if (!WriteWhole(stream, &info, sizeof(info))) return FLT_ERR_WRITE;
  if (sizes.PaletteEntries > 0 &&
      !WritePalette(stream, page->PaletteBlock + PALETTE_BLOCK_HEAD, sizes.PaletteEntries))
    return FLT_ERR_WRITE;
  const bool alphaMask = page->AlphaMask.Bits != nullptr;
  const int32_t result = WriteSourceRows(stream, request, page->Converted, page->RowBuffer,
                                         page->PaletteBlock, flags, 0,
                                         alphaMask ? &page->AlphaMask : nullptr);
  if (result != FLT_SUCCESS) return result;
  if (alphaMask) return WriteAlphaSaveMaskRows(stream, &page->AlphaMask);
  return WriteSaveMaskRows(stream, page->Mask, source, page->RowBuffer, page->MaskRowBytes);
}

// The directory after the page operation: an insert opens entry `page` and
// raises every other image offset by 16; a replace rewrites entry `page`.
void BuildNewDirectory(const IconDirectory* old, bool insert, uint32_t page,
                       const IconDirEntry_Layout& entry, uint8_t* out) {
  if (!insert) {
    CoreMemCopy(out, old->Bytes, old->Size);
    *IconEntryAt(out, page) = entry;
    return;
  }
  CoreMemCopy(out, old->Bytes, ICON_DIR_SIZE);
  SetIconDirCount(out, static_cast<uint16_t>(old->Count + 1));
  for (uint32_t i = 1; i <= old->Count + 1; ++i) {
    IconDirEntry_Layout* next = IconEntryAt(out, i);
    if (i == page) {
      *next = entry;
      continue;
    }
    *next = *IconEntryAt(old->Bytes, i < page ? i : i - 1);
    // Offsets were checked to lie inside a file whose length fits 32 bits
    // after the insert.
    BMP_ASSERT(GetU32(next->ImageOffset) <= UINT32_MAX - ICON_ENTRY_SIZE);
    PutU32(next->ImageOffset, GetU32(next->ImageOffset) + ICON_ENTRY_SIZE);
  }
}

struct PageSave {
  SaveRequest* Request;
  bool NoIconFile;
  CoreStream Stream;
  uint32_t Flags;
  IconDirectory Directory;
  bool Insert;           // a new entry at Page; else entry Page is replaced
  uint32_t Page;
  ClassicPage Classic;
  PngIconBlock Png;
  uint64_t DataOffset;   // where the page's data goes: the end of the file as it will be
  uint8_t* NewDirectory;
  uint32_t NewSize;
  // The save driver's order: stream, mask, host conversion; then our blocks.
  ~PageSave() {
    if (Stream != -1) CoreCloseStream(Stream);
    ReleaseClassicPage(Request, &Flags, &Classic);
    ReleasePngIconBlock(&Png);
    if (NewDirectory != nullptr) BMP_FREE(NewDirectory);
  }
};

bool FileOpensForReading(FltFileHandle file) {
  const CoreStream stream = CoreOpenStream(file, STREAM_READ, 256);
  if (stream == -1) return false;
  CoreCloseStream(stream);
  return true;
}

// Reads and judges the directory, and picks the page the save goes to.
int32_t ReadTargetDirectory(PageSave* s) {
  SaveRequest* request = s->Request;
  CoreStream stream = s->Stream;
  uint8_t header[ICON_DIR_SIZE];
  const uint32_t got = CoreRead(stream, header, ICON_DIR_SIZE);
  if (got != ICON_DIR_SIZE) {
    // Only a file that is truly empty makes the driver write a new one: a
    // read that failed must not cost the host the pages it has.
    if (got == 0 && SeekToEnd(stream) == 0) {
      s->NoIconFile = true;
      return FLT_ERR_CREATE;
    }
    return FLT_ERR_READ;
  }
  // A bitmap handed in by mistake must not be changed.
  if (!IsIconDirectoryHeader(header)) return FLT_ERR_FORMAT;
  // A page this module could not read back is refused, not written.
  const bool png = request->Format == FMT_ICO_PNG;
  if (png && !DirectoryTypeHoldsPng(IconDirType(header))) return FLT_ERR_FORMAT;
  const uint32_t count = IconDirCount(header);
  const PageChoice choice = ChooseIconPage(request, count);
  // Page 0 becomes page 1, which a replace in an empty directory does not have.
  if (choice.Page < 1 || (!choice.Insert && choice.Page > count)) return FLT_ERR_PAGE_RANGE;
  if (choice.Insert && count >= ICON_MAX_PAGES) return FLT_ERR_PAGE_RANGE;
  s->Insert = choice.Insert;
  s->Page = static_cast<uint32_t>(choice.Page);
  // Sizes feed the entry and the mask; the driver compares them as signed.
  if (request->Image->Width < 0 || request->Image->Height < 0) return FLT_ERR_ICON_SIZE;

  int32_t result = ReadIconDirectory(stream, header, &s->Directory);
  if (result != FLT_SUCCESS) return result;
  if (!IconEntriesInsideFile(&s->Directory, s->Insert ? 0 : s->Page)) return FLT_ERR_FORMAT;
  return FLT_SUCCESS;
}

// Everything that can fail without touching the file: the page's data from
// the host, its entry, and the directory as it will be.
int32_t PreparePage(PageSave* s) {
  SaveRequest* request = s->Request;
  IconDirEntry_Layout entry;
  uint64_t dataSize;
  int32_t result;
  if (request->Format == FMT_ICO_PNG) {
    BuildPngIconEntry(request, &entry);
    result = EncodePngIconImage(request, TRACK_HANDLE, &s->Png);
    if (result != FLT_SUCCESS) return result;
    dataSize = s->Png.Size;
    PutU32(entry.BytesInResource, s->Png.Size);
  } else {
    result = PrepareClassicPage(request, &s->Flags, &s->Classic);
    if (result < 1) return result;
    IconEntryFacts facts;
    facts.Width = request->Image->Width;
    facts.Height = request->Image->Height;
    facts.ColorBits = facts.BitsPerPixel = request->BitsPerPixel;
    facts.Cursor = IconDirType(s->Directory.Bytes) == ICON_TYPE_CURSOR;
    BuildIconEntry(facts, &entry);
    PutU32(entry.BytesInResource, static_cast<uint32_t>(s->Classic.Sizes.ResourceBytes));
    dataSize = s->Classic.Sizes.ResourceBytes;
  }
  const IconDirectory* directory = &s->Directory;
  const uint32_t shift = s->Insert ? static_cast<uint32_t>(ICON_ENTRY_SIZE) : 0u;
  s->DataOffset = directory->FileLength + shift;
  // Every offset and size in the directory is a 32-bit number.
  if (s->DataOffset + dataSize > UINT32_MAX) return FLT_ERR_WRITE;
  PutU32(entry.ImageOffset, static_cast<uint32_t>(s->DataOffset));
  s->NewSize = directory->Size + shift;
  s->NewDirectory = static_cast<uint8_t*>(BMP_ALLOC(1, s->NewSize));
  if (s->NewDirectory == nullptr) return FLT_ERR_NO_MEMORY;
  BuildNewDirectory(directory, s->Insert, s->Page, entry, s->NewDirectory);
  return FLT_SUCCESS;
}

// The file changes: room for an inserted entry, the page's data at the
// end, then the directory. A failure puts the file back.
int32_t WritePage(PageSave* s) {
  CoreStream stream = s->Stream;
  const uint32_t entryPosition = static_cast<uint32_t>(IconEntryPosition(s->Page));
  int32_t result = FLT_SUCCESS;
  int32_t shifted = 0;
  if (s->Insert) {
    result = MoveFileRegion(stream, entryPosition, entryPosition + ICON_ENTRY_SIZE);
    if (result == FLT_SUCCESS) shifted = static_cast<int32_t>(ICON_ENTRY_SIZE);
  }
  if (result == FLT_SUCCESS && SeekToEnd(stream) != static_cast<int64_t>(s->DataOffset))
    result = FLT_ERR_SEEK;
  if (result == FLT_SUCCESS)
    result = s->Request->Format == FMT_ICO_PNG
                 ? WritePngIconBlock(stream, &s->Png)
                 : WriteClassicImage(stream, s->Request, s->Flags, &s->Classic);
  // The page's bytes may still wait in the core's buffer; a disk that fills
  // shows when they go out, which is a failed write, not a failed seek.
  if (result == FLT_SUCCESS && !CommitWrites(stream)) result = FLT_ERR_WRITE;
  // The directory goes last: it is what makes the page part of the file.
  if (result == FLT_SUCCESS) {
    const uint32_t at = s->Insert ? 0 : entryPosition;
    const uint32_t length = s->Insert ? s->NewSize : static_cast<uint32_t>(ICON_ENTRY_SIZE);
    result = WriteAt(stream, at, s->NewDirectory + at, length);
  }
  // Bytes still buffered when the page seems done may yet fail to land; the
  // file must then go back like any other failure.
  if (result == FLT_SUCCESS && !CommitWrites(stream)) result = FLT_ERR_WRITE;
  if (result != FLT_SUCCESS) RestoreIconFile(stream, &s->Directory, shifted, entryPosition);
  return result;
}

int32_t SaveIntoOpenFile(PageSave* s) {
  int32_t result = ReadTargetDirectory(s);
  if (result == FLT_SUCCESS) result = PreparePage(s);
  if (result == FLT_SUCCESS) result = WritePage(s);
  return result;
}

}  // namespace

PageSaveResult SaveIconPage(SaveRequest* request) {
  PageSave s{};
  s.Request = request;
  s.Flags = request->Flags;
  s.Stream = CoreOpenStream(request->FileHandle, STREAM_READ_WRITE, 256);
  if (s.Stream == -1) {
    // The open for update fails on an absent file, but also on one that is
    // there and cannot be written now (no right to, a passing failure). Only
    // an absent file may become a new one; one that opens for reading holds
    // pages the host must keep.
    return {FLT_ERR_CREATE, !FileOpensForReading(request->FileHandle)};
  }
  const int32_t result = SaveIntoOpenFile(&s);
  return {result, s.NoIconFile};
}
