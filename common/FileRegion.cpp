// The file region mover and the directory record that lets a failed page
// operation put an icon file back as it was.
#include "../core/CoreTags.h"
#include "Icon.h"
#include "Assert.h"
#include "Layouts.h"
#include "StreamIo.h"

namespace {

enum : uint32_t { MOVE_PIECE = 1024 };

uint32_t PieceSize(uint64_t left) {
  return left < MOVE_PIECE ? static_cast<uint32_t>(left) : static_cast<uint32_t>(MOVE_PIECE);
}

// Copies count bytes from `from` down to `to` (to < from), lowest piece
// first, so no byte is overwritten before it is copied.
int32_t CopyDown(CoreStream stream, uint64_t from, uint64_t to, uint64_t count, uint8_t* buffer) {
  for (uint64_t done = 0; done < count;) {
    const uint32_t piece = PieceSize(count - done);
    int32_t result = ReadAt(stream, from + done, buffer, piece);
    if (result == FLT_SUCCESS) result = WriteAt(stream, to + done, buffer, piece);
    if (result != FLT_SUCCESS) return result;
    done += piece;
  }
  return FLT_SUCCESS;
}

// Copies count bytes from `from` up to `to` (to > from), highest piece first.
int32_t CopyUp(CoreStream stream, uint64_t from, uint64_t to, uint64_t count, uint8_t* buffer) {
  for (uint64_t done = 0; done < count;) {
    const uint32_t piece = PieceSize(count - done);
    const uint64_t offset = count - done - piece;
    int32_t result = ReadAt(stream, from + offset, buffer, piece);
    if (result == FLT_SUCCESS) result = WriteAt(stream, to + offset, buffer, piece);
    if (result != FLT_SUCCESS) return result;
    done += piece;
  }
  return FLT_SUCCESS;
}

// The tail [source, end) moves down to destination.
int32_t ShrinkRegion(CoreStream stream, uint64_t source, uint64_t destination, uint64_t end,
                     uint8_t* buffer) {
  const uint64_t tail = end - source;
  uint64_t done = 0;
  int32_t result = FLT_SUCCESS;
  bool pieceRead = false;
  uint32_t piece = 0;
  while (done < tail) {
    piece = PieceSize(tail - done);
    pieceRead = false;
    result = ReadAt(stream, source + done, buffer, piece);
    if (result != FLT_SUCCESS) break;
    pieceRead = true;
    result = WriteAt(stream, destination + done, buffer, piece);
    if (result != FLT_SUCCESS) break;
    done += piece;
  }
  if (result == FLT_SUCCESS) {
    result = CutFileAt(stream, destination + tail);
    if (result == FLT_SUCCESS) return FLT_SUCCESS;
    pieceRead = false;  // every piece was written whole
  }
  // Undo: the piece in hand goes back over whatever part of it was written,
  // and what had moved goes back up. The bytes between destination and
  // source were meant to go; the caller holds them.
  if (pieceRead) WriteAt(stream, source + done, buffer, piece);
  CopyUp(stream, destination, source, done, buffer);
  return result;
}

// Lengthens the file by growth bytes at end; on a failure cuts it back.
int32_t ExtendFile(CoreStream stream, uint64_t end, uint64_t growth, uint8_t* buffer) {
  // The extension's content does not matter: every caller overwrites it.
  CoreMemFill(buffer, 0, MOVE_PIECE);
  for (uint64_t written = 0; written < growth;) {
    const uint32_t piece = PieceSize(growth - written);
    const int32_t result = WriteAt(stream, end + written, buffer, piece);
    if (result != FLT_SUCCESS) {
      CutFileAt(stream, end);
      return result;
    }
    written += piece;
  }
  // The extension is where a full disk shows: its bytes may wait in the
  // core's buffer, and the seek that puts them on the file must not pass
  // their failure off as a failed seek.
  if (SeekToEnd(stream) != static_cast<int64_t>(end + growth)) {
    CutFileAt(stream, end);
    return FLT_ERR_WRITE;
  }
  return FLT_SUCCESS;
}

// The tail [source, end) moves up to destination; the file first grows by
// destination - source bytes.
int32_t GrowRegion(CoreStream stream, uint64_t source, uint64_t destination, uint64_t end,
                   uint8_t* buffer) {
  const uint64_t growth = destination - source;
  const uint64_t tail = end - source;
  int32_t result = ExtendFile(stream, end, growth, buffer);
  if (result != FLT_SUCCESS) return result;
  uint64_t done = 0;  // bytes at the top of the tail already moved
  bool pieceRead = false;
  uint64_t from = 0;
  uint32_t piece = 0;
  while (done < tail) {
    piece = PieceSize(tail - done);
    from = end - done - piece;
    pieceRead = false;
    result = ReadAt(stream, from, buffer, piece);
    if (result != FLT_SUCCESS) break;
    pieceRead = true;
    result = WriteAt(stream, from + growth, buffer, piece);
    if (result != FLT_SUCCESS) break;
    done += piece;
  }
  if (result == FLT_SUCCESS) return FLT_SUCCESS;
  // Undo: the piece in hand goes back to its own place (a short write may
  // have covered part of it), the moved top comes back down, and the
  // extension goes.
  if (pieceRead) WriteAt(stream, from, buffer, piece);
  CopyDown(stream, end - done + growth, end - done, done, buffer);
  CutFileAt(stream, end);
  return result;
}

}  // namespace

