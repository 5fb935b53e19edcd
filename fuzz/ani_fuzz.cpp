// libFuzzer target for animated cursors: the input is the file. Its layout
// is read and every frame and step walked, as the kit does; then frames are
// described and loaded for a host that asks. Every part found must lie in
// the file, and nothing may stay alive.
#include <stddef.h>
#include <stdint.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/AniLayout.h"
#include "filter/bmpfilter.h"
#include "imgcore/imgcore_testing.h"

namespace {

// Volatile, so the compiler must keep the row reads whose sum is stored here, and a sanitizer can
// see a bad one.
volatile uint8_t gSink;

// Aborting is what makes libFuzzer report the input as a crash and keep it.
void Fail(const char* what, int64_t value) {
  std::fprintf(stderr, "ani_fuzz: %s (%lld)\n", what, static_cast<long long>(value));
  std::abort();
}

// Callers must have closed their streams and freed their bitmaps first. The number printed is the
// allocation count alone, so it can be 0 when a stream or a lock is what remained.
void CheckNothingAlive() {
  const ImgLiveCounts live = ImgGetLiveCounts();
  if (live.Allocations != 0 || live.Streams != 0 || live.Bitmaps != 0 || live.GlobalBlocks != 0 ||
      live.GlobalLocks != 0 || live.Accesses != 0)
    Fail("something left alive", static_cast<int64_t>(live.Allocations));
}

// An absent part is skipped, so its offset and size don't matter. A part may end exactly at the
// file's end.
void CheckPart(const AniPart& part, size_t size) {
  if (part.Present && part.Offset + part.Size > size) Fail("a part past the file", part.Offset);
}

void WalkLayout(imgcore::File* file, size_t size) {
  CoreStream stream = CoreOpenStream(ImgHandle(file), STREAM_READ, 256);
  if (stream == -1) Fail("cannot open the in-memory file", 0);
  AniLayout layout;
  // A refused layout is a valid outcome for arbitrary bytes; once one is accepted, every frame and
  // step it counts must be readable.
  if (ReadAniLayout(stream, &layout) == FLT_SUCCESS) {
    CheckPart(layout.Rates, size);
    CheckPart(layout.Sequence, size);
    CheckPart(layout.Title, size);
    CheckPart(layout.Author, size);
    AniFrameCursor cursor;
    AniPart frame;
    while (NextAniFrame(stream, layout, &cursor, &frame) == FLT_SUCCESS) CheckPart(frame, size);
    // The loop stops on any result but success, so this count tells a walk that reached the end
    // from one that failed midway.
    if (cursor.Index != layout.FrameCount) Fail("frames walked", cursor.Index);
    for (uint32_t s = 0; s < layout.StepCount; ++s) {
      AniStep step;
      if (ReadAniStep(stream, layout, s, &step) != FLT_SUCCESS) Fail("a step unread", s);
    }
  }
  CoreCloseStream(stream);
}

int32_t FLT_CALL TouchRow(FileInfoRecord*, ImageDescriptor* image, uint8_t* row, uint32_t,
                          int32_t, int32_t, FltHostValue) {
  // Rounds up to whole bytes: 3 pixels of 4 bits are 12 bits, (12 + 7) / 8 = 2 bytes, so row[0]
  // and row[1] are read. Widening first keeps the product from overflowing 32 bits.
  const int64_t bytes = (static_cast<int64_t>(image->Width) * image->BitsPerPixel + 7) / 8;
  if (bytes > 0) gSink = static_cast<uint8_t>(row[0] + row[bytes - 1]);
  return FLT_SUCCESS;
}

void DescribeAndLoad(imgcore::File* file, int32_t page) {
  CoreStream stream = CoreOpenStream(ImgHandle(file), STREAM_READ, 256);
  if (stream == -1) Fail("cannot open the in-memory file", 0);
  FileInfoRecord info;
  std::memset(&info, 0, sizeof(info));
  LoadOptions options;
  std::memset(&options, 0, sizeof(options));
  options.PageNumber = page;
  options.Flags = LOAD_ANIMATED_CURSORS;
  InfoRequest query;
  std::memset(&query, 0, sizeof(query));
  query.Stream = stream;
  query.FileInfo = &info;
  query.Options = &options;
  const int32_t described = fltInfo(&query);
  // Closed before the early returns below, so none of them leaves a stream alive.
  CoreCloseStream(stream);
  if (described != FLT_SUCCESS) return;
  // fltInfo writes the clamped page back into the options, which fltLoad then reuses.
  if (options.PageNumber < 1 || options.PageNumber > info.TotalPages)
    Fail("frame left out of range", options.PageNumber);
  // Small pictures only: the rows, not the allocator, are under test.
  if (info.Width <= 0 || info.Height <= 0 || info.Width > 512 || info.Height > 512) return;
  static ImageDescriptor image;
  std::memset(&image, 0, sizeof(image));
  image.Width = info.Width;
  image.Height = info.Height;
  image.BitsPerPixel = info.BitsPerPixel;
  static LoadRequest request;
  std::memset(&request, 0, sizeof(request));
  request.FileHandle = ImgHandle(file);
  request.Image = &image;
  request.FileInfo = &info;
  request.Options = &options;
  request.LineCallback = TouchRow;
  request.ReadBufferSize = 64;
  // The result is ignored because a damaged file may fail to load; the bitmap is freed either way,
  // or the check for live objects would count it.
  fltLoad(&request);
  CoreFreeBitmap(&image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  imgcore::File file = imgcore::File::Memory(std::vector<uint8_t>(data, data + size));
  ImgSetAllocationLimit(1u << 20);
  WalkLayout(&file, size);
  // Checked here as well, so a leak in the walk isn't blamed on the loads.
  CheckNothingAlive();
  DescribeAndLoad(&file, 1);
  // Far past any real frame count, so this exercises the clamp to the last frame.
  DescribeAndLoad(&file, INT32_MAX);
  CheckNothingAlive();
  return 0;
}
