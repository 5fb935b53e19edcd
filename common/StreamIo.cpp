/*
 * Builds positioned reads and writes from the core's seek, read and write calls. Positioned calls
 * go through SeekTo and give up if it fails, then ReadExactly or WriteWhole turns a short count
 * into an error. They all move the stream's one position.
 */
#include "StreamIo.h"

#include "../core/CoreTags.h"

bool SeekTo(CoreStream stream, uint64_t position) {
  // A larger value would turn negative in the cast to the core's signed offset.
  if (position > static_cast<uint64_t>(INT64_MAX)) return false;
  return CoreSeek(stream, static_cast<int64_t>(position), SEEK_FROM_START) ==
         static_cast<int64_t>(position);
}

int64_t SeekToEnd(CoreStream stream) {
  const int64_t end = CoreSeek(stream, 0, SEEK_FROM_END);
  return end < 0 ? -1 : end;
}

int64_t StreamPosition(CoreStream stream) {
  const int64_t position = CoreSeek(stream, 0, SEEK_FROM_CURRENT);
  return position < 0 ? -1 : position;
}

bool SkipForward(CoreStream stream, int64_t count) {
  return CoreSeek(stream, count, SEEK_FROM_CURRENT) != -1;
}

bool ReadExactly(CoreStream stream, void* bytes, uint32_t count) {
  return CoreRead(stream, bytes, count) == count;
}

int32_t ReadAt(CoreStream stream, uint64_t position, void* bytes, uint32_t count) {
  if (!SeekTo(stream, position)) return FLT_ERR_SEEK;
  return ReadExactly(stream, bytes, count) ? FLT_SUCCESS : FLT_ERR_READ;
}

int64_t ReadPartAt(CoreStream stream, uint64_t position, void* bytes, uint32_t count) {
  if (!SeekTo(stream, position)) {
    CoreMemFill(bytes, 0, count);
    return -1;
  }
  uint32_t got = CoreRead(stream, bytes, count);
  // Keeps count - got from wrapping below zero; with count 10 and got 4, the last 6 bytes are
  // cleared.
  if (got > count) got = count;
  CoreMemFill(static_cast<uint8_t*>(bytes) + got, 0, count - got);
  return got;
}

int32_t ReadBlockAt(CoreStream stream, uint64_t position, uint32_t count, BlockGuard* block) {
  const int64_t end = SeekToEnd(stream);
  // Checked before allocating: 20 bytes at 90 in a 100-byte file need 110, so no block is made.
  if (end < 0 || position + count > static_cast<uint64_t>(end)) return FLT_ERR_READ;
  block->Block = BMP_ALLOC(count != 0 ? count : 1, 1);
  if (block->Block == nullptr) return FLT_ERR_NO_MEMORY;
  // A failed seek is reported as a read error too, and block keeps the allocation either way.
  return ReadAt(stream, position, block->Block, count) == FLT_SUCCESS ? FLT_SUCCESS : FLT_ERR_READ;
}

bool WriteWhole(CoreStream stream, const void* bytes, uint32_t count) {
  return count == 0 || CoreWrite(stream, bytes, count) == count;
}

int32_t WriteAt(CoreStream stream, uint64_t position, const void* bytes, uint32_t count) {
  if (count == 0) return FLT_SUCCESS;
  if (!SeekTo(stream, position)) return FLT_ERR_SEEK;
  return WriteWhole(stream, bytes, count) ? FLT_SUCCESS : FLT_ERR_WRITE;
}

int32_t CutFileAt(CoreStream stream, uint64_t length) {
  if (!SeekTo(stream, length)) return FLT_ERR_SEEK;
  const uint8_t none = 0;
  // Calls CoreWrite directly, since WriteWhole would skip the 0-byte write that ends the file
  // here.
  CoreWrite(stream, &none, 0);
  return FLT_SUCCESS;
}

bool CommitWrites(CoreStream stream) {
  // Any core flushes what it holds before it can tell where the file ends.
  return SeekToEnd(stream) >= 0;
}
