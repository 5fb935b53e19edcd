// Page deletion: the page's directory entry goes, its image data stays.
#include "../core/CoreTags.h"
#include "Assert.h"
#include "Bmp.h"
#include "Guards.h"
#include "Icon.h"
#include "Layouts.h"
#include "Save.h"

namespace {

// The directory without the entry of page, every image offset 16 lower
// (all image data lies behind the directory and moves with it).
void BuildDirectoryWithout(const IconDirectory* old, uint32_t page, uint8_t* out) {
  CoreMemCopy(out, old->Bytes, ICON_DIR_SIZE);
  SetIconDirCount(out, static_cast<uint16_t>(old->Count - 1));
  uint32_t kept = 0;
  for (uint32_t i = 1; i <= old->Count; ++i) {
    if (i == page) continue;
    IconDirEntry_Layout* next = IconEntryAt(out, ++kept);
    *next = *IconEntryAt(old->Bytes, i);
    // The entry was checked to lie behind the directory, so this cannot wrap.
    BMP_ASSERT(GetU32(next->ImageOffset) >= ICON_ENTRY_SIZE);
    PutU32(next->ImageOffset, GetU32(next->ImageOffset) - ICON_ENTRY_SIZE);
  }
}

int32_t DeleteFromOpenFile(CoreStream stream, int32_t pageNumber, IconDirectory* directory) {
  uint8_t header[ICON_DIR_SIZE];
  if (!ReadExactly(stream, header, ICON_DIR_SIZE)) return FLT_ERR_READ;
  // A bitmap handed in by mistake must not be cut.
  if (!IsIconDirectoryHeader(header)) return FLT_ERR_FORMAT;
  const uint32_t count = IconDirCount(header);
  if (pageNumber == 1 && count == 1) return FLT_ERR_LAST_PAGE;
  if (pageNumber < 1 || static_cast<uint32_t>(pageNumber) > count) return FLT_ERR_PAGE_RANGE;
  const uint32_t page = static_cast<uint32_t>(pageNumber);

  int32_t result = ReadIconDirectory(stream, header, directory);
  if (result != FLT_SUCCESS) return result;
  if (!IconEntriesInsideFile(directory, page)) return FLT_ERR_FORMAT;

  const uint32_t newSize = directory->Size - ICON_ENTRY_SIZE;
  BlockGuard rewrittenBlock(BMP_ALLOC(1, newSize));
  uint8_t* rewritten = rewrittenBlock.Bytes();
  if (rewritten == nullptr) return FLT_ERR_NO_MEMORY;
  BuildDirectoryWithout(directory, page, rewritten);

  const uint32_t entryPosition = static_cast<uint32_t>(IconEntryPosition(page));
  if (!SeekTo(stream, entryPosition)) return FLT_ERR_SEEK;
  result = MoveFileRegion(stream, entryPosition + ICON_ENTRY_SIZE, entryPosition);
  int32_t shifted = 0;
  if (result == FLT_SUCCESS) {
    shifted = -static_cast<int32_t>(ICON_ENTRY_SIZE);
    result = WriteAt(stream, 0, rewritten, newSize);
    // The close would drop a failure to put the last bytes on the file.
    if (result == FLT_SUCCESS && !CommitWrites(stream)) result = FLT_ERR_WRITE;
  }
  if (result != FLT_SUCCESS) RestoreIconFile(stream, directory, shifted, entryPosition);
  return result;
}

}  // namespace

int32_t DeleteIconPage(DeletePageRequest* request) {
  IconDirectory directory;  // freed after the stream is closed
  StreamGuard file(CoreOpenStream(request->FileHandle, STREAM_READ_WRITE, 256));
  if (file.Stream == -1) return FLT_ERR_CREATE;
  return DeleteFromOpenFile(file.Stream, request->PageNumber, &directory);
}
