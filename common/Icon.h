// Icon pages: PNG-compressed icon images, page deletion, the file region mover
// and the multi-page icon save.
#pragma once

#include <stdint.h>

#include "../core/Core.h"
#include "../filter/FilterRecords.h"
#include "Layouts.h"

// Loads the PNG image of one directory entry (16 bytes as read from the
// file). The stream stays open; the load driver closes it.
// askedCursor: a cursor's page for a host that asked for them, described as
// the query describes it (FMT_CUR, the decoder's depth, not the hotspot's row).
int32_t LoadPngIconImage(LoadRequest* request, CoreStream stream, const uint8_t* entry,
                         bool askedCursor = false);
// Where a PNG stream lies in the file and what its loader passes on: the bit
// count for PngLoadCallback, the target's colour count, and the format code
// that FileInfoRecord.Format holds after the callback, whatever its result.
struct PngStreamPlace {
  uint32_t Offset = 0;
  uint32_t Size = 0;
  uint32_t BitCount = 0;
  int32_t ColorCount = 0;
  int32_t FormatAfter = FMT_ICO_PNG;
};
// Loads a PNG stream through the host's PngLoadCallback, as an icon page's;
// the stream stays open.
int32_t LoadPngStream(LoadRequest* request, CoreStream stream, const PngStreamPlace& place);
// Writes a new icon file holding one PNG image.
int32_t SavePngIconFile(SaveRequest* request);

// Moves every byte from source to the end of the file so that it starts at
// destination; the file shrinks or grows accordingly. Returns FLT_SUCCESS, or
// FLT_ERR_SEEK / FLT_ERR_READ / FLT_ERR_WRITE (also when source lies beyond
// the end of the file). After a failure it has put back what it had moved,
// so the file has its old length and bytes again, except, for a shrinking
// move, the source - destination bytes just below source: the caller, who
// meant to drop them, still holds them and writes them back.
int32_t MoveFileRegion(CoreStream stream, uint32_t source, uint32_t destination);

// What a page save came to. NoIconFile: there is no icon file to change
// (it opens neither for update nor for reading, or it is empty), so a new
// file may be written; Code is then FLT_ERR_CREATE. Any other FLT_ERR_CREATE
// (a file that is there but cannot be opened for update, a host callback's
// own) leaves NoIconFile false: that file holds pages the host must keep.
struct PageSaveResult {
  int32_t Code;
  bool NoIconFile;
};

// Inserts, appends or replaces a page of an existing icon or cursor file.
PageSaveResult SaveIconPage(SaveRequest* request);

// --- Pieces shared by the page operations ----------------------------------

// Largest directory: the count is 16-bit.
enum : uint32_t { ICON_MAX_PAGES = 65535 };


// The directory of a file being edited, as it was before any change, and the
// file's length: what a failed page operation puts back.
// The record owns its bytes: they are freed when it goes.
struct IconDirectory {
  uint8_t* Bytes = nullptr;  // header and entries (BMP_ALLOC), Size bytes
  uint32_t Count = 0;
  uint32_t Size = 0;         // 6 + 16 x Count
  uint64_t FileLength = 0;
  IconDirectory() = default;
  IconDirectory(const IconDirectory&) = delete;
  IconDirectory& operator=(const IconDirectory&) = delete;
  ~IconDirectory();
};

// Reads the whole directory whose header (count) is given. FLT_ERR_READ when
// the file is shorter than the directory claims, FLT_ERR_NO_MEMORY, FLT_ERR_SEEK.
int32_t ReadIconDirectory(CoreStream stream, const uint8_t* header, IconDirectory* directory);
// True when the image data of every entry but skipPage (0: none) lies behind
// the directory and inside the file, as the page shifts assume.
bool IconEntriesInsideFile(const IconDirectory* directory, uint32_t skipPage);
// Puts the file back as the directory record says: first undoes a completed
// 16-byte shift of the tail at entryPosition (shifted: +16 insert, -16
// delete, 0 none), then writes the old directory and cuts the file at its old
// length.
int32_t RestoreIconFile(CoreStream stream, const IconDirectory* directory, int32_t shifted,
                        uint32_t entryPosition);

// The PNG stream of an image, from the host's PngSaveCallback, owned and
// tracked (kind TRACK_HANDLE or TRACK_GLOBAL) once EncodePngIconImage succeeds.
struct PngIconBlock {
  FltGlobalHandle Handle;
  uint32_t Size;
  int32_t Kind;
};
// Fills the first 8 bytes of a PNG page's directory entry (bytes in resource
// and image offset are the caller's).
void BuildPngIconEntry(const SaveRequest* request, IconDirEntry_Layout* entry);
// Calls PngSaveCallback. A callback failure is returned unchanged; a success
// without a usable block (null handle, 0 bytes, more bytes than the block
// holds) is FLT_ERR_NO_MEMORY, the block being released.
int32_t EncodePngIconImage(SaveRequest* request, int32_t trackKind, PngIconBlock* block);
// Writes the whole block at the stream's position; locks it only meanwhile.
int32_t WritePngIconBlock(CoreStream stream, const PngIconBlock* block);
// Releases the block through the imaging core by its kind; none: nothing.
void ReleasePngIconBlock(PngIconBlock* block);
