// The file region mover and the directory record that lets a failed page
// operation put an icon file back as it was.
#include "../core/CoreTags.h"
#include "Icon.h"
#include "Layouts.h"

namespace {

enum : uint32_t { MOVE_PIECE = 1024 };

uint32_t PieceSize(uint64_t left) {
  return left < MOVE_PIECE ? static_cast<uint32_t>(left) : static_cast<uint32_t>(MOVE_PIECE);
}

bool SeekTo(CoreStream stream, uint64_t position) {
  if (position > static_cast<uint64_t>(INT64_MAX)) return false;
  return CoreSeek(stream, static_cast<int64_t>(position), SEEK_FROM_START) ==
         static_cast<int64_t>(position);
}

// Writing 0 bytes ends the file there, so only real pieces reach CoreWrite.
int32_t WriteAt(CoreStream stream, uint64_t position, const uint8_t* bytes, uint32_t count) {
  if (count == 0) return FLT_SUCCESS;
  if (!SeekTo(stream, position)) return FLT_ERR_SEEK;
  return CoreWrite(stream, bytes, count) == count ? FLT_SUCCESS : FLT_ERR_WRITE;
}

int32_t ReadAt(CoreStream stream, uint64_t position, uint8_t* bytes, uint32_t count) {
  if (count == 0) return FLT_SUCCESS;
  if (!SeekTo(stream, position)) return FLT_ERR_SEEK;
  return CoreRead(stream, bytes, count) == count ? FLT_SUCCESS : FLT_ERR_READ;
}

int32_t CutFileAt(CoreStream stream, uint64_t length) {
  if (!SeekTo(stream, length)) return FLT_ERR_SEEK;
  const uint8_t none = 0;
  CoreWrite(stream, &none, 0);
  return FLT_SUCCESS;
}

// Copies count bytes from `from` down to `to` (to < from), lowest piece
// first, so no byte is overwritten before it is copied.
int32_t CopyDown(CoreStream stream, uint64_t from, uint64_t to, uint64_t count, uint8_t* buffer) {
  for (uint64_t done = 0; done < count;) {
    uint32_t c = PieceSize(count - done);
    int32_t result = ReadAt(stream, from + done, buffer, c);
    if (result == FLT_SUCCESS) result = WriteAt(stream, to + done, buffer, c);
    if (result != FLT_SUCCESS) return result;
    done += c;
  }
  return FLT_SUCCESS;
}

// Copies count bytes from `from` up to `to` (to > from), highest piece first.
int32_t CopyUp(CoreStream stream, uint64_t from, uint64_t to, uint64_t count, uint8_t* buffer) {
  for (uint64_t done = 0; done < count;) {
    uint32_t c = PieceSize(count - done);
    uint64_t offset = count - done - c;
    int32_t result = ReadAt(stream, from + offset, buffer, c);
    if (result == FLT_SUCCESS) result = WriteAt(stream, to + offset, buffer, c);
    if (result != FLT_SUCCESS) return result;
    done += c;
  }
  return FLT_SUCCESS;
}

// The tail [s, end) moves down to d.
int32_t ShrinkRegion(CoreStream stream, uint64_t s, uint64_t d, uint64_t end, uint8_t* buffer) {
  const uint64_t tail = end - s;
  uint64_t done = 0;
  int32_t result = FLT_SUCCESS;
  bool pieceRead = false;
  uint32_t c = 0;
  while (done < tail) {
    c = PieceSize(tail - done);
    pieceRead = false;
    result = ReadAt(stream, s + done, buffer, c);
    if (result != FLT_SUCCESS) break;
    pieceRead = true;
    result = WriteAt(stream, d + done, buffer, c);
    if (result != FLT_SUCCESS) break;
    done += c;
  }
  if (result == FLT_SUCCESS) {
    result = CutFileAt(stream, d + tail);
    if (result == FLT_SUCCESS) return FLT_SUCCESS;
    pieceRead = false;  // every piece was written whole
  }
  // Undo: the piece in hand goes back over whatever part of it was written,
  // and what had moved goes back up. The bytes between d and s were meant to
  // go; the caller holds them.
  if (pieceRead) WriteAt(stream, s + done, buffer, c);
  CopyUp(stream, d, s, done, buffer);
  return result;
}

// The tail [s, end) moves up to d; the file first grows by d - s bytes.
int32_t GrowRegion(CoreStream stream, uint64_t s, uint64_t d, uint64_t end, uint8_t* buffer) {
  const uint64_t g = d - s;
  const uint64_t tail = end - s;
  // The extension's content does not matter: every caller overwrites it.
  CoreMemFill(buffer, 0, MOVE_PIECE);
  for (uint64_t written = 0; written < g;) {
    uint32_t c = PieceSize(g - written);
    int32_t result = WriteAt(stream, end + written, buffer, c);
    if (result != FLT_SUCCESS) {
      CutFileAt(stream, end);
      return result;
    }
    written += c;
  }
  // The extension is where a full disk shows: its bytes may wait in the
  // core's buffer, and the seek that puts them on the file must not pass
  // their failure off as a failed seek.
  if (CoreSeek(stream, 0, SEEK_FROM_END) != static_cast<int64_t>(end + g)) {
    CutFileAt(stream, end);
    return FLT_ERR_WRITE;
  }
  uint64_t done = 0;  // bytes at the top of the tail already moved
  int32_t result = FLT_SUCCESS;
  bool pieceRead = false;
  uint64_t from = 0;
  uint32_t c = 0;
  while (done < tail) {
    c = PieceSize(tail - done);
    from = end - done - c;
    pieceRead = false;
    result = ReadAt(stream, from, buffer, c);
    if (result != FLT_SUCCESS) break;
    pieceRead = true;
    result = WriteAt(stream, from + g, buffer, c);
    if (result != FLT_SUCCESS) break;
    done += c;
  }
  if (result == FLT_SUCCESS) return FLT_SUCCESS;
  // Undo: the piece in hand goes back to its own place (a short write may
  // have covered part of it), the moved top comes back down, and the
  // extension goes.
  if (pieceRead) WriteAt(stream, from, buffer, c);
  CopyDown(stream, end - done + g, end - done, done, buffer);
  CutFileAt(stream, end);
  return result;
}

}  // namespace

