// Animated cursors (.ani): where the parts of a RIFF "ACON" file lie, each
// size, count and offset checked against its parent chunk and the file once,
// here, before any part is used. The module describes and loads a frame from
// it; the kit reads the same layout for the steps, rates and names.
#pragma once

#include <stdint.h>

#include "../core/Core.h"

// Most frames and steps a file may hold: a frame is an icon file, and a
// step is shown for at least a jiffy, so no real cursor comes near.
enum : uint32_t { ANI_MAX_FRAMES = 65535, ANI_MAX_STEPS = 65535 };

// The bytes of a chunk's data; Present false: the file has no such chunk.
struct AniPart {
  bool Present = false;
  uint64_t Offset = 0;
  uint32_t Size = 0;
};

struct AniLayout {
  uint32_t FrameCount = 0;   // icon chunks in the frame list, as the header says
  uint32_t StepCount = 0;    // steps shown in a cycle
  uint32_t DisplayRate = 0;  // jiffies (1/60 s) a step is shown without a rate chunk
  uint32_t Attributes = 0;   // ANI_ICON_FRAMES, ANI_SEQUENCE
  AniPart Rates;             // "rate": StepCount jiffies
  AniPart Sequence;          // "seq ": StepCount frame indices, from 0
  AniPart Title;             // "INAM" of the INFO list
  AniPart Author;            // "IART" of the INFO list
  AniPart Frames;            // the "fram" list's chunks, after the list type
  // Why ReadAniLayout refused the file, in words; nullptr after a success or
  // a failed read.
  const char* Fault = nullptr;
};

// True for the 12 bytes of a RIFF header of form "ACON".
bool IsAniSignature(const uint8_t* header);

// Reads and checks the whole layout: FLT_SUCCESS; FLT_ERR_READ when the file
// ends before the RIFF chunk does or a read fails; FLT_ERR_SEEK; FLT_ERR_FORMAT
// for a file no reader may follow: a chunk past its parent, a second header,
// frame list or step chunk, no header or frame list, no frames or steps or
// more than the maxima, raw bitmap frames, a frame list holding anything but
// icon chunks or another number of them than the header says, a frame that is
// no icon or cursor file, a rate or sequence chunk of another length than the
// steps take, a sequence naming a frame that is not there, and, without a
// sequence, more steps than frames.
// visit (may be null) is called for every frame as the check walks the
// frame list, with the frame's directory header and first entry (22 bytes),
// so a reader that wants them walks the list once.
using AniFrameVisit = void (*)(void* context, uint32_t index, const AniPart& frame,
                               const uint8_t* directory);
int32_t ReadAniLayout(CoreStream stream, AniLayout* layout, AniFrameVisit visit = nullptr,
                      void* context = nullptr);

// Walks the frame list of a checked layout, one frame at a time.
struct AniFrameCursor {
  uint64_t Next = 0;  // the next chunk header; 0: the walk has not started
  uint32_t Index = 0; // frames returned so far
};
// The data of the next frame (a whole icon or cursor file): FLT_SUCCESS,
// FLT_ERR_PAGE_RANGE after the last one, FLT_ERR_FORMAT for a chunk that is
// no icon file, or the code of a failed read. directory (may be null)
// receives the frame's first 22 bytes: its directory's header and first
// entry, read in the same read.
int32_t NextAniFrame(CoreStream stream, const AniLayout& layout, AniFrameCursor* cursor,
                     AniPart* frame, uint8_t* directory = nullptr);
// The data of frame (counted from 1, at most FrameCount).
int32_t FindAniFrame(CoreStream stream, const AniLayout& layout, uint32_t frame, AniPart* part);

// What step (counted from 0, below StepCount) shows: the frame (from 0) and
// for how many jiffies.
struct AniStep {
  uint32_t Frame = 0;
  uint32_t Jiffies = 0;
};
int32_t ReadAniStep(CoreStream stream, const AniLayout& layout, uint32_t step, AniStep* out);
// count steps from first at once, into out.
int32_t ReadAniSteps(CoreStream stream, const AniLayout& layout, uint32_t first, uint32_t count,
                     AniStep* out);
