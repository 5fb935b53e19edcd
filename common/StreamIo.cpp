/*
 * Turns core stream calls into checked, positioned reads and writes. A thread-local window,
 * installed by a scope object, makes seeks, positions and reads on one stream count from the
 * window's start, while other streams see real file offsets. The positioned helpers go through
 * SeekTo, so the shift is added in one place, then read or write at the stream's current position.
 * Writers finish with CommitWrites, which moves the stream to its end.
 */
#include "StreamIo.h"

#include "../core/CoreTags.h"

namespace {

// The window of this thread's reads; null: the whole file.
thread_local const StreamWindow* gWindow = nullptr;

const StreamWindow* WindowOf(CoreStream stream) {
  return gWindow != nullptr && gWindow->Stream == stream ? gWindow : nullptr;
}

// The bytes of count that lie before the window's end from the position;
// 0 when the position cannot be told (the read then takes nothing).
uint32_t HeldInWindow(CoreStream stream, const StreamWindow* window, uint32_t count) {
  // A seek of 0 from the current position only asks where the stream stands. With Start 100,
  // Length 50 and the stream at 140, into is 40 and left is 10, so a request for 20 bytes is cut
  // to 10.
  const int64_t at = CoreSeek(stream, 0, SEEK_FROM_CURRENT);
  if (at < 0 || static_cast<uint64_t>(at) < window->Start) return 0;
  const uint64_t into = static_cast<uint64_t>(at) - window->Start;
  if (into >= window->Length) return 0;
  const uint64_t left = window->Length - into;
  return left < count ? static_cast<uint32_t>(left) : count;
}

}  // namespace

// Only the pointer is kept, so the window must outlive the scope. Nested scopes must end in
// reverse order, since each puts back the window it found.
StreamWindowScope::StreamWindowScope(const StreamWindow* window) : Previous(gWindow) {
  gWindow = window;
}

StreamWindowScope::~StreamWindowScope() { gWindow = Previous; }

uint32_t ReadSome(CoreStream stream, void* bytes, uint32_t count) {
  const StreamWindow* window = WindowOf(stream);
  if (window != nullptr) count = HeldInWindow(stream, window, count);
  if (count == 0) return 0;
  const uint32_t got = CoreRead(stream, bytes, count);
  // Callers subtract this result from count, so a larger value from the core would wrap their
  // unsigned remainder.
  return got > count ? count : got;
}

bool SeekTo(CoreStream stream, uint64_t position) {
  if (const StreamWindow* window = WindowOf(stream)) {
    // Tested before the addition, which would otherwise wrap to a small offset and land on the
    // wrong bytes.
    if (position > UINT64_MAX - window->Start) return false;
    position += window->Start;
  }
  if (position > static_cast<uint64_t>(INT64_MAX)) return false;
  return CoreSeek(stream, static_cast<int64_t>(position), SEEK_FROM_START) ==
         static_cast<int64_t>(position);
}

int64_t SeekToEnd(CoreStream stream) {
  // SeekTo refuses a length beyond INT64_MAX, so the cast cannot turn negative.
  if (const StreamWindow* window = WindowOf(stream))
    return SeekTo(stream, window->Length) ? static_cast<int64_t>(window->Length) : -1;
  const int64_t end = CoreSeek(stream, 0, SEEK_FROM_END);
  return end < 0 ? -1 : end;
}

int64_t StreamPosition(CoreStream stream) {
  const int64_t position = CoreSeek(stream, 0, SEEK_FROM_CURRENT);
  if (position < 0) return -1;
  const StreamWindow* window = WindowOf(stream);
  if (window == nullptr) return position;
  if (static_cast<uint64_t>(position) < window->Start) return -1;
  return static_cast<int64_t>(static_cast<uint64_t>(position) - window->Start);
}

bool SkipForward(CoreStream stream, int64_t count) {
  // A relative move needs no window shift. It may leave the window, after which ReadSome delivers
  // 0 bytes.
  return CoreSeek(stream, count, SEEK_FROM_CURRENT) != -1;
}

bool ReadExactly(CoreStream stream, void* bytes, uint32_t count) {
  if (WindowOf(stream) != nullptr) return ReadSome(stream, bytes, count) == count;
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
  const uint32_t got = ReadSome(stream, bytes, count);
  // With count 16 and 10 bytes delivered, the last 6 are zeroed, so old buffer contents don't pass
  // for file data.
  CoreMemFill(static_cast<uint8_t*>(bytes) + got, 0, count - got);
  return got;
}

int32_t ReadBlockAt(CoreStream stream, uint64_t position, uint32_t count, BlockGuard* block) {
  const int64_t end = SeekToEnd(stream);
  if (end < 0 || position + count > static_cast<uint64_t>(end)) return FLT_ERR_READ;
  block->Block = BMP_ALLOC(count != 0 ? count : 1, 1);
  if (block->Block == nullptr) return FLT_ERR_NO_MEMORY;
  // The block stays in the caller's guard even when this read fails, and a failed seek is reported
  // as a read error too.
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
  // Calls the core directly because WriteWhole drops a write of 0 bytes, and that write is what
  // ends the file here.
  CoreWrite(stream, &none, 0);
  return FLT_SUCCESS;
}

bool CommitWrites(CoreStream stream) {
  // Any core flushes what it holds before it can tell where the file ends.
  return SeekToEnd(stream) >= 0;
}