int32_t MoveFileRegion(CoreStream stream, uint32_t source, uint32_t destination) {
  if (source == destination) return FLT_SUCCESS;
  uint8_t buffer[MOVE_PIECE];
  const int64_t end = CoreSeek(stream, 0, SEEK_FROM_END);
  if (end < 0) return FLT_ERR_SEEK;
  // A region that starts past the end is not there to move.
  if (source > static_cast<uint64_t>(end)) return FLT_ERR_READ;
  if (source > destination)
    return ShrinkRegion(stream, source, destination, static_cast<uint64_t>(end), buffer);
  return GrowRegion(stream, source, destination, static_cast<uint64_t>(end), buffer);
}

bool IsIconDirectoryHeader(const uint8_t* header) {
  const uint16_t type = GetU16(header + 2);
  return GetU16(header) == 0 && (type == ICON_TYPE_ICON || type == ICON_TYPE_CURSOR);
}

int32_t ReadIconDirectory(CoreStream stream, const uint8_t* header, IconDirectory* directory) {
  directory->Bytes = nullptr;
  directory->Count = GetU16(header + 4);
  directory->Size = ICON_DIR_SIZE + ICON_ENTRY_SIZE * directory->Count;
  const int64_t end = CoreSeek(stream, 0, SEEK_FROM_END);
  if (end < 0) return FLT_ERR_SEEK;
  directory->FileLength = static_cast<uint64_t>(end);
  // A directory that claims more entries than the file holds.
  if (directory->Size > directory->FileLength) return FLT_ERR_READ;
  directory->Bytes = static_cast<uint8_t*>(BMP_ALLOC(1, directory->Size));
  if (directory->Bytes == nullptr) return FLT_ERR_NO_MEMORY;
  return ReadAt(stream, 0, directory->Bytes, directory->Size);
}

void FreeIconDirectory(IconDirectory* directory) {
  if (directory->Bytes != nullptr) BMP_FREE(directory->Bytes);
  directory->Bytes = nullptr;
}

bool IconEntriesInsideFile(const IconDirectory* directory, uint32_t skipPage) {
  for (uint32_t page = 1; page <= directory->Count; ++page) {
    if (page == skipPage) continue;
    const uint8_t* entry = directory->Bytes + IconEntryPosition(page);
    const uint64_t size = GetU32(entry + 8);
    const uint64_t offset = GetU32(entry + 12);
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
