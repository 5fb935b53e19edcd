// imgcore's hooks for tests: live counts for leak checks, the bytes held at
// a peak, and the fault plan that fails a chosen core call. Hosts need none
// of this; their header is imgcore.h, which this one includes.
#pragma once

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "imgcore.h"

#ifdef __cplusplus
extern "C" {
#endif

// Live objects, for leak checks.
typedef struct ImgLiveCounts {
  int64_t Allocations;   // CoreAlloc blocks not yet freed
  int64_t Streams;       // open streams
  int64_t Bitmaps;       // descriptors holding storage
  int64_t GlobalBlocks;  // global-memory blocks not yet freed
  int64_t GlobalLocks;   // CoreGlobalLock calls not yet unlocked
  int64_t Accesses;      // CoreAccessBitmap calls not yet released
} ImgLiveCounts;
CORE_API ImgLiveCounts ImgGetLiveCounts(void);
// Bytes that live CoreAlloc blocks were asked for, and the most that were
// live at once since the last reset: what a call held at its peak.
typedef struct ImgAllocationBytes {
  uint64_t Live;
  uint64_t Peak;
} ImgAllocationBytes;
CORE_API ImgAllocationBytes ImgGetAllocationBytes(void);
// Starts a new peak from the bytes live now.
CORE_API void ImgResetPeakAllocationBytes(void);
// Calls visit with "file:line" of every live allocation (file as tagged,
// UTF-16 narrowed to UTF-8), under imgcore's lock: visit must not call imgcore.
typedef void (*ImgTagVisitor)(const char* tag, void* context);
CORE_API void ImgVisitLiveAllocationTags(ImgTagVisitor visit, void* context);

// Fault plan: the Nth call (from 1) of an operation class fails.
#ifdef __cplusplus
enum ImgOp : int32_t {
#else
typedef int32_t ImgOp;
enum {
#endif
  IMG_OP_ANY = 0,  // every fallible call below counts
  IMG_OP_ALLOC,    // CoreAlloc gives null
  IMG_OP_OPEN,     // CoreOpenStream gives -1
  IMG_OP_READ,     // CoreRead comes up short
  IMG_OP_WRITE,    // CoreWrite comes up short
  IMG_OP_SEEK,     // CoreSeek gives -1
  IMG_OP_BITMAP,   // CoreInitBitmap/AllocBitmap/CreateBitmap/FillBitmap/AccessBitmap/GetRow/PutRow give 0
  IMG_OP_COUNT
};
// shortBy: for reads and writes, how many bytes fewer than asked move; a
// negative value (or one at least the count) moves 0 bytes.
CORE_API void ImgSetFault(ImgOp op, int64_t nth, int32_t shortBy);
CORE_API void ImgClearFault(void);
CORE_API bool ImgFaultFired(void);
// Calls of op since the last ImgResetCounts (or ImgSetFault).
CORE_API int64_t ImgCallCount(ImgOp op);
CORE_API void ImgResetCounts(void);
// Called when a fault fires: a place to break on in a debugger.
CORE_API void ImgFaultBreakpoint(void);

// The other action of the fault plan: at the Nth call (from 1) of op the
// process ends at once with IMG_STOP_EXIT_STATUS, before the call does
// anything, as a kill or a crash would end it: nothing still buffered in a
// stream is written, no destructor or exit handler runs. It replaces any
// fault armed before, as ImgSetFault replaces a stop.
FLT_ENUM(int32_t) { IMG_STOP_EXIT_STATUS = 86 };
CORE_API void ImgSetStop(ImgOp op, int64_t nth);
// A process under test is told where to stop by its environment, read once
// when imgcore is loaded:
//   IMGCORE_STOP_AT=N        the Nth fallible call of any class
//   IMGCORE_STOP_AT=CLASS:N  the Nth of one class: alloc, open, read, write,
//                            seek or bitmap
// N is a decimal number from 1. A value of any other form arms nothing, so a
// check should see the stop status where it expects one.
#define IMG_STOP_ENVIRONMENT "IMGCORE_STOP_AT"

#ifdef __cplusplus
}  // extern "C"

#include <string>
#include <vector>

// The tags of ImgVisitLiveAllocationTags, gathered.
inline std::vector<std::string> ImgLiveAllocationTags() {
  std::vector<std::string> tags;
  ImgVisitLiveAllocationTags(
      [](const char* tag, void* context) {
        static_cast<std::vector<std::string>*>(context)->push_back(tag);
      },
      &tags);
  return tags;
}
#endif  // __cplusplus