int32_t MoveFileRegion(CoreStream stream, uint32_t source, uint32_t destination) {
  if (source == destination) return FLT_SUCCESS;
  uint8_t buffer[MOVE_PIECE];
  const int64_t end = SeekToEnd(stream);
  if (end < 0) return FLT_ERR_SEEK;
  // A region that starts past the end is not there to move.
  if (source > static_cast<uint64_t>(end)) return FLT_ERR_READ;
  if (source > destination)
    return ShrinkRegion(stream, source, destination, static_cast<uint64_t>(end), buffer);
  return GrowRegion(stream, source, destination, static_cast<uint64_t>(end), buffer);
}

int32_t ReadIconDirectory(CoreStream stream, const uint8_t* header, IconDirectory* directory) {
  BMP_ASSERT(directory->Bytes == nullptr);
  directory->Count = IconDirCount(header);
  directory->Size = ICON_DIR_SIZE + ICON_ENTRY_SIZE * directory->Count;
  const int64_t end = SeekToEnd(stream);
  if (end < 0) return FLT_ERR_SEEK;
  directory->FileLength = static_cast<uint64_t>(end);
  // A directory that claims more entries than the file holds.
  if (directory->Size > directory->FileLength) return FLT_ERR_READ;
  directory->Bytes = static_cast<uint8_t*>(BMP_ALLOC(1, directory->Size));
  if (directory->Bytes == nullptr) return FLT_ERR_NO_MEMORY;
  return ReadAt(stream, 0, directory->Bytes, directory->Size);
}

IconDirectory::~IconDirectory() {
  if (Bytes != nullptr) BMP_FREE(Bytes);
}

bool IconEntriesInsideFile(const IconDirectory* directory, uint32_t skipPage) {
  for (uint32_t page = 1; page <= directory->Count; ++page) {
    if (page == skipPage) continue;
    const IconDirEntry_Layout* entry = IconEntryAt(directory->Bytes, page);
    const uint64_t size = GetU32(entry->BytesInResource);
    const uint64_t offset = GetU32(entry->ImageOffset);
    if (offset < directory->Size || offset + size > directory->FileLength) return false;
  }
  return true;
}

int32_t RestoreIconFile(CoreStream stream, const IconDirectory* directory, int32_t shifted,
                        uint32_t entryPosition) {
  int32_t result = FLT_SUCCESS;
  if (shifted > 0) {
    // Appended data first, so the shift back moves no more than it must.
    result = CutFileAt(stream, directory->FileLength + ICON_ENTRY_SIZE);
    if (result == FLT_SUCCESS)
      result = MoveFileRegion(stream, entryPosition + ICON_ENTRY_SIZE, entryPosition);
  } else if (shifted < 0) {
    result = MoveFileRegion(stream, entryPosition, entryPosition + ICON_ENTRY_SIZE);
  }
  if (result != FLT_SUCCESS) return result;
  result = WriteAt(stream, 0, directory->Bytes, directory->Size);
  if (result != FLT_SUCCESS) return result;
  return CutFileAt(stream, directory->FileLength);
}
