// Positioned reads and writes on a core stream, each failure told apart as
// the filter reports it: a seek that does not land, a short read, a short
// write. Every unit of the module reaches its streams through these (the row
// pipeline's buffered reader owns its fills, but makes them with ReadSome).
#pragma once

#include <stdint.h>

#include "../core/Core.h"
#include "Guards.h"

// Moves to position from the start; false unless the stream lands there
// (a read or write after a missed seek would take other bytes).
bool SeekTo(CoreStream stream, uint64_t position);
// Moves to the end; the file length, or -1.
int64_t SeekToEnd(CoreStream stream);
// The position, or -1.
int64_t StreamPosition(CoreStream stream);
// Moves count bytes on from the position; false when the core refuses.
bool SkipForward(CoreStream stream, int64_t count);

// A part of a stream that the reads below take for the whole file while a
// StreamWindowScope holds it: positions count from Start, and the file ends
// Length bytes on. An animated cursor's frame is a whole icon file inside
// the container, whose directory offsets count from the frame's start; the
// icon readers run on it unchanged. Reads only: no write meets a window.
struct StreamWindow {
  CoreStream Stream = -1;
  uint64_t Start = 0;
  uint64_t Length = 0;
};
// Puts the window on its stream for the reads of this thread until the
// scope goes, then the one it replaced back.
class StreamWindowScope {
 public:
  explicit StreamWindowScope(const StreamWindow* window);
  ~StreamWindowScope();
  StreamWindowScope(const StreamWindowScope&) = delete;
  StreamWindowScope& operator=(const StreamWindowScope&) = delete;

 private:
  const StreamWindow* Previous;
};

// Reads up to count bytes at the position; the bytes delivered.
uint32_t ReadSome(CoreStream stream, void* bytes, uint32_t count);
// Reads count bytes at the position; true only when all came.
bool ReadExactly(CoreStream stream, void* bytes, uint32_t count);
// Reads count bytes at position: FLT_SUCCESS, FLT_ERR_SEEK or FLT_ERR_READ.
int32_t ReadAt(CoreStream stream, uint64_t position, void* bytes, uint32_t count);
// Reads up to count bytes at position, the ones the file does not hold set
// to 0; the bytes delivered, or -1 when the seek does not land.
int64_t ReadPartAt(CoreStream stream, uint64_t position, void* bytes, uint32_t count);

// Reads count bytes at position into a new block, which block then holds
// (1 byte at least, so that an empty read is not taken for a lack of
// memory). A hostile size never allocates more than the file holds:
// FLT_SUCCESS, FLT_ERR_READ when the file does not hold the bytes or the
// read fails, FLT_ERR_NO_MEMORY.
int32_t ReadBlockAt(CoreStream stream, uint64_t position, uint32_t count, BlockGuard* block);

// A write that must land whole. 0 bytes writes nothing, since a write of 0
// bytes would end the file there.
bool WriteWhole(CoreStream stream, const void* bytes, uint32_t count);
// Writes count bytes at position: FLT_SUCCESS, FLT_ERR_SEEK or FLT_ERR_WRITE
// (0 bytes: FLT_SUCCESS, the stream untouched).
int32_t WriteAt(CoreStream stream, uint64_t position, const void* bytes, uint32_t count);
// Ends the file at length: FLT_SUCCESS or FLT_ERR_SEEK.
int32_t CutFileAt(CoreStream stream, uint64_t length);
// Makes the core put the bytes it still holds for stream on the file, and
// tells whether they got there. Every operation that wrote calls it before
// closing: the close flushes too, but cannot report a failure, so a full disk
// would otherwise pass for a saved file.
bool CommitWrites(CoreStream stream);
